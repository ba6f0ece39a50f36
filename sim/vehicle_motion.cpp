// How the vehicle moves on: time is brought up to the present event by event (arrivals, finished
// tasks, lapsed speed commands), routes are laid as turns and straight drives, and background
// tasks are started and settled. Nothing runs on its own; every call catches up first.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {

// --- time

void Vehicle::State::catchUp() {
  // Elapsed wall time since the state was built, measured by the same clock source the constructor
  // used.
  const auto wall = (options.clock ? options.clock() : std::chrono::steady_clock::now()) - start;
  // Converts to simulated seconds. For example, 2 s of wall time at a time_scale of 5 gives a
  // target of 10.
  const double target = std::chrono::duration<double>(wall).count() * options.time_scale;
  // A clock handed in by a test may be moved backwards; the vehicle never is.
  if (target > now) advanceTo(target);
}

// Worked case: now 0, target 5, and a goal that arrives at 2. The first pass integrates 2 s, so
// now becomes 2. The second pass lets processDue finish the navigation, then integrates the
// remaining 3 s. The third pass processes anything due at 5 and returns. The guard caps the loop
// at 100000 passes.
void Vehicle::State::advanceTo(double target) {
  // Every event (a finished task, an arrival, a lapsed speed command) is handled at its own
  // time, with the motion brought up to that time first, so answers do not depend on how often
  // the vehicle is asked.
  for (int guard = 0; guard < 100000; ++guard) {
    processDue();
    if (now >= target) return;
    // The vehicle moves only as far as the nearer of the target and the next event, so that event
    // is handled at its own time.
    const double horizon = std::min(target, nextEvent());
    integrate(std::max(0.0, horizon - now));
    // now never goes backwards, even if an event lies in the past.
    now = std::max(now, horizon);
  }
}

// The earliest time at which something changes on its own, or kInf when nothing is pending.
double Vehicle::State::nextEvent() const {
  double t = kInf;
  for (const auto& task : tasks) {
    if (task.status == FeedbackStatus::RUNNING) t = std::min(t, task.finish);
  }
  // A firmware update takes kFirmwarePartSeconds per part and applies all parts together at the
  // end.
  if (!firmware.applied) t = std::min(t, firmware.begin + kFirmwarePartSeconds * firmware.parts.size());
  // Collecting data has no end of its own; only the calibration run that follows has a finish
  // time.
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting) t = std::min(t, calibration.finish);
  if (manual_until >= 0) t = std::min(t, manual_until);
  if (nav_status == FeedbackStatus::RUNNING) {
    double left = 0;
    // Arrival time is the sum of the time left on every route segment.
    for (const auto& s : route) left += s.duration - s.done;
    t = std::min(t, now + left);
  }
  return t;
}

void Vehicle::State::integrate(double dt) {
  if (dt <= 0) return;
  double moved = 0;
  bool moving = false;
  // Segments are consumed front first, so one step can finish several of them. For example, with
  // dt 1 and a straight segment that has 0.6 s left, followed by a turn, the straight segment
  // finishes and the turn gets 0.4 s.
  if (nav_status == FeedbackStatus::RUNNING) {
    double left = dt;
    while (left > 0 && !route.empty()) {
      Segment& s = route.front();
      const double step = std::min(left, s.duration - s.done);
      s.done += step;
      left -= step;
      // Only straight segments count towards distance; a turn spins in place.
      if (!s.turn) moved += s.rate * step;
      moving = true;
      // A segment within kTimeEpsilon of its end is dropped, and the pose snaps to its exact end
      // so rounding does not build up; otherwise s.at interpolates the pose.
      if (s.duration - s.done <= kTimeEpsilon) {
        pose = s.to;
        route.pop_front();
      } else {
        pose = s.at(s.done);
      }
    }
    // The reported speed follows the segment now being driven: a turn reports only angular speed
    // and a straight reports only linear speed.
    if (route.empty()) {
      speed = Speed{};
    } else {
      speed = route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
    }
  } else if (manual_until >= 0 && !paused) {
    const double v = manual.v, w = manual.w;
    const double x0 = pose.x, y0 = pose.y, th = pose.yaw;
    // With near-zero w, the vehicle drives straight along its heading, which avoids dividing by w.
    // Otherwise it follows the exact arc of constant v and w. For example, v 1 and w 0 move it dt
    // metres and leave its yaw unchanged.
    if (std::abs(w) < 1e-9) {
      pose.x = x0 + v * dt * std::cos(th);
      pose.y = y0 + v * dt * std::sin(th);
    } else {
      const double th1 = th + w * dt;
      pose.x = x0 + v / w * (std::sin(th1) - std::sin(th));
      pose.y = y0 - v / w * (std::cos(th1) - std::cos(th));
      pose.yaw = normalizeAngle(th1);
    }
    // Reversing adds distance too, because the speed is taken as an absolute value.
    moved = std::abs(v) * dt;
    moving = v != 0 || w != 0;
    speed = manual;
  }
  total_dist += moved;
  current_dist += moved;
  // The battery charges on the board whether or not the vehicle moves. Off the board it drains
  // faster while moving. The result is clamped to 0–100.
  const double rate = on_board ? kChargePercentPerSecond
                               : -(moving ? kDrainMovingPercentPerSecond : kDrainIdlePercentPerSecond);
  battery = std::clamp(battery + rate * dt, 0.0, 100.0);
}

