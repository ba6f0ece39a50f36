// The operations that report on the vehicle and steer it directly: status, laser, network,
// running mode, manual speed, pause and resume, restart, name, control priority, the script
// runtime's state, the error table, and what is ahead of or near the vehicle.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {

namespace {

// The controller's error table.
const std::map<int, std::string>& errorTexts() {
  // Built once, on the first call, and shared by reference. activeErrors() turns each active code
  // into its text with at(), and errorCodeDecoder() looks codes up with find().
  static const std::map<int, std::string> table = {
      {1001, "battery low: send the vehicle charging"},
      {1002, "battery critically low: the vehicle stops"},
      {2001, "emergency stop pressed"},
      {2002, "safety edge triggered"},
      {3001, "localization lost: relocate the vehicle"},
      {3002, "navigation goal unreachable"},
      {4001, "left drive motor fault"},
      {4002, "right drive motor fault"},
      {4003, "master board communication timeout"},
      {5001, "laser scanner window dirty: clean it"},
      {6001, "charging board contact lost"},
  };
  return table;
}

template <class Working>
Working working(const Task& t) {
  Working w;
  w.header = t.header;
  w.status = t.status;
  return w;
}

// Accepts IPv4 or IPv6 text; the 16-byte buffer holds either address. A host name fails both
// parses and is refused.
bool validIp(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) or a count of nanoseconds since the epoch.
bool parseClock(const std::string& text, std::int64_t& ns) {
  // Text made only of digits is read as nanoseconds. More than 19 digits is refused before stoll
  // reads it. Empty text falls through to the date form, where sscanf fails.
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 19) return false;
    ns = std::stoll(text);
    return true;
  }
  std::tm tm{};
  char tail = 0;
  // The trailing %c catches anything after the seconds: extra text makes the count 7, not 6, and
  // the text is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &tail) != 6) {
    return false;
  }
  // Only field ranges are checked here, not the length of a given month; 60 seconds is let through
  // for a leap second.
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return false;
  }
  // struct tm counts years from 1900 and months from 0.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  // timegm reads the fields as UTC, with no local time zone, and the seconds become nanoseconds.
  ns = static_cast<std::int64_t>(timegm(&tm)) * 1000000000LL;
  return true;
}

}  // namespace

// Low battery is computed, not latched: it appears while the battery is below the threshold and
// goes when it recovers. emplace keeps the stamp of an already latched 1001. The map orders the
// output by ascending code.
std::vector<Header> Vehicle::State::activeErrors() const {
  std::map<int, std::int64_t> active = latched_errors;
  if (battery < low_battery_percent) active.emplace(kLowBatteryError, stamp());
  std::vector<Header> out;
  for (const auto& [code, raised] : active) {
    Header h = objectHeader(std::to_string(code), errorTexts().at(code), current_map, raised);
    h.error_code = code;
    out.push_back(h);
  }
  return out;
}

// --- status and control

Json Vehicle::State::setSystemClock(const Json& p) {
  const auto text = param<std::string>(p, "stamp");
  std::int64_t ns = 0;
  if (!parseClock(text, ns)) return kInvalid;
  // Shifts the epoch so that stamp() reads the requested clock at this instant. With now = 2.5 s
  // and ns = 10e9, epoch_ns becomes 7.5e9, and at now = 3 s stamp() gives 10.5e9.
  epoch_ns = ns - static_cast<std::int64_t>(std::llround(now * 1e9));
  note("system clock set to " + text);
  return kOk;
}

Json Vehicle::State::getAgvDetails(const Json&) {
  // A copy of the stored details, so the live battery percent goes out without being stored.
  AgvDetails d = details;
  d.surplus_capacity = static_cast<float>(battery);
  return d;
}

Json Vehicle::State::getRunningInfo(const Json&) {
  RunningInfo r;
  r.header = reportHeader("running_info");
  r.running_mode = mode;
  r.current_speed = speed;
  r.location_score = location_score;
  r.total_dist = total_dist;
  r.current_dist = current_dist;
  // The total adds a fixed odometer offset; the current figure counts from run_start, which
  // restartAgv() resets.
  r.total_running_time = kRunningTimeBeforeStart + now;
  r.current_running_time = now - run_start;
  // Linear from 44 V at 0 % to 54 V at 100 %; 76 % gives 51.6 V.
  r.battery_voltage = 44.0 + 10.0 * battery / 100.0;
  const bool moving = speed.v != 0 || speed.w != 0;
  // Positive while charging on the board; otherwise a larger drain while either speed component is
  // nonzero.
  r.battery_current = on_board ? 20.0 : moving ? -8.0 : -1.5;
  r.remaining_voltage = static_cast<std::int8_t>(std::lround(battery));
  // 2 when full on the board, 1 while charging, 0 off the board.
  r.battery_status = static_cast<std::int8_t>(on_board ? (battery >= 100.0 ? 2 : 1) : 0);
  r.safety_edge_status = 0;
  r.low_battery = battery < low_battery_percent;
  r.pause = paused;
  r.emergency_stop = false;
  r.blocked = false;
  r.localization_loss = location_score < 50;
  r.fault_alarm = !latched_errors.empty();
  r.break_release_flag = false;
  return r;
}

