#pragma once
// Runs one controller script in a real Lua 5.4 state: sandboxed (no io, os, require, file
// loading or binary chunks) and bounded (an instruction budget and a memory limit end a runaway
// script with an error instead of taking the controller down).
//
// What the script does is reported as events, the JSON objects of the script channel:
// - every assignment to a global: {"event":"updateVariable","name":..,"type":<Lua type>,"value":..}
//   (tables of numbers as arrays, other tables as objects, functions and the like as their text);
// - a syntax or runtime error: {"event":"error","data":<message>,"traceback":<text>}.
//
// A script in the writer's form ("def NAME() ", lines, "end") runs as a function NAME that is
// defined and then called; any other text runs as a chunk. Scripts reach the vehicle through
// the library `vehicle`:
//   vehicle.pose()              -> {x=, y=, yaw=}
//   vehicle.battery()           -> percent, volts
//   vehicle.goto_station(id)    -> the controller's code of the navigation goal (0 accepted)
//   vehicle.wait([seconds])     -> the goal's final status ("FINISHED", "FAILED", "CANCELED"),
//                                  or nil, "timeout" after that many simulated seconds
//   vehicle.sleep(seconds)      -> waits simulated seconds

#include <condition_variable>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace mavo_sim {

struct ScriptLimits {
  std::uint64_t instructions = 200000000;  // Lua VM instructions per script
  std::size_t memory = 64u << 20;          // bytes of the script's Lua state
};

// The script runtime's state as the RPC operations see it, and the way they steer the script
// that runs. Pause, resume and stop never block (they run on the RPC server thread); the script
// notices them between instructions and inside vehicle waits.
class ScriptControl {
 public:
  enum class State { kRunning, kPaused, kStopped };

  State state() const;
  // Whether a script runs (paused or not).
  bool active() const;
  // The RPC operations: true when the state allowed it (running / paused / running or paused).
  bool pause();
  bool resume();
  bool stop();

  // The runner's side.
  void begin();
  void finish();
  // Blocks while paused; false once a stop was asked for.
  bool checkpoint();
  // Waits `wall` (pauses do not count), or until a stop; false when stopped.
  bool sleepFor(std::chrono::steady_clock::duration wall);
  // Waits until `ready` holds or a stop is asked for; false when stopped. `ready` is looked at
  // again at each notify(), which whoever changes what it reads calls after the change.
  bool waitUntil(const std::function<bool()>& ready);
  void notify();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kStopped;
  bool active_ = false;
  bool stop_ = false;
};

using ScriptEmit = std::function<void(const nlohmann::json& event)>;
// Calls a vehicle operation by its remote name; throws what the handler throws.
using ScriptInvoke = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

struct ScriptEnvironment {
  ScriptLimits limits;
  double time_scale = 1.0;  // simulated seconds per wall second, for the vehicle waits
  ScriptInvoke invoke;
};

// Runs `text` to its end on the calling thread, emitting its events in order. Returns false when
// the script ended with an error (already emitted) or was stopped.
bool runLuaScript(const std::string& text, const ScriptEnvironment& env, ScriptControl& control,
                  const ScriptEmit& emit);

}  // namespace mavo_sim