void Vehicle::State::processDue() {
  for (auto& task : tasks) {
    // A task is due once its finish is within kTimeEpsilon of now. Its effect runs once and is
    // then cleared, so it cannot run again. The code the effect returns decides FINISHED or FAILED
    // and goes into the task's header.
    if (task.status != FeedbackStatus::RUNNING || task.finish > now + kTimeEpsilon) continue;
    const int code = task.effect ? task.effect() : kOk;
    task.effect = nullptr;
    task.status = code == kOk ? FeedbackStatus::FINISHED : FeedbackStatus::FAILED;
    task.header.error_code = code;
  }
  if (!firmware.applied && firmware.begin + kFirmwarePartSeconds * firmware.parts.size() <= now + kTimeEpsilon) {
    // Each target points into details, so each selected firmware version rises by one.
    for (auto* version : firmware.targets) ++*version;
    firmware.applied = true;
    note("firmware update finished");
  }
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting &&
      calibration.finish <= now + kTimeEpsilon) {
    calibration.status = FeedbackStatus::FINISHED;
    note("laser-odometry calibration finished");
  }
  // A lapsed speed command stops the vehicle. The reported speed is reset only when no navigation
  // runs, because a navigation reports its own speed.
  if (manual_until >= 0 && manual_until <= now + kTimeEpsilon) {
    manual_until = -1;
    manual = Speed{};
    if (!navigating()) speed = Speed{};
  }
  // A navigation finishes when its route is empty. If the goal asked for docking, arrival puts the
  // vehicle on the board in CHARGING mode, which makes integrate start charging.
  if (nav_status == FeedbackStatus::RUNNING && route.empty()) {
    nav_status = FeedbackStatus::FINISHED;
    speed = Speed{};
    note("navigation goal " + nav_header.id + " reached");
    if (dock_on_arrival) {
      dock_on_arrival = false;
      on_board = true;
      mode = RunningMode::CHARGING;
      note("docked on the charging board");
    }
  }
}

// Each line starts with now in seconds, shown 10 wide with three decimals. Once the log holds more
// than kLogLines lines, the oldest are dropped.
void Vehicle::State::note(const std::string& text) {
  char stampText[32];
  std::snprintf(stampText, sizeof stampText, "[%10.3f] ", now);
  log.push_back(stampText + text);
  while (log.size() > kLogLines) log.pop_front();
}

// --- tasks

int Vehicle::State::startTask(Slot slot, Header header, double seconds, std::function<int()> effect) {
  // Each slot holds one task. A new task in a slot whose task is still running is refused with
  // kBusy. Otherwise the slot's earlier task is replaced. It runs with error_code kOk until
  // processDue runs its effect at now + seconds.
  Task& t = tasks[slot];
  if (t.status == FeedbackStatus::RUNNING) return kBusy;
  header.error_code = kOk;
  t = Task{std::move(header), FeedbackStatus::RUNNING, now + seconds, std::move(effect)};
  return kOk;
}

