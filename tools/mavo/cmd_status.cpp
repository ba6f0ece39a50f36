// info: the vehicle at a glance. status: whether each channel to the controller works and how
// quickly it answers. The RPC channel is the first row; the real-time and script channels add
// their own probes to the list.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

// Converts the controller's yaw for the pose field; a yaw of 1.5708 rad shows as 90.0°.
constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// Makes five RPC reads up front and hands all of them to the document. It stops there in JSON
// mode; otherwise it builds one text line per field.
void info(Context& ctx) {
  RpcClient& rpc = ctx.rpc();
  const AgvDetails d = rpc.getAgvDetails();
  const RunningInfo r = rpc.getRunningInfo();
  const Pose2d pose = rpc.getAgvCurrentPose();
  const Header map = rpc.getCurrentMapHeader();
  const std::vector<Header> errors = rpc.getCurrentErrorCodes();
  const Output out = ctx.out();
  out.document({{"details", d}, {"running_info", r}, {"pose", pose}, {"map", map}, {"errors", errors}});
  // In JSON mode the document is the whole answer, so the flag texts and the per-error decoder
  // calls below, each an extra RPC call, are skipped.
  if (out.json()) return;

  // The flags are gathered in this fixed order and joined with ", "; none at all shows as "ok".
  std::vector<std::string> flags;
  if (r.emergency_stop) flags.push_back("EMERGENCY STOP");
  if (r.fault_alarm) flags.push_back("fault alarm");
  if (r.blocked) flags.push_back("blocked");
  if (r.localization_loss) flags.push_back("localisation lost");
  if (r.pause) flags.push_back("paused");
  if (r.low_battery) flags.push_back("low battery");
  if (r.break_release_flag) flags.push_back("brake released");
  std::string state;
  for (const auto& f : flags) state += (state.empty() ? "" : ", ") + f;

  std::string active;
  // Each active code costs one more RPC call for its text; a code whose lookup throws shows as the
  // bare number, such as "52".
  for (const auto& e : errors) {
    std::string text = std::to_string(e.error_code);
    try {
      text += " " + rpc.errorCodeDecoder(e.error_code);
    } catch (const MavoException&) {
      // The code alone still says something; the list must not fail for one text.
    }
    active += (active.empty() ? "" : "; ") + text;
  }

  // The map name is shown only when it is non-empty and differs from the id: id "m1" with name
  // "hall" gives "m1 (hall)", and name "m1" gives just "m1".
  out.fields({
      {"vehicle", d.name + "  (SN " + d.SN + ", made " + d.MFD + ")"},
      {"software", d.version},
      {"controller", ctx.session().target()},
      {"map", map.id + (map.name.empty() || map.name == map.id ? "" : " (" + map.name + ")")},
      {"pose", "x " + fixed(pose.x) + " m   y " + fixed(pose.y) + " m   heading " +
                   fixed(pose.yaw * kDegreesPerRadian, 1) + "°"},
      {"mode", name(r.running_mode)},
      {"battery", fixed(d.surplus_capacity, 0) + " %   " + fixed(r.battery_voltage, 1) + " V   " +
                      fixed(r.battery_current, 1) + " A"},
      {"speed", fixed(r.current_speed.v) + " m/s   " + fixed(r.current_speed.w) + " rad/s   (max " +
                    fixed(d.max_speed) + " m/s)"},
      {"localisation", "score " + std::to_string(r.location_score)},
      {"state", state.empty() ? "ok" : state},
      {"errors", active.empty() ? "none" : active},
  });
}

// One channel's row of `mavo status`.
struct Probe {
  // The key in the status document and the first table column.
  std::string channel;
  std::string target;
  // Stays false unless the probe finished; any false row makes status exit 1.
  bool ok = false;
  std::string detail;
  // The per-channel object placed under `channel` in the status document.
  nlohmann::json json;
};