Json Vehicle::State::getAgvCurrentPose(const Json&) { return pose; }

Json Vehicle::State::getAsyncInterfaceResultStatus(const Json&) {
  AsyncInterfaceResultStatus s;
  s.header = reportHeader("async_status");
  // Each field reads the task in its own Slot index of tasks.
  s.save_map_status = working<SaveMapWorkingStatus>(tasks[kSaveMap]);
  s.switch_map_status = working<SwitchMapWorkingStatus>(tasks[kSwitchMap]);
  s.change_running_mode_status = working<ChangeModeWorkingStatus>(tasks[kChangeMode]);
  s.relocation_status = working<RelocationWorkingStatus>(tasks[kRelocation]);
  s.get_grid_map_status = working<GetGridMapWorkingStatus>(tasks[kGetGridMap]);
  s.send_grid_map_status = working<SendGridMapWorkingStatus>(tasks[kSendGridMap]);
  s.get_png_map_status = working<GetPngMapWorkingStatus>(tasks[kGetPngMap]);
  s.send_png_map_status = working<SendPngMapWorkingStatus>(tasks[kSendPngMap]);
  s.set_png_all_status = working<SetPngMapAllInfoWorkingStatus>(tasks[kSetPngAll]);
  s.get_png_all_status = working<GetPngMapAllInfoWorkingStatus>(tasks[kGetPngAll]);
  s.set_grid_all_status = working<SetGridMapAllInfoWorkingStatus>(tasks[kSetGridAll]);
  s.get_grid_all_status = working<GetGridMapAllInfoWorkingStatus>(tasks[kGetGridAll]);
  s.preview_png_map_status = working<PreviewPngMapWorkingStatus>(tasks[kPreviewPng]);
  s.align_railway_status = working<AutoAlignRailwayWorkingStatus>(tasks[kAlignRailway]);
  return s;
}

Json Vehicle::State::getLaserPointCloud(const Json&) {
  // 181 beams over 270 degrees, in the vehicle's frame; beams that hit nothing within range
  // return no point, as a real scanner's would.
  const StoredMap& map = current();
  // Each ray is marched in half-cell steps. A cell of 50 or more stops it; free (0) and unexplored
  // (-1) cells let it pass.
  const double step = map.grid.resolution / 2;
  std::vector<Point2d> points;
  for (int i = 0; i <= 180; ++i) {
    // i = 0 gives -135°, i = 90 straight ahead, i = 180 +135°. The map lookup adds the vehicle's
    // yaw, but the stored point uses a alone, so it lies in the vehicle's frame.
    const double a = (-135.0 + 1.5 * i) * kPi / 180.0;
    const double dx = std::cos(pose.yaw + a), dy = std::sin(pose.yaw + a);
    for (double r = step; r <= kLaserRange; r += step) {
      if (cellAt(map.grid, pose.x + r * dx, pose.y + r * dy) >= 50) {
        points.push_back(point(r * std::cos(a), r * std::sin(a)));
        break;
      }
    }
  }
  return points;
}

// The only networks connectWifi() accepts.
Json Vehicle::State::getWifiList(const Json&) { return std::vector<std::string>{"depot-ap", "depot-ap-5g", "office-guest"}; }

Json Vehicle::State::connectWifi(const Json& p) {
  const auto ssid = param<std::string>(p, "ssid");
  const auto password = param<std::string>(p, "password");
  // The check reuses getWifiList(), so the accepted names live in one place.
  const auto list = getWifiList(Json::object()).get<std::vector<std::string>>();
  if (std::find(list.begin(), list.end(), ssid) == list.end()) return kUnknown;
  if (password.size() < 8 || password.size() > 63) return kInvalid;  // WPA2 pass phrases
  wifi = ssid;
  note("joined wireless network " + ssid);
  return kOk;
}