// Records an outcome at once, with no time passing: the slot shows FINISHED for kOk and FAILED for
// anything else.
void Vehicle::State::settleTask(Slot slot, Header header, int code) {
  header.error_code = code;
  tasks[slot] = Task{std::move(header), code == kOk ? FeedbackStatus::FINISHED : FeedbackStatus::FAILED, now, nullptr};
}

// --- routes

// Free goals and the way to a path goal's first station start where the vehicle stands, on the
// current map.
bool Vehicle::State::routeTo(double x, double y, std::vector<Waypoint>& out) const {
  // Plans over the current map's grid and virtual areas, from the position where the vehicle
  // stands now.
  return planRoute(current().grid, current().areas, pose.x, pose.y, x, y, out);
}

void Vehicle::State::planTo(const std::vector<Waypoint>& waypoints, double final_yaw, bool end_rotate, double v,
                            double w) {
  // The route is rebuilt from the present pose. Each waypoint becomes a turn to face it followed
  // by a straight drive. For example, from (0,0) facing yaw 0 to waypoint (0,2) with w 3 and v 3,
  // the vehicle turns pi/2 in about 0.52 s, then drives 2 m in about 0.67 s.
  route.clear();
  Pose2d at = pose;
  auto turnTo = [&](double yaw) {
    const double diff = normalizeAngle(yaw - at.yaw);
    if (std::abs(diff) < 1e-6) return;
    Segment s;
    s.turn = true;
    s.from = at;
    s.to = Pose2d{at.x, at.y, normalizeAngle(yaw)};
    // The rate carries the sign of the yaw difference, so the turn moves towards the target. A
    // difference under 1e-6 rad adds no segment.
    s.rate = diff > 0 ? w : -w;
    s.duration = std::abs(diff) / w;
    route.push_back(s);
    at = s.to;
  };
  for (const Waypoint& p : waypoints) {
    const double d = distance(at.x, at.y, p.x, p.y);
    if (d < 1e-6) continue;
    turnTo(std::atan2(p.y - at.y, p.x - at.x));
    Segment s;
    s.from = at;
    s.to = Pose2d{p.x, p.y, at.yaw};
    // A waypoint's positive limit caps the drive speed on that stretch; a limit of 0 or less
    // leaves v.
    s.rate = p.limit > 0 ? std::min(v, p.limit) : v;
    s.duration = d / s.rate;
    s.path_id = p.path_id;
    route.push_back(s);
    at = s.to;
  }
  // The final turn to the goal's yaw is added only when end_rotate asks for it.
  if (end_rotate) turnTo(final_yaw);
}

int Vehicle::State::beginGoal(const Header& header, NavType type, const std::vector<Waypoint>& waypoints,
                              const StationMark& goal, bool end_rotate, Speed limit) {
  // A limit of 0 or less means the configured maximum, and a larger limit is capped at it. For
  // example, with max_speed 3, a limit of 5 gives 3 and a limit of 1 gives 1.
  const double v = limit.v > 0 ? std::min(limit.v, max_speed) : max_speed;
  const double w = limit.w > 0 ? std::min(limit.w, max_angular) : max_angular;
  // A new goal cancels any speed command, clears docking and restarts the per-goal distance. Its
  // checks happen in the callers: this always returns kOk.
  manual_until = -1;
  manual = Speed{};
  planTo(waypoints, goal.pose.yaw, end_rotate, v, w);
  nav_header = header;
  nav_type = type;
  goal_station = goal;
  nav_status = FeedbackStatus::RUNNING;
  charging_kind = AutoChargingType::NONE;
  dock_on_arrival = false;
  current_dist = 0;
  // The speed is set from the first segment straight away, so a report before the next catchUp
  // matches what integrate would show.
  speed = route.empty() ? Speed{} : route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
  note("navigation goal " + header.id + " accepted");
  return kOk;
}

}  // namespace mavo_sim
