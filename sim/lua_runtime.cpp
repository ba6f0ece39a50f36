#include "lua_runtime.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <utility>

#include <lua.hpp>

#include "mavo_interface/type.h"

namespace mavo_sim {

using Json = nlohmann::json;

// ---------------------------------------------------------------------------------------------
// ScriptControl

ScriptControl::State ScriptControl::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

bool ScriptControl::active() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_;
}

bool ScriptControl::pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kRunning) return false;
  state_ = State::kPaused;
  changed_.notify_all();
  return true;
}

bool ScriptControl::resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ != State::kPaused) return false;
  state_ = State::kRunning;
  changed_.notify_all();
  return true;
}

bool ScriptControl::stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kStopped) return false;
  state_ = State::kStopped;
  stop_ = true;
  changed_.notify_all();
  return true;
}

void ScriptControl::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kRunning;
  active_ = true;
  stop_ = false;
}

void ScriptControl::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = State::kStopped;
  active_ = false;
  stop_ = false;
  changed_.notify_all();
}

bool ScriptControl::checkpoint() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || state_ != State::kPaused; });
  return !stop_;
}

bool ScriptControl::sleepFor(std::chrono::steady_clock::duration wall) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto left = wall;
  while (!stop_) {
    if (state_ == State::kPaused) {
      changed_.wait(lock, [this] { return stop_ || state_ != State::kPaused; });
      continue;
    }
    const auto from = std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    changed_.wait_for(lock, left, [this] { return stop_ || state_ == State::kPaused; });
    left -= std::chrono::steady_clock::now() - from;
  }
  return false;
}

bool ScriptControl::waitUntil(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stop_ || ready(); });
  return !stop_;
}

void ScriptControl::notify() {
  // Taken, so that a waiter between its look and its sleep cannot miss the change.
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// The Lua side. Lua reports errors by longjmp, which skips C++ destructors: every C function
// below does its C++ work inside a scope, and raises the Lua error only after that scope is
// left. Lua API calls that could fail for memory run with the limit lifted (see Run::unlimited).

namespace {

constexpr int kHookEvery = 1000;
constexpr int kMaxDepth = 16;  // tables nested deeper are reported as their text
// Values one report may hold; tables beyond it are reported as their text, so that a script's
// huge table cannot make a report many times the size of the script's own memory.
constexpr std::size_t kMaxReportValues = 100000;

struct Run {
  const ScriptEnvironment& env;
  ScriptControl& control;
  const ScriptEmit& emit;
  std::size_t used = 0;
  bool unlimited = false;  // our own bookkeeping never fails for memory
  std::uint64_t executed = 0;
  bool stopped = false;
  std::string traceback;
};

Run& runOf(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return *static_cast<Run*>(ud);
}

// Lifts the memory limit for the lifetime of the guard.
struct Unlimited {
  explicit Unlimited(Run& r) : run(r), before(r.unlimited) { r.unlimited = true; }
  ~Unlimited() { run.unlimited = before; }
  Run& run;
  bool before;
};

void* allocate(void* ud, void* ptr, std::size_t old_size, std::size_t new_size) {
  Run& run = *static_cast<Run*>(ud);
  const std::size_t old = ptr ? old_size : 0;
  if (new_size == 0) {
    std::free(ptr);
    run.used -= old;
    return nullptr;
  }
  if (!run.unlimited && new_size > old && run.used - old + new_size > run.env.limits.memory) return nullptr;
  void* grown = std::realloc(ptr, new_size);
  if (grown) run.used = run.used - old + new_size;
  return grown;
}

void hook(lua_State* L, lua_Debug*) {
  Run& run = runOf(L);
  run.executed += kHookEvery;
  const char* why = nullptr;
  if (!run.control.checkpoint()) {
    run.stopped = true;
    why = "script stopped";
  } else if (run.executed > run.env.limits.instructions) {
    why = "instruction budget exceeded";
  }
  if (!why) return;
  // From now on every instruction fails, so a script cannot catch the error and go on.
  lua_sethook(L, hook, LUA_MASKCOUNT, 1);
  luaL_error(L, "%s", why);
}

std::string pointerText(lua_State* L, int index) {
  char text[64];
  std::snprintf(text, sizeof text, "%s: %p", luaL_typename(L, index), lua_topointer(L, index));
  return text;
}

Json toJson(lua_State* L, int index, int depth, std::size_t& budget);

Json tableToJson(lua_State* L, int index, int depth, std::size_t& budget) {
  if (depth > kMaxDepth) return pointerText(L, index);
  const lua_Integer length = static_cast<lua_Integer>(lua_rawlen(L, index));
  bool numbers = true;
  lua_Integer keys = 0;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    ++keys;
    if (!lua_isinteger(L, -2) || lua_tointeger(L, -2) < 1 || lua_tointeger(L, -2) > length ||
        lua_type(L, -1) != LUA_TNUMBER) {
      numbers = false;
    }
    lua_pop(L, 1);
  }
  if (static_cast<std::size_t>(keys) > budget) return pointerText(L, index);
  budget -= static_cast<std::size_t>(keys);
  if (numbers && keys == length) {
    Json array = Json::array();
    for (lua_Integer i = 1; i <= length; ++i) {
      lua_rawgeti(L, index, i);
      array.push_back(toJson(L, lua_gettop(L), depth + 1, budget));
      lua_pop(L, 1);
    }
    return array;
  }
  Json object = Json::object();
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    std::string key;
    switch (lua_type(L, -2)) {
      case LUA_TSTRING: {
        std::size_t n = 0;
        const char* s = lua_tolstring(L, -2, &n);
        key.assign(s, n);
        break;
      }
      case LUA_TNUMBER:
        key = lua_isinteger(L, -2) ? std::to_string(lua_tointeger(L, -2)) : Json(lua_tonumber(L, -2)).dump();
        break;
      case LUA_TBOOLEAN:
        key = lua_toboolean(L, -2) ? "true" : "false";
        break;
      default:
        key = pointerText(L, -2);
    }
    object[key] = toJson(L, lua_gettop(L), depth + 1, budget);
    lua_pop(L, 1);
  }
  return object;
}

