// The operations that send the vehicle somewhere: navigation goals (free, or along stored
// paths), cancel, relocation, railway alignment, and charging (to the board and off it).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {

// --- navigation

Json Vehicle::State::setNavGoal(const Json& p) {
  const auto goal = param<NavGoalType>(p, "target");
  // A goal is turned away with kNotNow while the vehicle is on the charging board, paused, or in
  // any mode but NAVIGATE, before the goal's own contents are looked at.
  if (on_board || paused || mode != RunningMode::NAVIGATE) return kNotNow;
  // Limits must be finite and not negative; a NaN limit fails std::isfinite here, which matters
  // because every `< 0` test is false for NaN.
  if (!std::isfinite(goal.max_vel.v) || !std::isfinite(goal.max_vel.w) || goal.max_vel.v < 0 || goal.max_vel.w < 0) {
    return kInvalid;
  }
  const StoredMap& map = current();
  // Looks up a station by id on the current map, returning a pointer into map.stations, or nullptr
  // when no station has that id.
  auto stationById = [&](const std::string& id) -> const StationMark* {
    for (const auto& s : map.stations) {
      if (s.header.id == id) return &s;
    }
    return nullptr;
  };
  switch (goal.type) {
    case NavType::FREE_TO_POSE: {
      const Pose2d& t = goal.target_pose;
      // The finiteness tests come first, so blockedAt only runs for a pose with real coordinates.
      if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.yaw) || blockedAt(map.grid, map.areas, t.x, t.y)) {
        return kInvalid;  // off the map, in a wall or in a keep-out area
      }
      // The target is a StationMark with an empty id, holding only the current map id and the
      // asked-for pose, so beginGoal receives the same kind of target as for a station goal.
      StationMark target;
      target.header.map_id = current_map;
      target.pose = t;
      std::vector<Waypoint> route_there;
      // Nothing about the vehicle changes before routeTo succeeds; a failed route answers kNoPath.
      if (!routeTo(t.x, t.y, route_there)) return kNoPath;
      return beginGoal(goal.header, goal.type, route_there, target, goal.goal_end_rotate, goal.max_vel);
    }
    case NavType::FREE_TO_STATION: {
      // A free trip goes to exactly one station: none or several ids are kInvalid.
      if (goal.stations_id.size() != 1) return kInvalid;
      const StationMark* s = stationById(goal.stations_id.front());
      if (!s) return kUnknown;
      std::vector<Waypoint> route_there;
      if (!routeTo(s->pose.x, s->pose.y, route_there)) return kNoPath;
      return beginGoal(goal.header, goal.type, route_there, *s, goal.goal_end_rotate, goal.max_vel);
    }
    case NavType::PATH_TO_STATION: {
      // Every id is resolved before any routing, so one unknown station anywhere in the list
      // answers kUnknown.
      if (goal.stations_id.empty()) return kInvalid;
      std::vector<const StationMark*> stops;
      for (const auto& id : goal.stations_id) {
        const StationMark* s = stationById(id);
        if (!s) return kUnknown;
        stops.push_back(s);
      }
      // A leg to the first station when the vehicle is not on it yet, then the stored paths.
      std::vector<Waypoint> waypoints;
      // Within kAtStation of the first stop no approach leg is added; otherwise routeTo writes
      // that leg into waypoints first. The && means routeTo only runs when the vehicle is farther
      // away.
      if (distance(pose.x, pose.y, stops.front()->pose.x, stops.front()->pose.y) > kAtStation &&
          !routeTo(stops.front()->pose.x, stops.front()->pose.y, waypoints)) {
        return kNoPath;
      }
      // Each pair of neighbouring stops needs a stored path; with a single stop only the approach
      // leg is driven.
      for (std::size_t i = 1; i < stops.size(); ++i) {
        const std::string& a = stops[i - 1]->header.id;
        const std::string& b = stops[i]->header.id;
        const PathStation* leg = nullptr;
        bool reversed = false;
        // A path stored from a to b ends the search at once; a path with use_direction false
        // stored from b to a is taken, marked reversed, and the search goes on.
        for (const auto& path : map.paths) {
          if (path.start_station_id == a && path.end_station_id == b) {
            leg = &path;
            break;
          }
          if (!path.use_direction && path.start_station_id == b && path.end_station_id == a) {
            leg = &path;
            reversed = true;
          }
        }
        // One pair with no usable path fails the whole goal, before beginGoal is called.
        if (!leg) return kNoPath;
        std::vector<Point2d> control = leg->control_points;
        // Control points are kept in start-to-end order, so a leg driven backwards takes them in
        // reverse.
        if (reversed) std::reverse(control.begin(), control.end());
        const Pose2d& from = stops[i - 1]->pose;
        const Pose2d& to = stops[i]->pose;
        std::vector<Point2d> points;
        // The Bezier polygon runs from station a through the control points to station b and is
        // handed whole to sampleBezier.
        if (leg->shape == PathShape::BEZIER) {
          std::vector<Point2d> all{point(from.x, from.y)};
          all.insert(all.end(), control.begin(), control.end());
          all.push_back(point(to.x, to.y));
          points = sampleBezier(all, 16);
        } else {
          // A LINE leg adds only the end station; any other shape drives through its control
          // points in order, then the end station.
          if (leg->shape != PathShape::LINE) points = control;  // arcs drive through their points
          points.push_back(point(to.x, to.y));
        }
        // Every point becomes a waypoint carrying the leg's max_speed and id.
        for (std::size_t k = 0; k < points.size(); ++k) {
          // The last point is the station itself, exactly, not its float copy.
          const bool last = k + 1 == points.size();
          waypoints.push_back(Waypoint{last ? to.x : points[k].x, last ? to.y : points[k].y, leg->max_speed,
                                       leg->header.id});
        }
      }
      // The last stop is the goal's target; the end rotation and speed limit come from the request
      // unchanged.
      return beginGoal(goal.header, goal.type, waypoints, *stops.back(), goal.goal_end_rotate, goal.max_vel);
    }
    // Any other NavType is kInvalid.
    default:
      return kInvalid;
  }
}

