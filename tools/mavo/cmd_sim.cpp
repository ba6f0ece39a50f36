// sim: the stand-in controller in the foreground, for an application under development, with
// its fault switches as options. Serves until Ctrl-C or SIGTERM.

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "commands.h"
#include "mavo_sim.h"

namespace mavo_cli {

namespace {

struct SimArgs {
  std::string listen = "127.0.0.1";
  int rpc_port = 8800;
  bool rpc_uds = false;
  bool verbose = false;
  int delay_ms = 0;
  int fail_after = -1;
  bool wrong_id = false, garbage_reply = false, fail_login = false, garbage_login = false;
  bool close_mid_request = false, stop_reading = false, split_every_byte = false, huge_length = false;
};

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
  options.rpc_port = a.rpc_port;
  options.rpc_uds = a.rpc_uds;
  options.user = ctx.globals.user;
  options.password = ctx.globals.password;
  options.verbose = a.verbose;
  options.time_scale = ctx.globals.sim_time_scale;
  mavo_sim::Sim sim(options);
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
  sim.start();

  const std::string rpc = a.listen + ":" + std::to_string(sim.rpcPort());
  nlohmann::json doc{{"rpc", rpc}, {"rpc_port", sim.rpcPort()}};
  if (a.rpc_uds) doc["rpc_uds"] = options.rpc_uds_path;
  ctx.out().document(doc);
  ctx.out().line("stand-in controller: rpc " + rpc + (a.rpc_uds ? " and " + options.rpc_uds_path : "") +
                 ", login " + options.user + "; Ctrl-C stops it");
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  sim.stop();
}

}  // namespace

void addSimCommand(CLI::App& app, Context& ctx) {
  auto a = std::make_shared<SimArgs>();
  CLI::App* sim = app.add_subcommand("sim", "Run the stand-in controller in the foreground until Ctrl-C");
  sim->fallthrough();
  sim->footer("The login it expects is --user/--password; --time-scale speeds up its vehicle.");
  sim->add_option("--listen", a->listen, "Address to listen on")->capture_default_str();
  sim->add_option("--rpc-port", a->rpc_port, "RPC port, 0 for any free port")
      ->capture_default_str()
      ->check(CLI::Range(0, 65535));
  sim->add_flag("--rpc-uds", a->rpc_uds, "Also serve /run/telvo/rpc.socket");
  sim->add_flag("--log-requests", a->verbose, "One line per request on standard error");
  const char* faults = "Faults";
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
  sim->add_option("--fail-after", a->fail_after, "Close each connection after answering this many packages")
      ->group(faults);
  sim->callback([&ctx, a] { run(ctx, *a); });
}

}  // namespace mavo_cli
