// The operations on what a map holds besides its cells: stations, paths and virtual areas,
// listed, added (batches checked whole first) and deleted one way for all three.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {

// Only x and y are checked, against the half-open box from origin to origin plus size times
// resolution: origin 0, width 100, resolution 0.05 allows x from 0 up to but not including 5.
int Vehicle::State::checkStation(const StoredMap& map, const StationMark& s) {
  if (s.header.id.empty()) return kInvalid;
  const auto& g = map.grid;
  const double x1 = g.origin.x + g.width * g.resolution, y1 = g.origin.y + g.height * g.resolution;
  if (!std::isfinite(s.pose.x) || !std::isfinite(s.pose.y) || s.pose.x < g.origin.x || s.pose.x >= x1 ||
      s.pose.y < g.origin.y || s.pose.y >= y1) {
    return kInvalid;  // off the map
  }
  return kOk;
}

// Shape, speed, distinct ends and Bezier control points are checked first (kInvalid); then both
// ends must be among `stations`, otherwise kUnknown.
int Vehicle::State::checkPath(const PathStation& p, const std::vector<StationMark>& stations) {
  if (p.header.id.empty() || p.shape == PathShape::NONE || p.max_speed < 0) return kInvalid;
  if (p.start_station_id == p.end_station_id) return kInvalid;
  if (p.shape == PathShape::BEZIER && p.control_points.empty()) return kInvalid;
  auto known = [&](const std::string& id) {
    return std::any_of(stations.begin(), stations.end(), [&](const StationMark& s) { return s.header.id == id; });
  };
  if (!known(p.start_station_id) || !known(p.end_station_id)) return kUnknown;
  return kOk;
}

// The map is not consulted; only the id, type, speed and the least vertex count for the shape
// decide.
int Vehicle::State::checkArea(const StoredMap&, const MapVirtualArea& a) {
  if (a.header.id.empty() || a.type == MapVirtualAreaType::NONE || a.width_speed < 0) return kInvalid;
  std::size_t least = 0;
  switch (a.shape) {
    case MapVirtualAreaShape::POLYGON: least = 3; break;
    case MapVirtualAreaShape::ARC: least = 3; break;
    case MapVirtualAreaShape::LINE: least = 2; break;
    case MapVirtualAreaShape::CIRCLE: least = 2; break;
    default: return kInvalid;
  }
  return a.vertex.size() >= least ? kOk : kInvalid;
}

// --- stations, paths and areas: one way to list, add and delete them

namespace {

template <class T>
bool hasId(const std::vector<T>& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(), [&](const T& item) { return item.header.id == id; });
}

}  // namespace

template <class T>
Json Vehicle::State::listOf(const Json& p, std::vector<T> StoredMap::*list) {
  const auto map = param<Header>(p, "map_header");
  const StoredMap* m = findMap(map.id);
  return m ? Json(m->*list) : Json::array();
}

// Each item goes to the map its header names (the current one when map_id is empty). The batch
// is checked as a whole first, against what is there and what came earlier in it.
template <class T, class Check>
int Vehicle::State::addTo(std::vector<T> StoredMap::*list, std::vector<T> items, Check check) {
  // Holds a working copy of each touched map's list, taken from the store on that map's first
  // item. Items are checked and appended to the copies; only if every item passes are the copies
  // written back, so any failure leaves every map as it was.
  std::map<std::string, std::vector<T>> staged;
  for (auto& item : items) {
    const std::string map_id = mapIdOf(item.header);
    const StoredMap* m = findMap(map_id);
    if (!m) return kUnknown;
    const auto [it, fresh] = staged.try_emplace(map_id);
    if (fresh) it->second = m->*list;
    // check sees the stored map, not the copy, so a path is checked against stations already
    // stored.
    const int code = check(*m, item);
    if (code != kOk) return code;
    // The copy already holds earlier items of this batch, so a repeated id inside the batch is
    // kDuplicate too.
    if (hasId(it->second, item.header.id)) return kDuplicate;
    item.header.map_id = map_id;
    item.header.error_code = kOk;
    it->second.push_back(std::move(item));
  }
  for (auto& [map_id, changed] : staged) maps[map_id].*list = std::move(changed);
  return kOk;
}

template <class T, class Guard>
int Vehicle::State::deleteFrom(std::vector<T> StoredMap::*list, const std::vector<Header>& headers, Guard in_use) {
  std::set<std::pair<std::string, std::string>> doomed;
  for (const auto& h : headers) {
    const std::string map_id = mapIdOf(h);
    const StoredMap* m = findMap(map_id);
    if (!m || !hasId(m->*list, h.id) || !doomed.insert({map_id, h.id}).second) return kUnknown;
    if (in_use(*m, map_id, h.id)) return kInUse;
  }
  for (const auto& entry : doomed) {
    // Named, not a structured binding: a lambda may not capture one before C++20 (clang refuses).
    const std::string& id = entry.second;
    auto& items = maps[entry.first].*list;
    items.erase(std::remove_if(items.begin(), items.end(), [&](const T& item) { return item.header.id == id; }),
                items.end());
  }
  return kOk;
}

Json Vehicle::State::getAllStations(const Json&) { return current().stations; }

Json Vehicle::State::getAllStationsOfTargetMap(const Json& p) { return listOf(p, &StoredMap::stations); }