Json Vehicle::State::enableHotspot(const Json& p) {
  const auto password = param<std::string>(p, "password");
  // The pass phrase is checked for length only and is not stored.
  if (password.size() < 8 || password.size() > 63) return kInvalid;
  hotspot = true;
  note("hotspot enabled");
  return kOk;
}

// The wired entry is always listed. The wireless entry appears after connectWifi() and the hotspot
// after enableHotspot().
Json Vehicle::State::getIpAddressList(const Json&) {
  std::vector<IpAddressInfo> list;
  list.push_back(IpAddressInfo{"Wired connection 1", "ethernet", "eth0", "192.168.10.20/24", "192.168.10.1", "manual",
                               "192.168.10.1", "fe80::a00:27ff:fe4e:66a1/64", ""});
  if (!wifi.empty()) {
    list.push_back(IpAddressInfo{wifi, "wifi", "wlan0", "192.168.20.57/24", "192.168.20.1", "auto", "192.168.20.1",
                                 "fe80::6e2b:59ff:fe10:4c2e/64", ""});
  }
  if (hotspot) {
    list.push_back(IpAddressInfo{"Hotspot", "wifi", "wlan1", "10.42.0.1/24", "", "shared", "", "", ""});
  }
  return list;
}

Json Vehicle::State::changeRunningMode(const Json& p) {
  const auto target = param<RunningMode>(p, "running_mode");
  const auto command = param<Header>(p, "command_header");
  // Checks run in order: the target first, then navigation, then the board. The mode itself
  // changes only when the task finishes, kModeChangeSeconds later, when startTask's effect runs.
  if (target == RunningMode::NONE || target == RunningMode::CHARGING) return kInvalid;  // docking sets CHARGING
  if (navigating()) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kChangeMode, command, kModeChangeSeconds, [this, target] {
    mode = target;
    note(std::string("running mode ") + Json(target).get<std::string>());
    return kOk;
  });
}

Json Vehicle::State::setControlSpeed(const Json& p) {
  const auto command = param<Speed>(p, "speed");
  if (navigating()) return kBusy;
  // Driving is refused while paused, on the board, or in STOP or CHARGING mode. A NaN or infinite
  // component is refused before the limits are compared.
  if (paused || on_board || mode == RunningMode::STOP || mode == RunningMode::CHARGING) return kNotNow;
  if (!std::isfinite(command.v) || !std::isfinite(command.w) || std::abs(command.v) > max_speed ||
      std::abs(command.w) > max_angular) {
    return kInvalid;
  }
  manual = command;
  const bool stop = command.v == 0 && command.w == 0;
  // A nonzero command lapses after kManualHoldSeconds unless sent again; -1 means no hold is
  // pending, and a zero command clears it and stops at once.
  manual_until = stop ? -1 : now + kManualHoldSeconds;
  speed = stop ? Speed{} : command;
  return kOk;
}

Json Vehicle::State::pauseAgvSpeed(const Json&) {
  // Always answers kOk, even if already paused. The manual hold is cleared too, so motion does not
  // come back when the hold is checked.
  paused = true;
  if (nav_status == FeedbackStatus::RUNNING) nav_status = FeedbackStatus::PAUSED;
  manual_until = -1;
  manual = Speed{};
  speed = Speed{};
  note("motion paused");
  return kOk;
}

Json Vehicle::State::resumeAgvSpeed(const Json&) {
  if (!paused) return kNotNow;
  paused = false;
  if (nav_status == FeedbackStatus::PAUSED) {
    nav_status = FeedbackStatus::RUNNING;
    // Motion is restored from the front segment: a turn gets its angular rate, a drive its linear
    // rate. With an empty route the speed stays zero.
    if (!route.empty()) speed = route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
  }
  note("motion resumed");
  return kOk;
}

Json Vehicle::State::restartAgv(const Json&) {
  // Refused while any background task is running or a firmware update is not yet applied.
  for (const auto& t : tasks) {
    if (t.status == FeedbackStatus::RUNNING) return kBusy;
  }
  if (!firmware.applied) return kBusy;  // never cut the power of a board being flashed
  if (navigating()) {
    nav_status = FeedbackStatus::CANCELED;
    route.clear();
    dock_on_arrival = false;
  }
  manual_until = -1;
  manual = Speed{};
  speed = Speed{};
  paused = false;
  // Only latched errors go. Low battery comes back in activeErrors() while the battery stays low.
  // total_dist is kept and current_dist restarts.
  latched_errors.clear();
  script = ScriptRuntimeState::STOPPED;
  run_start = now;
  current_dist = 0;
  note("controller restarted");
  return kOk;
}

