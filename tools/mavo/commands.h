#pragma once
// The subcommand groups of mavo. Each add* function registers its subcommands on the app; their
// callbacks run after the whole command line is parsed, so the global options are set by then.
// Later groups (demo, watch, script) slot in as further add* functions.

#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "output.h"
#include "session.h"

namespace mavo_cli {

struct Context {
  Globals globals;
  int exit_code = 0;  // set by a subcommand that finishes without a failure but not well
  std::unique_ptr<Session> session_;

  // Made on first use, after parsing.
  Session& session() {
    if (!session_) session_ = std::make_unique<Session>(globals);
    return *session_;
  }
  mavo_interface::RpcClient& rpc() { return session().rpc(); }
  // rpc() for a command that changes what the controller holds or does: tells the person when
  // the change goes to an embedded controller that ends with the command.
  mavo_interface::RpcClient& changing() {
    mavo_interface::RpcClient& client = rpc();
    session().announceChange();
    return client;
  }
  void requireOk(int controller_code, const std::string& what) {
    mavo_cli::requireOk(session(), controller_code, what);
  }
  Output out() const { return Output(globals.json); }
};

void addStatusCommands(CLI::App& app, Context& ctx);  // info, status
void addObjectCommands(CLI::App& app, Context& ctx);  // stations, paths, areas, maps (map get)
void addNavCommand(CLI::App& app, Context& ctx);      // nav
void addCallCommand(CLI::App& app, Context& ctx);     // call
void addSimCommand(CLI::App& app, Context& ctx);      // sim
void addScriptCommand(CLI::App& app, Context& ctx);   // script
void addWatchCommand(CLI::App& app, Context& ctx);    // watch
void addDemoCommand(CLI::App& app, Context& ctx);     // demo

// Sends `goal` and follows it with the live progress line until it settles; Ctrl-C cancels it
// (exit status 130). Failure unless it FINISHED.
void navigate(Context& ctx, const mavo_interface::NavGoalType& goal, const std::string& where,
              const mavo_interface::Pose2d& target);
// Sends a script with `send` and prints its variable updates and errors (each line after
// `indent`) until the controller reports it stopped; stops it after `wait_s`. Returns the number
// of errors it reported.
int runScript(Context& ctx, const std::function<int(mavo_interface::ScriptClient&)>& send, double wait_s,
              const std::string& indent);

}  // namespace mavo_cli
