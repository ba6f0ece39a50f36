#pragma once
// How the vehicle finds its way over a map's cells: what a cell at a point holds, whether a
// point is blocked (a wall, or inside a keep-out area), and the route of a free goal around
// what is in the way. Apart from the vehicle's state so that routes can be checked on maps
// made for the purpose.

#include <cstdint>
#include <string>
#include <vector>

#include "mavo_interface/type.h"

namespace mavo_sim {
namespace vehicle {

using mavo_interface::MapInfo;
using mavo_interface::MapVirtualArea;

// Cells of an occupancy grid; 50 and above blocks the way.
constexpr std::int8_t kFree = 0;
constexpr std::int8_t kWall = 100;
constexpr std::int8_t kUnexplored = -1;
constexpr double kVehicleHalfWidth = 0.3;

// A point a route drives through; `limit` is the speed limit of the leg that ends here (0: none).
struct Waypoint {
  double x = 0;
  double y = 0;
  double limit = 0;
  std::string path_id;  // the stored path the leg belongs to, if any
};

// The cell under (x, y); beyond the map counts as a wall.
double cellAt(const MapInfo& grid, double x, double y);

// A wall cell, or inside an OBSTACLE area.
bool blockedAt(const MapInfo& grid, const std::vector<MapVirtualArea>& areas, double x, double y);

// The waypoints from (from_x, from_y) to (x, y), appended to `out` (the last one is (x, y)
// exactly); false, with `out` untouched, when the goal is blocked or nothing joins the two.
bool planRoute(const MapInfo& grid, const std::vector<MapVirtualArea>& areas, double from_x, double from_y, double x,
               double y, std::vector<Waypoint>& out);

}  // namespace vehicle
}  // namespace mavo_sim