Json Vehicle::State::addStation(const Json& p) {
  return addTo(&StoredMap::stations, {param<StationMark>(p, "station")}, checkStation);
}

Json Vehicle::State::addStations(const Json& p) {
  return addTo(&StoredMap::stations, param<std::vector<StationMark>>(p, "stations"), checkStation);
}

// The map named by the header must have a board. off must lie in (0, 3], and a NaN fails `!(off >
// 0)`.
Json Vehicle::State::addCPStationUseChargingBoard(const Json& p) {
  const auto header = param<Header>(p, "station_header");
  const double off = param<double>(p, "dis_station_post");
  const StoredMap* map = findMap(mapIdOf(header));
  if (!map || !map->has_board) return kUnknown;
  if (!(off > 0) || off > 3.0) return kInvalid;  // the board must stay within reach of the contacts
  // The station faces the board, `off` metres out along the board's heading.
  StationMark s;
  s.header = header;
  s.type = "charging";
  // E.g. board at (1, 2) with yaw 0 and off 0.5 gives a station at (1.5, 2) facing yaw pi.
  s.pose = Pose2d{map->board.x + off * std::cos(map->board.yaw), map->board.y + off * std::sin(map->board.yaw),
                  normalizeAngle(map->board.yaw + kPi)};
  // The built station still passes through addTo, so it is bounds-checked and a duplicate id is
  // refused.
  return addTo(&StoredMap::stations, {s}, checkStation);
}

// A path must never point at a station that is gone: its paths go first.
Json Vehicle::State::deleteStation(const Json& p) {
  return deleteStations(Json{{"stations_header", Json::array({member(p, "station_header")})}});
}

Json Vehicle::State::deleteStations(const Json& p) {
  return deleteFrom(&StoredMap::stations, param<std::vector<Header>>(p, "stations_header"),
                    [](const StoredMap& m, const std::string&, const std::string& id) {
                      return std::any_of(m.paths.begin(), m.paths.end(), [&](const PathStation& path) {
                        return path.start_station_id == id || path.end_station_id == id;
                      });
                    });
}

Json Vehicle::State::getAllPaths(const Json&) { return current().paths; }

Json Vehicle::State::getAllPathsOfTargetMap(const Json& p) { return listOf(p, &StoredMap::paths); }

// Takes the first route segment that has a path id and looks it up in the current map's paths;
// with no match, or when not navigating, a header holding kUnknown comes back.
Json Vehicle::State::getCurrentPath(const Json&) {
  if (navigating()) {
    for (const auto& s : route) {
      if (s.path_id.empty()) continue;
      for (const auto& path : current().paths) {
        if (path.header.id == s.path_id) return path;
      }
    }
  }
  PathStation none;
  none.header.map_id = current_map;
  none.header.error_code = kUnknown;
  return none;
}

Json Vehicle::State::generatePath(const Json& p) {
  // Each path is checked against the stations stored on its target map.
  return addTo(&StoredMap::paths, {param<PathStation>(p, "path_station")},
               [](const StoredMap& m, const PathStation& path) { return checkPath(path, m.stations); });
}

Json Vehicle::State::generatePaths(const Json& p) {
  return addTo(&StoredMap::paths, param<std::vector<PathStation>>(p, "paths_station"),
               [](const StoredMap& m, const PathStation& path) { return checkPath(path, m.stations); });
}

Json Vehicle::State::deletePath(const Json& p) {
  return deletePaths(Json{{"paths_header", Json::array({member(p, "path_header")})}});
}

Json Vehicle::State::deletePaths(const Json& p) {
  // The path the vehicle is driving on stays until the goal ends.
  return deleteFrom(&StoredMap::paths, param<std::vector<Header>>(p, "paths_header"),
                    [this](const StoredMap&, const std::string& map_id, const std::string& id) {
                      // Only paths on the current map are guarded, and only while a goal is
                      // running.
                      return map_id == current_map && navigating() &&
                             std::any_of(route.begin(), route.end(), [&](const Segment& s) { return s.path_id == id; });
                    });
}

Json Vehicle::State::getAllMapVirtualArea(const Json&) { return current().areas; }

Json Vehicle::State::getAllMapVirtualAreaOfTargetMap(const Json& p) { return listOf(p, &StoredMap::areas); }

Json Vehicle::State::addMapVirtualArea(const Json& p) {
  return addTo(&StoredMap::areas, {param<MapVirtualArea>(p, "map_virtual_area")}, checkArea);
}

Json Vehicle::State::addMapVirtualAreas(const Json& p) {
  return addTo(&StoredMap::areas, param<std::vector<MapVirtualArea>>(p, "map_virtual_areas"), checkArea);
}

Json Vehicle::State::deleteMapVirtualArea(const Json& p) {
  return deleteMapVirtualAreas(Json{{"virtual_areas_header", Json::array({member(p, "virtual_area_header")})}});
}

Json Vehicle::State::deleteMapVirtualAreas(const Json& p) {
  // Areas are never in use, so only existence and repeats can stop their deletion.
  return deleteFrom(&StoredMap::areas, param<std::vector<Header>>(p, "virtual_areas_header"),
                    [](const StoredMap&, const std::string&, const std::string&) { return false; });
}

}  // namespace mavo_sim