Json toJson(lua_State* L, int index, int depth, std::size_t& budget) {
  index = lua_absindex(L, index);
  switch (lua_type(L, index)) {
    case LUA_TNIL:
      return nullptr;
    case LUA_TBOOLEAN:
      return lua_toboolean(L, index) != 0;
    case LUA_TNUMBER:
      if (lua_isinteger(L, index)) return static_cast<std::int64_t>(lua_tointeger(L, index));
      return lua_tonumber(L, index);
    case LUA_TSTRING: {
      std::size_t n = 0;
      const char* s = lua_tolstring(L, index, &n);
      return std::string(s, n);
    }
    case LUA_TTABLE:
      return tableToJson(L, index, depth, budget);
    default:
      return pointerText(L, index);
  }
}

Json report(lua_State* L, int index, int depth = 0) {
  std::size_t budget = kMaxReportValues;
  return toJson(L, index, depth, budget);
}

Json toLuaTypeEvent(lua_State* L, int key, int value) {
  Json name = report(L, key, kMaxDepth);
  return {{"event", "updateVariable"},
          {"name", name.is_string() ? name.get<std::string>() : name.dump()},
          {"type", luaL_typename(L, value)},
          {"value", report(L, value)}};
}

// __newindex of the script's environment: store, then report. The environment itself stays
// empty, so every assignment to a global comes through here, not only the first.
int reportAssignment(lua_State* L) {
  Run& run = runOf(L);
  {
    Unlimited guard(run);
    lua_pushvalue(L, 2);
    lua_pushvalue(L, 3);
    lua_rawset(L, lua_upvalueindex(1));
    try {
      run.emit(toLuaTypeEvent(L, 2, 3));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavo_sim script: variable report failed: %s\n", e.what());
    }
  }
  return 0;
}

// Calls a vehicle operation; leaves the result in `out` or an error text in `error`.
void invoke(Run& run, const char* method, const Json& params, Json& out, std::string& error) {
  try {
    out = run.env.invoke(std::string("MavoInterface.") + method, params);
  } catch (const std::exception& e) {
    error = std::string(method) + " failed: " + e.what();
  } catch (...) {
    error = std::string(method) + " failed";
  }
}

int raise(lua_State* L, std::string& error) {
  lua_pushlstring(L, error.data(), error.size());
  std::string().swap(error);  // nothing of ours left on the heap when the longjmp skips us
  return lua_error(L);
}