// Built fresh on every call: the stamp is now, map_id is always the current map and error_code is
// always kOk.
Json Vehicle::State::getNavInfo(const Json&) {
  NavInfo n;
  n.header = nav_header;
  n.header.stamp = stamp();
  n.header.map_id = current_map;
  n.header.error_code = kOk;
  n.status = nav_status;
  n.type = nav_type;
  n.nav_type = nav_type;
  n.auto_charging_type = charging_kind;
  n.goal_station = goal_station;
  // The trajectory is only filled while navigating: the vehicle's pose first, then the end of each
  // segment not marked turn.
  if (navigating()) {
    n.current_trajectory.push_back(point(pose.x, pose.y));
    for (const auto& s : route) {
      if (!s.turn) n.current_trajectory.push_back(point(s.to.x, s.to.y));
    }
  }
  return n;
}

// Only a running goal can be canceled. Clearing dock_on_arrival keeps a canceled charging trip
// from docking, and speed drops to a default Speed{}.
Json Vehicle::State::cancelNavigation(const Json&) {
  if (!navigating()) return kNotNow;
  nav_status = FeedbackStatus::CANCELED;
  route.clear();
  dock_on_arrival = false;
  paused = false;
  speed = Speed{};
  note("navigation goal " + nav_header.id + " canceled");
  return kOk;
}

// Refused while navigating. The pose must be finite and its cell must hold less than 50, e.g. 0
// passes and 100 is kInvalid.
Json Vehicle::State::relocation(const Json& p) {
  const auto init = param<Pose2d>(p, "init_pose");
  const auto command = param<Header>(p, "command_header");
  if (navigating()) return kBusy;
  if (!std::isfinite(init.x) || !std::isfinite(init.y) || !std::isfinite(init.yaw) ||
      cellAt(current().grid, init.x, init.y) >= 50) {
    return kInvalid;  // nobody stands inside a wall
  }
  // The new pose and a location_score of 100 take effect only when the task finishes after
  // kRelocationSeconds, with the yaw normalized.
  return startTask(kRelocation, command, kRelocationSeconds, [this, init] {
    pose = Pose2d{init.x, init.y, normalizeAngle(init.yaw)};
    location_score = 100;
    note("relocated");
    return kOk;
  });
}

Json Vehicle::State::autoAlignRailway(const Json& p) {
  const auto command = param<Header>(p, "command_header");
  // manual_until of 0 or more counts as busy, the same as a running goal.
  if (navigating() || manual_until >= 0) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kAlignRailway, command, kAlignSeconds, [this] {
    // The rails run along the map's axes.
    pose.yaw = normalizeAngle(std::round(pose.yaw / (kPi / 2)) * (kPi / 2));
    note("aligned to the railway");
    return kOk;
  });
}

// --- charging

Json Vehicle::State::checkPowerAndAutoCharge(const Json& p) {
  (void)param<Header>(p, "check_power_header");
  // The check header is only read; the station and kind go to chargeIfLow with a default Speed{}.
  return chargeIfLow(param<std::string>(p, "nav_board_charge_station_id"), AutoChargingType::LOW_POWER_TO_BOARD,
                     Speed{});
}

// The station must exist on the map its header names; the stored copy carries that resolved map id
// and kOk.
Json Vehicle::State::setLeaveBoardTargetStation(const Json& p) {
  const auto header = param<Header>(p, "leave_board_target_station_header");
  const StoredMap* m = findMap(mapIdOf(header));
  if (!m || std::none_of(m->stations.begin(), m->stations.end(),
                         [&](const StationMark& s) { return s.header.id == header.id; })) {
    return kUnknown;
  }
  leave_target = header;
  leave_target.map_id = mapIdOf(header);
  leave_target.error_code = kOk;
  return kOk;
}

// Gives back whatever setLeaveBoardTargetStation stored, or a default Header if it never ran.
Json Vehicle::State::getLeaveBoardTargetStation(const Json&) { return leave_target; }

