// sim: the stand-in controller in the foreground, for an application under development, with
// its fault switches as options. Serves until Ctrl-C or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "commands.h"
#include "mavo_sim.h"
#include "rtde_server.h"

namespace mavo_cli {

namespace {

// Each option the sim subcommand parses lands here and is read once by run(). The three ports use
// -1 for "not given": run() resolves that against the global options, while an explicit 0 stays 0.
// The fault switches are copied one to one onto mavo_sim's fault records of matching names.
struct SimArgs {
  std::string listen = "127.0.0.1";
  int rpc_port = -1;     // unset: mavo's --port (8800)
  bool rpc_uds = false;
  bool verbose = false;
  int delay_ms = 0;
  // -1 when --fail-after is not given; run() copies it unchanged into fail_after_packages.
  int fail_after = -1;
  bool wrong_id = false, garbage_reply = false, fail_login = false, garbage_login = false;
  bool close_mid_request = false, stop_reading = false, split_every_byte = false, huge_length = false;
  int rtde_port = -1;    // unset: mavo's --rtde-port (8801), or any free port when the RPC port is 0
  bool rtde_uds = false;
  bool rtde_silence = false, rtde_close = false, rtde_garbage = false, rtde_json = false;
  int script_port = -1;  // unset: mavo's --script-port (8802), or any free port when the RPC port is 0
  bool script_uds = false;
  bool script_split = false, script_join = false, script_not_json = false, script_close = false, script_silent = false;
};

// Builds the sim's options from these arguments and the global ones, sets its faults, starts it,
// reports where it listens, then blocks until SIGINT or SIGTERM and stops it.
void run(Context& ctx, const SimArgs& a) {
  // Blocked before the server threads exist, so they inherit the mask and the signals reach
  // sigwait below instead of ending the process in the middle of a reply.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  mavo_sim::SimOptions options;
  options.host = a.listen;
  // The ports mavo looks for it on, unless given here.
  const Globals& g = ctx.globals;
  // A negative port falls back to the global --port, while a given 0 passes through unchanged.
  options.rpc_port = a.rpc_port >= 0 ? a.rpc_port : g.port;
  options.rpc_uds = a.rpc_uds;
  options.user = g.user;
  options.password = g.password;
  options.verbose = a.verbose;
  // The scale comes from the global --time-scale, so it is shared with the commands that talk to
  // the sim.
  options.time_scale = g.sim_time_scale;
  // Whoever asks for a free RPC port may run several controllers at once: fixed ports for the
  // other channels would make the second one fail.
  options.rtde_port = a.rtde_port >= 0 ? a.rtde_port : options.rpc_port == 0 ? 0 : g.rtde_port;
  options.rtde_uds = a.rtde_uds;
  // Same rule as the real-time port, tested on the RPC port after its own fallback, so a global
  // --port 0 counts too. For example, --rpc-port 0 without --script-port gives 0 here, and
  // --rpc-port 9000 without it gives the global --script-port.
  options.script_port = a.script_port >= 0 ? a.script_port : options.rpc_port == 0 ? 0 : g.script_port;
  options.script_uds = a.script_uds;
  // The options are complete before the Sim is made; the faults are set on the made object below.
  mavo_sim::Sim sim(options);
  // All three fault records are filled before start(), so they are already in place when it begins
  // to serve.
  mavo_sim::Faults& f = sim.faults();
  f.reply_delay_ms = a.delay_ms;
  f.fail_after_packages = a.fail_after;
  f.wrong_id = a.wrong_id;
  f.garbage_reply = a.garbage_reply;
  f.fail_login = a.fail_login;
  f.garbage_login = a.garbage_login;
  f.close_mid_request = a.close_mid_request;
  f.stop_reading = a.stop_reading;
  f.split_every_byte = a.split_every_byte;
  f.huge_length = a.huge_length;
  mavo_sim::RtdeFaults& r = sim.rtdeFaults();
  r.silence = a.rtde_silence;
  r.close_mid_stream = a.rtde_close;
  r.garbage_payloads = a.rtde_garbage;
  r.json_text = a.rtde_json;
  mavo_sim::ScriptFaults& s = sim.scriptFaults();
  s.split_batches = a.script_split;
  s.join_batches = a.script_join;
  s.not_json = a.script_not_json;
  s.close_on_script = a.script_close;
  s.silent = a.script_silent;
  // The ports are read back from the sim after this call rather than from options, because a
  // requested 0 leaves the actual port to the sim.
  sim.start();

  const std::string rpc = a.listen + ":" + std::to_string(sim.rpcPort());
  const std::string rtde = a.listen + ":" + std::to_string(sim.rtdePort());
  const std::string script = a.listen + ":" + std::to_string(sim.scriptPort());
  // Each channel appears both as host:port and as a bare port number. A socket path is added only
  // for a channel whose --*-uds flag was given.
  nlohmann::json doc{{"rpc", rpc}, {"rpc_port", sim.rpcPort()}, {"rtde", rtde}, {"rtde_port", sim.rtdePort()},
                     {"script", script}, {"script_port", sim.scriptPort()}};
  if (a.rpc_uds) doc["rpc_uds"] = options.rpc_uds_path;
  if (a.rtde_uds) doc["rtde_uds"] = options.rtde_uds_path;
  if (a.script_uds) doc["script_uds"] = options.script_uds_path;
  ctx.out().document(doc);
  // An empty string when the flag is off keeps the line as "rpc host:port, rtde ..."; with
  // --rpc-uds it reads "rpc host:port and <path>, rtde ...".
  auto uds = [](bool on, const std::string& path) { return on ? " and " + path : std::string(); };
  ctx.out().line("stand-in controller: rpc " + rpc + uds(a.rpc_uds, options.rpc_uds_path) + ", rtde " + rtde +
                 uds(a.rtde_uds, options.rtde_uds_path) + ", script " + script +
                 uds(a.script_uds, options.script_uds_path) + ", login " + options.user + "; Ctrl-C stops it");
  // When stdout is a pipe it is buffered, and sigwait below can block for the whole run, so
  // without this flush a process reading the addresses might see nothing.
  std::fflush(stdout);

  int received = 0;
  // Returns for either blocked signal. Only then is the sim stopped, so a Ctrl-C ends serving here
  // and not inside a reply.
  sigwait(&signals, &received);
  sim.stop();
}

}  // namespace

// The arguments live in a shared_ptr that the callback copies, so they outlive this function and
// are filled in by parsing before the callback runs.
void addSimCommand(CLI::App& app, Context& ctx) {
  auto a = std::make_shared<SimArgs>();
  CLI::App* sim = app.add_subcommand("sim", "Run the stand-in controller in the foreground until Ctrl-C");
  // With fallthrough, global options written after "sim" are still handed to the parent app.
  sim->fallthrough();
  std::string footer =
      "The login it expects is --user/--password; --time-scale speeds up its vehicle. Without --host,\n"
      "mavo finds it on this machine by its ports (--port, --rtde-port, --script-port).\n"
      "Its own answer codes (a vehicle's controller has others):";
  // Lists codes -1, -2, ... and stops at the first one standInCode has no text for, so a gap ends
  // the list. If -1 to -5 have texts and -6 has none, five lines are added.
  for (int code = -1; !standInCode(code).empty(); --code) {
    footer += "\n  " + std::to_string(code) + "  " + standInCode(code);
  }
  sim->footer(footer);
  // The same names as mavo_sim's; the names mavo_sim had before are its aliases there.
  sim->add_option("--listen", a->listen, "Address to listen on")->capture_default_str();
  // The range check applies only to a given value, so the -1 default never reaches it.
  sim->add_option("--rpc-port", a->rpc_port, "RPC port, 0 for any free port (default: mavo's --port, 8800)")
      ->check(CLI::Range(0, 65535));
  sim->add_flag("--rpc-uds", a->rpc_uds, "Also serve /run/telvo/rpc.socket");
  sim->add_option("--rtde-port", a->rtde_port, "Real-time port, 0 for any free port (default: mavo's --rtde-port, 8801; any free port when the RPC port is 0)")
      ->check(CLI::Range(0, 65535));
  sim->add_flag("--rtde-uds", a->rtde_uds, "Also serve /run/telvo/rtde.socket");
  sim->add_option("--script-port", a->script_port, "Script port, 0 for any free port (default: mavo's --script-port, 8802; any free port when the RPC port is 0)")
      ->check(CLI::Range(0, 65535));
  sim->add_flag("--script-uds", a->script_uds, "Also serve /run/telvo/script.socket");
  sim->add_flag("--log-requests", a->verbose, "One line per request on standard error");
  // The group names only sort the help output; they change no behaviour.
  const char* faults = "Faults";
  // There is no range check here; the value goes straight into reply_delay_ms.
  sim->add_option("--delay", a->delay_ms, "Wait this many milliseconds before each reply")->group(faults);
  sim->add_flag("--wrong-id", a->wrong_id, "Send a reply with a wrong id before each real one")->group(faults);
  sim->add_flag("--garbage-reply", a->garbage_reply, "Reply with a payload that is not JSON")->group(faults);
  sim->add_flag("--fail-login", a->fail_login, "Refuse every login")->group(faults);
  sim->add_flag("--garbage-login", a->garbage_login, "Answer the login with a payload that is not JSON")->group(faults);
  sim->add_flag("--close-mid-request", a->close_mid_request, "Read a request, then close without a reply")
      ->group(faults);
  sim->add_flag("--stop-reading", a->stop_reading, "Stop reading the sockets")->group(faults);
  sim->add_flag("--split-every-byte", a->split_every_byte, "Send each reply one byte per write")->group(faults);
  sim->add_flag("--huge-length", a->huge_length, "Reply with a header announcing about 4 GiB")->group(faults);
  // Default -1, the value run() passes on when the option is absent.
  sim->add_option("--fail-after", a->fail_after, "Close each connection after answering this many packages")
      ->group(faults);
  const char* rtde_faults = "Real-time faults";
  sim->add_flag("--rtde-silence", a->rtde_silence, "Stream nothing, stay connected")->group(rtde_faults);
  sim->add_flag("--rtde-close", a->rtde_close, "Close each connection at its next sample")->group(rtde_faults);
  sim->add_flag("--rtde-garbage", a->rtde_garbage, "Samples that are neither CBOR nor JSON")->group(rtde_faults);
  sim->add_flag("--rtde-json", a->rtde_json, "Samples as JSON text instead of CBOR")->group(rtde_faults);
  const char* script_faults = "Script faults";
  sim->add_flag("--script-split", a->script_split, "Write each batch in two parts, cut inside its end")
      ->group(script_faults);
  sim->add_flag("--script-join", a->script_join, "Write a script's batches at once when it ends")->group(script_faults);
  sim->add_flag("--script-not-json", a->script_not_json, "Send a batch that is not JSON first")->group(script_faults);
  sim->add_flag("--script-close", a->script_close, "Close the connection when a script arrives")
      ->group(script_faults);
  sim->add_flag("--script-silent", a->script_silent, "Run scripts but report nothing")->group(script_faults);
  // ctx is captured by reference, so the Context must outlive the app's parse and callbacks.
  sim->callback([&ctx, a] { run(ctx, *a); });
}

}  // namespace mavo_cli