// Nearest-rank percentile on a sorted copy, so the caller's vector keeps its order. Rank is
// ceil(p/100·n), clamped to at least 1. With n = 100, p50 gives element 49 and p99 gives element
// 98, the second-largest. The vector must not be empty.
double percentile(std::vector<double> sorted, double p) {
  std::sort(sorted.begin(), sorted.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p / 100 * sorted.size()));
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Connects, logs in, then times 100 pose requests. Any failure returns early through fail, with ok
// still false.
Probe probeRpc(Context& ctx) {
  constexpr int kCalls = 100;
  Session& session = ctx.session();
  Probe row{"rpc", "", false, "", nlohmann::json::object()};
  std::string text;
  int code = session.connect(text);
  row.target = session.target();
  row.json = {{"target", row.target}, {"reachable", code == 0}};
  // Reads the shared `text`, which connect and login fill and the catch below overwrites, and
  // returns the row so each caller can write `return fail(...)`.
  auto fail = [&](int failed, const std::string& what) {
    row.detail = what + ": error " + std::to_string(failed) + ": " + text;
    const std::string hint = hintFor(failed, ctx.globals);
    if (!hint.empty()) row.detail += " (" + hint + ")";
    row.json["error"] = {{"code", failed}, {"text", text}, {"hint", hint}};
    return row;
  };
  // An unreachable controller is reported without trying to log in, so "login" never appears in
  // its JSON.
  if (code != 0) return fail(code, "unreachable");
  code = session.login(text);
  row.json["login"] = code == 0;
  if (code != 0) return fail(code, "login as " + ctx.globals.user + " refused");

  RpcClient& rpc = session.rpc();
  std::vector<double> ms;
  try {
    // Each call is timed on its own with the steady clock, in fractional milliseconds.
    for (int i = 0; i < kCalls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      rpc.getAgvCurrentPose();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const MavoException& e) {
    text = e.what();
    // ms.size() calls succeeded, so the failing one is the next: after 37 good calls this reads
    // "request 38 of 100 failed".
    return fail(e.code(), "request " + std::to_string(ms.size() + 1) + " of " + std::to_string(kCalls) + " failed");
  }
  // Both values come only after all 100 calls succeeded, so the vector is full.
  const double p50 = percentile(ms, 50), p99 = percentile(ms, 99);
  row.ok = true;
  row.detail = "logged in as " + ctx.globals.user + "; round trip p50 " + fixed(p50, 3) + " ms, p99 " +
               fixed(p99, 3) + " ms over " + std::to_string(kCalls) + " calls";
  row.json["round_trip_ms"] = {{"p50", p50}, {"p99", p99}, {"calls", kCalls}};
  return row;
}

// Connects and logs in, then measures how often a 50 Hz topic actually arrives over a second.
Probe probeRtde(Context& ctx) {
  constexpr double kAskedHz = 50;
  Session& session = ctx.session();
  // Any Failure thrown below, including the refused topic, ends in the error branch. The
  // "reachable" and "login" entries already written stay true in the JSON.
  Probe row{"rtde", session.target("rtde"), false, "", nlohmann::json::object()};
  row.json["target"] = row.target;
  try {
    RtdeClient& rtde = session.rtde();
    row.json["reachable"] = true;
    row.json["login"] = true;
    row.json["protocol_version"] = rtde.getProtocolVersion();
    const int channel = rtde.setTopic(false, {"pose"}, kAskedHz, 0);
    if (channel < 0) throw Failure(channel, "a pose topic was refused", "run with -v for the reason");
    // Counted from the subscription callback while this thread sleeps, hence atomic.
    std::atomic<int> samples{0};
    rtde.subscribe(channel, [&samples](InputParser&) { ++samples; });
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int got = samples.load();
    // The rate divides by the measured time, not the nominal second, so an oversleep does not
    // inflate it: 50 samples over 1.02 s give 49.0 Hz.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rtde.removeTopic(false, channel);
    const double rate = got / seconds;
    // One sample is enough for ok; the rate is only reported, never judged against kAskedHz.
    row.ok = got > 0;
    row.detail = "protocol " + std::to_string(rtde.getProtocolVersion()) + "; pose asked at " + fixed(kAskedHz, 0) +
                 " Hz arrives at " + fixed(rate, 1) + " Hz";
    row.json["pose_rate_hz"] = {{"asked", kAskedHz}, {"measured", rate}};
  } catch (const Failure& f) {
    row.detail = "error " + std::to_string(f.code()) + ": " + f.what() + " (" + f.hint() + ")";
    row.json["error"] = {{"code", f.code()}, {"text", f.what()}, {"hint", f.hint()}};
  }
  return row;
}

Probe probeScript(Context& ctx) {
  Session& session = ctx.session();
  Probe row{"script", session.target("script"), false, "", nlohmann::json::object()};
  row.json["target"] = row.target;
  try {
    // Only whether this throws a Failure matters; its result is not used.
    session.script();
    row.ok = true;
    row.detail = "connected and logged in";
    row.json["reachable"] = true;
    row.json["login"] = true;
  } catch (const Failure& f) {
    row.detail = "error " + std::to_string(f.code()) + ": " + f.what() + " (" + f.hint() + ")";
    row.json["error"] = {{"code", f.code()}, {"text", f.what()}, {"hint", f.hint()}};
  }
  return row;
}

void status(Context& ctx) {
  // A braced list is evaluated left to right, so the probes run in the order rpc, real-time,
  // script. All three run even when the RPC probe fails.
  const std::vector<Probe> rows{probeRpc(ctx), probeRtde(ctx), probeScript(ctx)};
  nlohmann::json doc = nlohmann::json::object();
  std::vector<std::vector<std::string>> table;
  for (const auto& r : rows) {
    doc[r.channel] = r.json;
    table.push_back({r.channel, r.target, r.ok ? "ok" : "FAILED", r.detail});
    // A failed row sets the exit status, but every row is still printed.
    if (!r.ok) ctx.exit_code = 1;
  }
  ctx.out().document(doc);
  ctx.out().table({"CHANNEL", "TARGET", "STATE", "DETAIL"}, table);
}

}  // namespace

// Both subcommands read the same Context by reference when their callbacks run.
void addStatusCommands(CLI::App& app, Context& ctx) {
  app.add_subcommand("info", "The vehicle: details, pose, battery, mode, speed, map and active errors")
      ->fallthrough()
      ->callback([&ctx] { info(ctx); });
  app.add_subcommand("status", "Each channel: reachable, login, RPC round-trip times, the real-time rate")
      ->fallthrough()
      ->callback([&ctx] { status(ctx); });
}

}  // namespace mavo_cli