int vehiclePose(lua_State* L) {
  Run& run = runOf(L);
  std::string error;
  {
    Unlimited guard(run);
    Json pose;
    invoke(run, "getAgvCurrentPose", Json::object(), pose, error);
    if (error.empty()) {
      lua_createtable(L, 0, 3);
      for (const char* k : {"x", "y", "yaw"}) {
        lua_pushnumber(L, pose.value(k, 0.0));
        lua_setfield(L, -2, k);
      }
      return 1;
    }
  }
  return raise(L, error);
}

int vehicleBattery(lua_State* L) {
  Run& run = runOf(L);
  std::string error;
  {
    Unlimited guard(run);
    Json info;
    invoke(run, "getRunningInfo", Json::object(), info, error);
    if (error.empty()) {
      lua_pushinteger(L, info.value("remaining_voltage", 0));
      lua_pushnumber(L, info.value("battery_voltage", 0.0));
      return 2;
    }
  }
  return raise(L, error);
}

int vehicleGotoStation(lua_State* L) {
  Run& run = runOf(L);
  std::string error;
  {
    std::size_t n = 0;
    const char* id = luaL_checklstring(L, 1, &n);
    Unlimited guard(run);
    Json code;
    mavo_interface::NavGoalType goal;
    goal.type = mavo_interface::NavType::FREE_TO_STATION;
    goal.stations_id = {std::string(id, n)};
    invoke(run, "setNavGoal", {{"target", goal}}, code, error);
    if (error.empty()) {
      lua_pushinteger(L, code.is_number_integer() ? code.get<lua_Integer>() : -1);
      return 1;
    }
  }
  return raise(L, error);
}

int vehicleWait(lua_State* L) {
  Run& run = runOf(L);
  const double timeout = luaL_optnumber(L, 1, 1e9);
  std::string error;
  {
    Unlimited guard(run);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      Json nav;
      invoke(run, "getNavInfo", Json::object(), nav, error);
      if (!error.empty()) break;
      const std::string status = nav.value("status", std::string("NONE"));
      if (status != "RUNNING" && status != "PAUSED") {
        lua_pushlstring(L, status.data(), status.size());
        return 1;
      }
      const double simulated =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * run.env.time_scale;
      if (simulated >= timeout) {
        lua_pushnil(L);
        lua_pushliteral(L, "timeout");
        return 2;
      }
      if (!run.control.sleepFor(std::chrono::milliseconds(10))) {
        run.stopped = true;
        error = "script stopped";
        break;
      }
    }
  }
  return raise(L, error);
}

int vehicleSleep(lua_State* L) {
  Run& run = runOf(L);
  const double seconds = luaL_checknumber(L, 1);
  bool stopped = false;
  {
    const double wall = seconds > 0 ? seconds / run.env.time_scale : 0.0;
    stopped = !run.control.sleepFor(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::min(wall, 1e6))));
  }
  if (stopped) {
    run.stopped = true;
    return luaL_error(L, "script stopped");
  }
  return 0;
}

// Text chunks only: a binary chunk could break the interpreter.
int loadText(lua_State* L) {
  std::size_t n = 0;
  const char* text = luaL_checklstring(L, 1, &n);
  const char* name = luaL_optstring(L, 2, "=(load)");
  if (luaL_loadbufferx(L, text, n, name, "t") != LUA_OK) {
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
  }
  // The chunk sees the script's environment, like everything the script defines.
  lua_getfield(L, LUA_REGISTRYINDEX, "mavo_env");
  lua_setupvalue(L, -2, 1);
  return 1;
}

int ignorePrint(lua_State*) { return 0; }

// Keeps the traceback apart from the message, as the error event carries them apart.
int messageHandler(lua_State* L) {
  Run& run = runOf(L);
  Unlimited guard(run);
  luaL_traceback(L, L, nullptr, 1);
  std::size_t n = 0;
  const char* text = lua_tolstring(L, -1, &n);
  try {
    run.traceback.assign(text, n);
  } catch (...) {
  }
  lua_pop(L, 1);
  return 1;  // the error object itself
}

