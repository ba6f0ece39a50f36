// The maps a fresh vehicle holds: "warehouse", "workshop" and "dock", as vehicle.h describes
// them. Demos and tests count on every station, path and area here, so this is data to change
// with care.
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {
namespace vehicle {

namespace {

// A room of `w` x `h` metres at `resolution`, walled all round; `blocks` are further walls
// (x0, y0, x1, y1 in metres).
MapInfo room(const std::string& id, const std::string& name, double w, double h, double resolution,
             const std::vector<std::array<double, 4>>& blocks, std::int64_t stamp) {
  // The grid is built as a row-major occupancy grid: every cell starts free, then the four outer
  // walls and each entry of `blocks` are painted as walls with `fill`.
  MapInfo m;
  m.header = objectHeader(id, name, id, stamp);
  m.resolution = resolution;
  // The cell counts use lround, not truncation, so 12 m at 0.1 m gives 120 cells even if the
  // division lands a hair under 120.
  m.width = static_cast<std::uint32_t>(std::lround(w / resolution));
  m.height = static_cast<std::uint32_t>(std::lround(h / resolution));
  m.format = MapFormat::OCCUPANCY_GRID;
  // The product is taken in std::size_t so width times height cannot overflow the 32-bit fields.
  m.data.assign(std::size_t{m.width} * m.height, kFree);
  auto fill = [&](double x0, double y0, double x1, double y1) {
    // Start edges round down and end edges round up, so a block marks every cell it touches, even
    // partly.
    const auto c0 = static_cast<long>(std::floor(x0 / resolution)), c1 = static_cast<long>(std::ceil(x1 / resolution));
    const auto r0 = static_cast<long>(std::floor(y0 / resolution)), r1 = static_cast<long>(std::ceil(y1 / resolution));
    // The ranges are clamped to the grid, so a block reaching past an edge is cut off there, and
    // an empty or inverted range paints nothing.
    for (long r = std::max(0L, r0); r < std::min<long>(m.height, r1); ++r) {
      for (long c = std::max(0L, c0); c < std::min<long>(m.width, c1); ++c) m.data[r * m.width + c] = kWall;
    }
  };
  // The outer walls are two cells thick nominally, and may be more after the outward rounding.
  const double wall = 2 * resolution;
  fill(0, 0, w, wall);
  fill(0, h - wall, w, h);
  fill(0, 0, wall, h);
  fill(w - wall, 0, w, h);
  for (const auto& b : blocks) fill(b[0], b[1], b[2], b[3]);
  return m;
}

StationMark station(const std::string& id, const std::string& map_id, const char* type, double x, double y,
                    double yaw, std::int64_t stamp) {
  // A station's name is its id.
  return StationMark{objectHeader(id, id, map_id, stamp), type, Pose2d{x, y, yaw}};
}

PathStation path(const std::string& id, const std::string& map_id, PathShape shape, const std::string& from,
                 const std::string& to, std::vector<Point2d> control, std::int64_t stamp) {
  PathStation p;
  p.header = objectHeader(id, id, map_id, stamp);
  p.shape = shape;
  // Paths go both ways and carry no speed limit of their own.
  p.use_direction = false;
  p.max_speed = 0.0;  // no limit of its own
  p.start_station_id = from;
  p.end_station_id = to;
  p.control_points = std::move(control);
  return p;
}

MapVirtualArea polygonArea(const std::string& id, const std::string& map_id, MapVirtualAreaType type,
                           std::vector<Point2d> vertex, std::int64_t stamp) {
  MapVirtualArea a;
  a.header = objectHeader(id, id, map_id, stamp);
  a.type = type;
  a.shape = MapVirtualAreaShape::POLYGON;
  // Only slow-down areas get a width_speed of 0.5; every other area type gets 0.
  a.width_speed = type == MapVirtualAreaType::SLOW_DOWN ? 0.5 : 0.0;
  a.vertex = std::move(vertex);
  return a;
}

}  // namespace

// A fresh set of maps is built on each call, keyed by map id, and every object in it is stamped
// `made`.
std::map<std::string, StoredMap> seedMaps() {
  // Maps are stamped with a fixed date so that their records do not depend on when the sim
  // started.
  const std::int64_t made = 1717236000LL * 1000000000LL;  // 2024-06-01 10:00:00 UTC

  std::map<std::string, StoredMap> maps;

  StoredMap warehouse;
  // At 0.1 m per cell, the warehouse's 12 x 8 m comes out as a 120 x 80 grid.
  warehouse.grid = room("warehouse", "Warehouse", 12, 8, 0.1,
                        {{7.0, 0.0, 7.4, 4.5},     // a shelf row from the south wall
                         {3.8, 5.8, 4.2, 6.2}},    // a pillar
                        made);
  // Of the three maps, only the warehouse sets has_board.
  warehouse.has_board = true;
  warehouse.board = Pose2d{0.4, 6.5, 0.0};
  warehouse.stations = {
      station("S1", "warehouse", "work", 1.5, 1.5, 0.0, made),
      station("S2", "warehouse", "work", 4.5, 1.5, 0.0, made),
      station("S3", "warehouse", "work", 4.5, 4.0, kPi / 2, made),
      station("S4", "warehouse", "work", 9.5, 2.0, -kPi / 2, made),
      station("CP1", "warehouse", "charging", 1.0, 6.5, kPi, made),
  };
  // LINE paths have no control points, BEZIER paths have two, and the ARC in the workshop has one.
  warehouse.paths = {
      path("P1", "warehouse", PathShape::LINE, "S1", "S2", {}, made),
      path("P2", "warehouse", PathShape::BEZIER, "S2", "S3", {point(5.5, 2.2), point(5.5, 3.2)}, made),
      path("P3", "warehouse", PathShape::BEZIER, "S3", "S4", {point(7.0, 6.5), point(7.6, 6.5)}, made),
  };
  warehouse.areas = {
      polygonArea("A1", "warehouse", MapVirtualAreaType::OBSTACLE,
                  {point(10.0, 5.5), point(11.5, 5.5), point(11.5, 7.5), point(10.0, 7.5)}, made),
  };
  // The key matches the id given to room() and to every station, path and area of this map.
  maps["warehouse"] = std::move(warehouse);

  StoredMap workshop;
  workshop.grid = room("workshop", "Workshop", 8, 6, 0.1, {{3.0, 2.0, 5.0, 2.4}}, made);
  workshop.stations = {
      station("W1", "workshop", "work", 1.0, 1.0, 0.0, made),
      station("W2", "workshop", "work", 6.5, 4.5, kPi, made),
  };
  workshop.paths = {path("Q1", "workshop", PathShape::ARC, "W1", "W2", {point(6.0, 1.2)}, made)};
  workshop.areas = {polygonArea("B1", "workshop", MapVirtualAreaType::SLOW_DOWN,
                                {point(2.0, 3.0), point(3.0, 3.0), point(3.0, 5.0), point(2.0, 5.0)}, made)};
  maps["workshop"] = std::move(workshop);

  StoredMap dock;
  // The dock has only its outer walls, two stations and one straight path, with no areas.
  dock.grid = room("dock", "Loading dock", 10, 5, 0.1, {}, made);
  dock.stations = {station("D1", "dock", "work", 2.0, 2.5, 0.0, made),
                   station("D2", "dock", "work", 8.0, 2.5, 0.0, made)};
  dock.paths = {path("R1", "dock", PathShape::LINE, "D1", "D2", {}, made)};
  maps["dock"] = std::move(dock);

  return maps;
}

}  // namespace vehicle
}  // namespace mavo_sim