Json Vehicle::State::forcedAgvToChargingBoard(const Json& p) {
  (void)param<Header>(p, "forced_charge_header");
  return goCharging(param<std::string>(p, "nav_board_charge_station_id"), AutoChargingType::FORCE_TO_BOARD, Speed{});
}

Json Vehicle::State::forcedAgvLeaveChargingBoard(const Json& p) {
  (void)param<Header>(p, "forced_leave_header");
  return leaveBoard(param<std::string>(p, "leave_board_target_station_id"), Speed{});
}

Json Vehicle::State::sendAutoChargingCommand(const Json& p) {
  const auto c = param<AutoChargingCommand>(p, "auto_charging_command");
  switch (c.auto_charging_type) {
    case AutoChargingType::LOW_POWER_TO_BOARD:
      return chargeIfLow(c.cp_station_id, c.auto_charging_type, c.max_speed);
    case AutoChargingType::FORCE_TO_BOARD:
      return goCharging(c.cp_station_id, c.auto_charging_type, c.max_speed);
    case AutoChargingType::HIGH_POWER_LEAVE_BOARD:
      // On the board, a high-power leave waits until battery reaches full_battery_percent; off the
      // board leaveBoard itself answers kNotNow.
      if (on_board && battery < full_battery_percent) return kNotNow;  // not charged enough yet
      return leaveBoard(c.leave_to_station_id, c.max_speed);
    case AutoChargingType::FORCE_LEAVE_BOARD:
      return leaveBoard(c.leave_to_station_id, c.max_speed);
    default:
      return kInvalid;
  }
}

// --- on and off the charging board

namespace {

// The charging station `id` on `map`, or why there is none: kUnknown, or kInvalid for a
// station of another type.
int chargingStation(const StoredMap& map, const std::string& id, const StationMark*& out) {
  // Takes the first station with this id; its type must be exactly "charging".
  const auto it = std::find_if(map.stations.begin(), map.stations.end(),
                               [&](const StationMark& s) { return s.header.id == id; });
  if (it == map.stations.end()) return kUnknown;
  if (it->type != "charging") return kInvalid;
  out = &*it;
  return kOk;
}

}  // namespace

// The station is checked before the vehicle's state, so a wrong id gives kUnknown or kInvalid even
// when the vehicle could not go anyway.
int Vehicle::State::goCharging(const std::string& station_id, AutoChargingType kind, Speed limit) {
  const StationMark* station = nullptr;
  if (const int code = chargingStation(current(), station_id, station); code != kOk) return code;
  if (on_board) return kNotNow;
  if (navigating()) return kBusy;
  if (mode != RunningMode::NAVIGATE || paused) return kNotNow;
  std::vector<Waypoint> route_there;
  if (!routeTo(station->pose.x, station->pose.y, route_there)) return kNoPath;
  Header h = objectHeader("charge-" + station_id, "charging", current_map, stamp());
  // The trip is a FREE_TO_STATION goal ending with a rotation; beginGoal's result is not checked.
  // The charging kind and dock_on_arrival are set after it, and cancelNavigation clears
  // dock_on_arrival again.
  beginGoal(h, NavType::FREE_TO_STATION, route_there, *station, true, limit);
  charging_kind = kind;
  dock_on_arrival = true;
  note("going to charging station " + station_id);
  return kOk;
}

// The station is validated even when no trip follows, so a bad id is still reported. Battery at or
// above low_battery_percent returns kOk at once, e.g. 20 with a threshold of 20.
int Vehicle::State::chargeIfLow(const std::string& station_id, AutoChargingType kind, Speed limit) {
  const StationMark* station = nullptr;
  if (const int code = chargingStation(current(), station_id, station); code != kOk) return code;
  if (battery >= low_battery_percent) return kOk;  // enough charge: nothing to do
  return goCharging(station_id, kind, limit);
}

// An empty station id falls back to the stored leave target; both empty is kInvalid. The target is
// looked up on the current map.
int Vehicle::State::leaveBoard(const std::string& station_id, Speed limit) {
  if (!on_board) return kNotNow;
  const std::string target = station_id.empty() ? leave_target.id : station_id;
  if (target.empty()) return kInvalid;
  const StoredMap& map = current();
  const auto it = std::find_if(map.stations.begin(), map.stations.end(),
                               [&](const StationMark& s) { return s.header.id == target; });
  if (it == map.stations.end()) return kUnknown;
  std::vector<Waypoint> route_there;
  // The route is found before on_board changes, so a failed route leaves the vehicle on the board.
  if (!routeTo(it->pose.x, it->pose.y, route_there)) return kNoPath;
  on_board = false;
  mode = RunningMode::NAVIGATE;
  note("left the charging board");
  Header h = objectHeader("leave-" + target, "leave charging board", current_map, stamp());
  beginGoal(h, NavType::FREE_TO_STATION, route_there, *it, true, limit);
  // Recorded as FORCE_LEAVE_BOARD whichever leave kind the caller asked for.
  charging_kind = AutoChargingType::FORCE_LEAVE_BOARD;
  return kOk;
}

}  // namespace mavo_sim