Json Vehicle::State::setAgvName(const Json& p) {
  const auto name = param<std::string>(p, "agv_name");
  // The name must be 1 to 64 characters.
  if (name.empty() || name.size() > 64) return kInvalid;
  details.name = name;
  note("vehicle renamed to " + name);
  return kOk;
}

Json Vehicle::State::setPriority(const Json& p) {
  const auto name = param<std::string>(p, "name");
  const auto ip = param<std::string>(p, "ip");
  if (name.empty() || !validIp(ip)) return kInvalid;
  // The first holder keeps priority. The same name and IP may claim it again with kOk; any other
  // pair gets kNotNow until it is released.
  if (!priority_name.empty() && (priority_name != name || priority_ip != ip)) return kNotNow;
  priority_name = name;
  priority_ip = ip;
  note("control priority held by " + name + " at " + ip);
  return kOk;
}

Json Vehicle::State::releasePriority(const Json&) {
  // Releasing what nobody holds is harmless: clients call it on their way out.
  if (!priority_name.empty()) note("control priority released by " + priority_name);
  priority_name.clear();
  priority_ip.clear();
  return kOk;
}

Json Vehicle::State::scriptPaused(const Json&) {
  // The script runtime moves RUNNING to PAUSED, PAUSED to RUNNING, and either of them to STOPPED;
  // every other move answers kNotNow.
  if (script != ScriptRuntimeState::RUNNING) return kNotNow;
  script = ScriptRuntimeState::PAUSED;
  return kOk;
}

Json Vehicle::State::scriptResume(const Json&) {
  if (script != ScriptRuntimeState::PAUSED) return kNotNow;
  script = ScriptRuntimeState::RUNNING;
  return kOk;
}

Json Vehicle::State::scriptStop(const Json&) {
  if (script != ScriptRuntimeState::RUNNING && script != ScriptRuntimeState::PAUSED) return kNotNow;
  script = ScriptRuntimeState::STOPPED;
  return kOk;
}

Json Vehicle::State::getScriptStatus(const Json&) { return script; }

Json Vehicle::State::setScriptStatus(const Json& p) {
  // Sets any state the enumeration table knows, with no check of the current state; unknown text
  // is refused by param.
  script = param<ScriptRuntimeState>(p, "status");
  return kOk;
}

Json Vehicle::State::errorCodeDecoder(const Json& p) {
  const int code = param<int>(p, "error_code");
  const auto it = errorTexts().find(code);
  // An unknown code is not an error: 9999 answers the text "unknown error code 9999".
  return it == errorTexts().end() ? "unknown error code " + std::to_string(code) : it->second;
}

Json Vehicle::State::getCurrentErrorCodes(const Json&) { return activeErrors(); }

Json Vehicle::State::soundLightPrompt(const Json&) {
  note("sound and light prompt");
  return kOk;
}

Json Vehicle::State::isObstacleAhead(const Json& p) {
  const double range = param<double>(p, "detect_distance");
  // The negated test also refuses NaN; invalidParams() does not return.
  if (!(range > 0)) invalidParams("\"detect_distance\" must be positive");
  // A corridor as wide as the vehicle: its centre line and both edges.
  const StoredMap& map = current();
  const double step = map.grid.resolution / 2;
  const double dx = std::cos(pose.yaw), dy = std::sin(pose.yaw);
  for (double r = step; r <= range; r += step) {
    // (-dy, dx) is the left normal of the heading. Each step tests the right edge, the centre line
    // and the left edge, and stops at the first sample blockedAt() reports, which also considers
    // the map's virtual areas.
    for (const double side : {-kVehicleHalfWidth, 0.0, kVehicleHalfWidth}) {
      if (blockedAt(map.grid, map.areas, pose.x + r * dx - side * dy, pose.y + r * dy + side * dx)) return true;
    }
  }
  return false;
}

Json Vehicle::State::getNearestStation(const Json& p) {
  const double range = param<double>(p, "detect_distance");
  if (!(range > 0)) invalidParams("\"detect_distance\" must be positive");
  const StationMark* best = nullptr;
  // Starting at the detect distance limits the search to stations within range. With <=, a station
  // exactly at range counts, and on a tie the later station wins.
  double best_d = range;
  for (const auto& s : current().stations) {
    const double d = distance(pose.x, pose.y, s.pose.x, s.pose.y);
    if (d <= best_d) {
      best = &s;
      best_d = d;
    }
  }
  if (best) return *best;
  // Nothing in range answers a station whose header carries the current map and kUnknown as its
  // error code.
  StationMark none;
  none.header.map_id = current_map;
  none.header.error_code = kUnknown;
  return none;
}

}  // namespace mavo_sim
