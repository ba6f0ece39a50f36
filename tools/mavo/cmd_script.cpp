// script: sends a script to the controller and prints what it reports while it runs: every
// global it assigns and its error with the traceback. The script is over when the controller's
// script status (RPC) says it has stopped.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "commands.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

struct ScriptEvent {
  bool error = false;
  std::string first;   // name, or the error text
  std::string second;  // value, or the traceback
};

// What the receive thread hands over; the main thread prints, so output never interleaves.
class EventQueue {
 public:
  void push(ScriptEvent event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
    ready_.notify_one();
  }
  // Waits up to `for_at_most` for events and takes them all.
  std::deque<ScriptEvent> take(std::chrono::milliseconds for_at_most) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait_for(lock, for_at_most, [this] { return !events_.empty(); });
    std::deque<ScriptEvent> out;
    out.swap(events_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<ScriptEvent> events_;
};

// The TCP channel hands texts over as JSON strings (quoted, "\n" escaped); a person reads them
// plain. Anything else is shown as it came.
std::string plain(const std::string& text) {
  if (text.size() < 2 || text.front() != '"') return text;
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  return parsed.is_string() ? parsed.get<std::string>() : text;
}

// A traceback with nothing under its heading (an error before anything ran) says nothing.
bool saysSomething(const std::string& traceback) {
  static const std::string kHeading = "stack traceback:";
  const std::size_t from = traceback.rfind(kHeading, 0) == 0 ? kHeading.size() : 0;
  return traceback.find_first_not_of(" \t\r\n", from) != std::string::npos;
}

void print(const Output& out, const ScriptEvent& e, const std::string& indent) {
  if (out.json()) {
    const nlohmann::json line = e.error ? nlohmann::json{{"error", {{"data", e.first}, {"traceback", e.second}}}}
                                        : nlohmann::json{{"update", {{"name", e.first}, {"value", e.second}}}};
    std::printf("%s\n", line.dump().c_str());
  } else if (e.error) {
    std::printf("%serror: %s\n", indent.c_str(), plain(e.first).c_str());
    const std::string traceback = plain(e.second);
    if (saysSomething(traceback)) {
      std::istringstream lines(traceback);
      for (std::string l; std::getline(lines, l);) std::printf("%s  %s\n", indent.c_str(), l.c_str());
    }
  } else {
    std::printf("%s%s = %s\n", indent.c_str(), e.first.c_str(), e.second.c_str());
  }
  std::fflush(stdout);
}

struct ScriptOptions {
  std::string file;
  std::string text;
  double wait_s = 60;
};

}  // namespace

int runScript(Context& ctx, const std::function<int(ScriptClient&)>& send, double wait_s, const std::string& indent) {
  const Output out = ctx.out();
  RpcClient& rpc = ctx.rpc();
  ScriptClient& client = ctx.session().script();
  auto queue = std::make_shared<EventQueue>();
  client.subscribeVariableUpdate(
      [queue](const std::string& name, const std::string& value) { queue->push({false, name, value}); });
  client.subscribeScriptError2(
      [queue](const std::string& data, const std::string& traceback) { queue->push({true, data, traceback}); });

  if (send(client) != 0) {
    throw Failure(-1, "the script was not sent", "run with -v to see the library's reason");
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(wait_s));
  int errors = 0;
  bool events = false;
  // Returns at the first event, or after `wait` without one; prints what came.
  auto drain = [&](std::chrono::milliseconds wait) {
    const auto taken = queue->take(wait);
    for (const auto& e : taken) {
      errors += e.error ? 1 : 0;
      print(out, e, indent);
    }
    events = events || !taken.empty();
    return !taken.empty();
  };
  // The controller tells the script's state only when asked, so it is asked between events.
  // STOPPED before the script was seen to run may mean it has not begun yet: an event or a
  // RUNNING answer shows it has. Only a script that reports nothing and ends before the first
  // question leaves no sign, and is taken as over after kUnseen.
  constexpr auto kAsk = std::chrono::milliseconds(50);
  constexpr auto kUnseen = std::chrono::seconds(1);
  bool started = false;
  for (;;) {
    drain(kAsk);
    if (errors > 0) break;  // an error ends the script
    const ScriptRuntimeState state = rpc.getScriptStatus();
    started = started || events || state == ScriptRuntimeState::RUNNING || state == ScriptRuntimeState::PAUSED;
    if (state == ScriptRuntimeState::STOPPED && (started || Clock::now() - start > kUnseen)) break;
    if (Clock::now() > deadline) {
      rpc.scriptStop();
      throw Failure::plain("the script still runs after " + fixed(wait_s, 0) + " s and was stopped", "raise --wait");
    }
  }
  // What the controller wrote just before it reported the end travels on another connection
  // than that report: it is taken until the script channel has been quiet for a moment.
  constexpr auto kQuiet = std::chrono::milliseconds(50);
  while (drain(kQuiet)) {
  }
  client.subscribeVariableUpdate(nullptr);
  client.subscribeScriptError2(nullptr);
  return errors;
}

void addScriptCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<ScriptOptions>();
  CLI::App* script = app.add_subcommand("script", "Run a script on the controller, printing its variables and errors");
  script->fallthrough();
  auto* file = script->add_option("FILE", o->file, "Script file to send");
  script->add_option("-e,--execute", o->text, "Script text to send instead of a file")->excludes(file);
  script->add_option("--wait", o->wait_s, "Seconds the script may run before it is stopped")->capture_default_str();
  script->footer("Each global the script assigns prints as `name = value`; an error prints with its traceback\n"
                 "and makes mavo exit 1. Example: mavo script -e 'x = 1 + 1; pose = vehicle.pose()'");
  script->callback([&ctx, o] {
    if (o->file.empty() == o->text.empty()) throw CLI::ValidationError("script", "give either a FILE or -e TEXT");
    if (!o->file.empty() && !std::ifstream(o->file)) {
      throw Failure::plain("cannot read " + o->file, "check the path");
    }
    const int errors = runScript(
        ctx,
        [&o](ScriptClient& client) { return o->file.empty() ? client.sendString(o->text) : client.sendFile(o->file); },
        o->wait_s, "");
    if (errors > 0) ctx.exit_code = 1;
  });
}

}  // namespace mavo_cli
