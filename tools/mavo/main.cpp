// mavo: a command-line tool for a person at a terminal (or a script) that queries and commands
// a vehicle controller through mavo_sdk. Without --host or --uds it talks to the stand-in that
// `mavo sim` runs on this machine, or else to one started inside this process, so every
// subcommand can be tried without a vehicle.

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands.h"

namespace {

// Exit status of a command line that cannot be carried out as written; failures exit 1.
constexpr int kUsageError = 2;

// A mistake on the command line: what was wrong, and where the usage is.
int usageError(const CLI::App& app, const CLI::ParseError& e) {
  std::string text = e.what();
  std::string where = "mavo";
  const CLI::App* at = &app;
  while (!at->get_subcommands().empty()) {
    at = at->get_subcommands().front();
    where += " " + at->get_name();
  }
  // An unknown word where a subcommand belongs ends up among the leftovers, and the parser then
  // says only that a subcommand is required.
  const std::vector<std::string> rest = at->remaining();
  if (!rest.empty() && dynamic_cast<const CLI::RequiredError*>(&e) && at->get_require_subcommand_min() > 0) {
    text = "unknown subcommand '" + rest.front() + "'";
  } else if (!rest.empty() && dynamic_cast<const CLI::ExtrasError*>(&e)) {
    text = "unexpected '" + rest.front() + "'";
  }
  std::fprintf(stderr, "mavo: %s\n  run `%s --help` for the usage\n", text.c_str(), where.c_str());
  return kUsageError;
}

}  // namespace

#ifndef MAVO_SDK_VERSION
#error "MAVO_SDK_VERSION must be defined by the build"
#endif

int main(int argc, char** argv) {
  mavo_cli::Context ctx;
  mavo_cli::Globals& g = ctx.globals;

  CLI::App app{"Query and command an automated guided vehicle's controller.\n"
               "Without --host or --uds, mavo talks to the stand-in controller that `mavo sim` runs on\n"
               "this machine (at 127.0.0.1 on --port), or, when none answers there, starts one inside\n"
               "itself (the embedded controller, which ends with the command), so every subcommand\n"
               "works without a vehicle.",
               "mavo"};
  app.set_version_flag("--version", "mavo (mavo_sdk) " MAVO_SDK_VERSION, "Print the SDK version and exit");
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand too
  const char* connection = "Connection";
  auto* host = app.add_option("--host", g.host,
                              "Controller address or host name (default: `mavo sim` on this machine, else the "
                              "embedded controller)")
                   ->group(connection);
  app.add_option("--port", g.port, "RPC port of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->group(connection);
  auto* uds = app.add_flag("--uds", g.uds, "Talk to the controller on this machine through its sockets under /run/telvo")
                  ->excludes(host)
                  ->group(connection);
  app.add_flag("--embedded", g.embedded, "Start the embedded controller even when `mavo sim` runs on this machine")
      ->excludes(host)
      ->excludes(uds)
      ->group(connection);
  app.add_option("--rtde-port", g.rtde_port, "Real-time port of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->group(connection);
  app.add_option("--script-port", g.script_port, "Script port of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->group(connection);
  app.add_option("--user", g.user, "User name for the login")->capture_default_str()->group(connection);
  app.add_option("--password", g.password, "Password for the login")->capture_default_str()->group(connection);
  app.add_option("--timeout", g.timeout_ms, "Milliseconds one request may wait for its reply")
      ->capture_default_str()
      ->check(CLI::Range(1, 3600000))
      ->group(connection);
  app.add_option("--time-scale", g.sim_time_scale,
                 "Embedded controller only: simulated seconds per wall second (a quicker vehicle; for\n"
                 "`mavo sim`, give it there)")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 1e6))
      ->group(connection);
  app.add_flag("--json", g.json, "Machine-readable output: JSON documents on standard output")->group("Output");
  app.add_flag("-v,--verbose", g.verbosity, "Show the library's log records (-v: up to Info, -vv: up to Debug)")
      ->group("Output");

  mavo_cli::addStatusCommands(app, ctx);
  mavo_cli::addObjectCommands(app, ctx);
  mavo_cli::addNavCommand(app, ctx);
  mavo_cli::addCallCommand(app, ctx);
  mavo_cli::addSimCommand(app, ctx);
  mavo_cli::addScriptCommand(app, ctx);
  mavo_cli::addWatchCommand(app, ctx);
  mavo_cli::addDemoCommand(app, ctx);
  // After the subcommands: they would inherit it.
  app.footer("Examples:\n"
             "  mavo sim &                                a stand-in controller that keeps its state\n"
             "  mavo info                                 its vehicle (or the embedded controller's)\n"
             "  mavo --host 192.168.10.10 stations        stations of a real controller's map\n"
             "  mavo maps get warehouse --png map.png     the map as a picture\n"
             "  mavo nav S3                               drive to station S3, showing progress\n"
             "  mavo call getNavInfo                      any remote method, JSON in and out\n"
             "Run `mavo SUBCOMMAND --help` for the options of each subcommand.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);  // help, version
    return usageError(app, e);
  } catch (...) {
    return mavo_cli::reportCurrentException(g);
  }
  return ctx.exit_code;
}