void openSandbox(lua_State* L) {
  static const luaL_Reg kLibraries[] = {{LUA_GNAME, luaopen_base},        {LUA_TABLIBNAME, luaopen_table},
                                        {LUA_STRLIBNAME, luaopen_string}, {LUA_MATHLIBNAME, luaopen_math},
                                        {LUA_UTF8LIBNAME, luaopen_utf8},  {LUA_COLIBNAME, luaopen_coroutine}};
  for (const auto& lib : kLibraries) {
    luaL_requiref(L, lib.name, lib.func, 1);
    lua_pop(L, 1);
  }
  lua_pushglobaltable(L);
  for (const char* name : {"dofile", "loadfile"}) {
    lua_pushnil(L);
    lua_setfield(L, -2, name);
  }
  lua_pushcfunction(L, loadText);
  lua_setfield(L, -2, "load");
  lua_pushcfunction(L, ignorePrint);
  lua_setfield(L, -2, "print");
  lua_getfield(L, -1, "string");
  lua_pushnil(L);
  lua_setfield(L, -2, "dump");
  lua_pop(L, 1);
  static const luaL_Reg kVehicle[] = {{"pose", vehiclePose},   {"battery", vehicleBattery},
                                      {"goto_station", vehicleGotoStation},
                                      {"wait", vehicleWait},   {"sleep", vehicleSleep},
                                      {nullptr, nullptr}};
  luaL_newlib(L, kVehicle);
  lua_setfield(L, -2, "vehicle");
  // The script's environment: an empty table that reads through to the globals and reports
  // every write.
  lua_newtable(L);                // env
  lua_newtable(L);                // its metatable
  lua_pushvalue(L, -3);
  lua_setfield(L, -2, "__index");
  lua_pushvalue(L, -3);
  lua_pushcclosure(L, reportAssignment, 1);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  lua_setfield(L, LUA_REGISTRYINDEX, "mavo_env");
  lua_pushvalue(L, -1);
  lua_setfield(L, -3, "_G");      // _G names the environment the script writes to
  lua_pop(L, 2);
}

// "def NAME() \n ... end" becomes a local function NAME, called once it is defined. Lines keep
// their numbers, so error positions match the text that was sent.
std::string toChunk(const std::string& text, std::string& name) {
  static const std::regex kDefinition(R"(^def[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]*\([ \t]*\))");
  static const std::regex kEnd(R"((^|\n)[ \t]*end[ \t]*\s*$)");
  std::smatch match;
  if (std::regex_search(text, match, kDefinition) && std::regex_search(text, kEnd)) {
    name = match[1];
    return "local function " + text.substr(4) + "\n" + name + "()\n";
  }
  name = "script";
  return text;
}

// `ran`: the error came while the script ran, so the message handler kept where; a text that
// does not load never ran, and its traceback is empty rather than a heading over nothing.
void emitError(lua_State* L, Run& run, bool ran) {
  Unlimited guard(run);
  Json event = {{"event", "error"}, {"data", report(L, -1)}};
  if (ran && run.traceback.empty()) {
    luaL_traceback(L, L, nullptr, 0);
    run.traceback = lua_tostring(L, -1);
    lua_pop(L, 1);
  }
  event["traceback"] = run.traceback;
  run.emit(event);
}

}  // namespace

bool runLuaScript(const std::string& text, const ScriptEnvironment& env, ScriptControl& control,
                  const ScriptEmit& emit) {
  Run run{env, control, emit, 0, false, 0, false, {}};
  lua_State* L = lua_newstate(allocate, &run);
  if (!L) {
    emit({{"event", "error"}, {"data", "not enough memory"}, {"traceback", ""}});
    return false;
  }
  bool ok = false;
  {
    Unlimited guard(run);
    openSandbox(L);
  }
  std::string name;
  const std::string chunk = toChunk(text, name);
  lua_pushcfunction(L, messageHandler);
  const int handler = lua_gettop(L);
  int status = luaL_loadbufferx(L, chunk.data(), chunk.size(), ("=" + name).c_str(), "t");
  const bool loaded = status == LUA_OK;
  if (loaded) {
    lua_getfield(L, LUA_REGISTRYINDEX, "mavo_env");
    lua_setupvalue(L, -2, 1);
    lua_sethook(L, hook, LUA_MASKCOUNT, kHookEvery);
    status = lua_pcall(L, 0, 0, handler);
    lua_sethook(L, nullptr, 0, 0);
  }
  if (status == LUA_OK) {
    ok = true;
  } else if (!run.stopped) {
    // A stop asked for through the RPC channel is not the script's error.
    emitError(L, run, loaded);
  }
  lua_close(L);
  return ok;
}

}  // namespace mavo_sim
