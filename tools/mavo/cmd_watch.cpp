// watch: subscribes to real-time values by name and shows them as they arrive: a table rewritten
// in place on a terminal, one line per sample when piped (JSON lines with --json), until Ctrl-C.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "interrupt_guard.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

struct WatchOptions {
  std::vector<std::string> names;
  double rate_hz = 5;
  int count = 0;  // 0: until Ctrl-C
};

// Lists and records longer than this show as their size.
constexpr std::size_t kShownMembers = 8;

// A value as a person reads it: every number with a fraction to three decimals, wherever it
// sits (a pose's members as a speed's elements), lists and records on one line, long ones cut.
std::string show(const nlohmann::json& v) {
  if (v.is_number_float()) return fixed(v.get<double>(), 3);
  if (v.is_array() && v.size() > kShownMembers) return "[" + std::to_string(v.size()) + " values]";
  if (v.is_object() && v.size() > kShownMembers) return "{" + std::to_string(v.size()) + " members}";
  if (v.is_array() || v.is_object()) {
    std::string out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += (out.empty() ? "" : ", ") + (v.is_object() ? nlohmann::json(it.key()).dump() + ": " : "") + show(*it);
    }
    return v.is_array() ? "[" + out + "]" : "{" + out + "}";
  }
  return v.is_string() ? v.get<std::string>() : v.dump();
}

void run(Context& ctx, const WatchOptions& o) {
  RtdeClient& rtde = ctx.session().rtde();
  const auto offered = rtde.getOutputMaps();
  for (const auto& n : o.names) {
    if (!offered.count(n)) {
      std::string list;
      for (const auto& [name, type] : offered) list += (list.empty() ? "" : ", ") + name;
      throw Failure::plain("the controller offers no real-time value \"" + n + "\"", "it offers: " + list);
    }
  }
  const int channel = rtde.setTopic(false, o.names, o.rate_hz, 0);
  if (channel < 0) throw Failure(channel, "the topic was refused", "run with -v for the reason");

  std::mutex mutex;
  std::condition_variable arrived;
  nlohmann::json latest;
  long samples = 0;
  rtde.subscribe(channel, [&](InputParser& in) {  // the polling thread: hand over, print elsewhere
    nlohmann::json values = in.popRemaining();
    std::lock_guard<std::mutex> lock(mutex);
    latest = std::move(values);
    ++samples;
    arrived.notify_one();
  });

  const InterruptGuard guard;

  const Output out = ctx.out();
  const bool terminal = !out.json() && isatty(STDOUT_FILENO);
  long shown = 0;
  bool drawn = false;
  while (!guard.interrupted() && (o.count == 0 || shown < o.count)) {
    nlohmann::json values;
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (!arrived.wait_for(lock, std::chrono::milliseconds(200), [&] { return samples > shown; })) {
        if (!rtde.hasConnected()) throw Failure::plain("the real-time connection was lost", "is the controller running?");
        continue;
      }
      shown = samples;
      values = latest;
    }
    if (out.json()) {
      nlohmann::json line = nlohmann::json::object();
      for (std::size_t i = 0; i < o.names.size() && i < values.size(); ++i) line[o.names[i]] = values[i];
      std::printf("%s\n", line.dump().c_str());
    } else {
      std::vector<std::vector<std::string>> rows;
      for (std::size_t i = 0; i < o.names.size(); ++i) {
        rows.push_back({o.names[i], i < values.size() ? show(values[i]) : "-"});
      }
      if (terminal && drawn) std::printf("\033[%zuA", rows.size() + 1);  // back over the last table
      if (terminal) {
        std::printf("\033[J");
        out.table({"NAME", "VALUE (sample " + std::to_string(shown) + ")"}, rows);
      } else {
        std::string line;
        for (std::size_t i = 0; i < rows.size(); ++i) line += (i ? "  " : "") + rows[i][0] + "=" + rows[i][1];
        std::printf("%s\n", line.c_str());
      }
      drawn = true;
    }
    std::fflush(stdout);
  }
  rtde.removeTopic(false, channel);
}

}  // namespace

void addWatchCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<WatchOptions>();
  CLI::App* watch = app.add_subcommand("watch", "Show real-time values as the controller streams them, until Ctrl-C");
  watch->fallthrough();
  watch->add_option("NAME", o->names, "Value names (see the error message for the ones offered)")->required();
  watch->add_option("--rate", o->rate_hz, "Samples per second to ask for")->capture_default_str()->check(CLI::Range(0.1, 1000.0));
  watch->add_option("--count", o->count, "Stop after this many samples (0: until Ctrl-C)")->capture_default_str();
  watch->footer("Example: mavo watch pose speed battery_voltage --rate 10");
  watch->callback([&ctx, o] { run(ctx, *o); });
}

}  // namespace mavo_cli
