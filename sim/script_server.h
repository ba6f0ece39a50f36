#pragma once
// The stand-in controller's script channel: accepts connections on TCP and on a Unix socket,
// takes each package received as one script, runs the scripts one after another in Lua (see
// lua_runtime.h) and sends each script's events back on the connection that sent it, one
// event per batch ("\r\n\r\n" after each object). The RPC script operations act on the script
// that runs.

#include <atomic>
#include <memory>
#include <string>

#include "lua_runtime.h"
#include "mavo_sim.h"

namespace mavo_sim {

struct ScriptServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool tcp = true;
  bool uds = false;
  std::string uds_path = "/run/telvo/script.socket";
  ScriptEnvironment environment;
};

class ScriptServer {
 public:
  ScriptServer(ScriptServerOptions options, ScriptFaults& faults);
  ~ScriptServer();  // stops
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  // Throws std::runtime_error with the cause when a socket cannot be bound.
  void start();
  // Stops the running script, closes every connection and joins the threads. Idempotent.
  void stop();
  int port() const;

  // getScriptStatus, scriptPaused, scriptResume and scriptStop acting on the running script;
  // while none runs, they are answered by the same methods of `idle` (the vehicle's own state,
  // which setScriptStatus sets).
  Sim::MethodTable methods(const Sim::MethodTable& idle);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace mavo_sim
