// mavo: a command-line tool for a person at a terminal (or a script) that queries and commands
// a vehicle controller through mavo_sdk. Without --host or --uds it talks to a stand-in
// controller started inside this process, so every subcommand can be tried without a vehicle.

#include <cstdio>
#include <exception>

#include <CLI/CLI.hpp>

#include "commands.h"

#ifndef MAVO_SDK_VERSION
#error "MAVO_SDK_VERSION must be defined by the build"
#endif

int main(int argc, char** argv) {
  mavo_cli::Context ctx;
  mavo_cli::Globals& g = ctx.globals;

  CLI::App app{"Query and command an automated guided vehicle's controller.\n"
               "Without --host or --uds, mavo starts a stand-in controller inside itself on a free\n"
               "loopback port (the embedded controller), so every subcommand works without a vehicle.",
               "mavo"};
  app.set_version_flag("--version", "mavo (mavo_sdk) " MAVO_SDK_VERSION, "Print the SDK version and exit");
  app.require_subcommand(1);
  app.fallthrough();  // global options may follow the subcommand too
  const char* connection = "Connection";
  auto* host = app.add_option("--host", g.host, "Controller address or host name (default: the embedded controller)")
                   ->group(connection);
  app.add_option("--port", g.port, "RPC port of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 65535))
      ->group(connection);
  app.add_flag("--uds", g.uds, "Talk to the controller on this machine through its sockets under /run/telvo")
      ->excludes(host)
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
                 "Embedded controller only: simulated seconds per wall second (a quicker vehicle)")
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
             "  mavo info                                 the embedded controller's vehicle\n"
             "  mavo --host 192.168.10.10 stations        stations of a real controller's map\n"
             "  mavo maps get warehouse --png map.png     the map as a picture\n"
             "  mavo nav S3                               drive to station S3, showing progress\n"
             "  mavo call getNavInfo                      any remote method, JSON in and out\n"
             "Run `mavo SUBCOMMAND --help` for the options of each subcommand.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);  // help, version, and mistakes on the command line
  } catch (...) {
    return mavo_cli::reportCurrentException(g);
  }
  return ctx.exit_code;
}
