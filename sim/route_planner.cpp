// How the vehicle finds its way over a map's cells (see route_planner.h).
#include "route_planner.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

#include "geometry.h"

namespace mavo_sim {
namespace vehicle {

using namespace mavo_interface;

constexpr double kInf = std::numeric_limits<double>::infinity();

double cellAt(const MapInfo& g, double x, double y) {
  const double cx = std::floor((x - g.origin.x) / g.resolution), cy = std::floor((y - g.origin.y) / g.resolution);
  if (cx < 0 || cy < 0 || cx >= g.width || cy >= g.height) return kWall;  // beyond the map: nowhere to drive
  return g.data[static_cast<std::size_t>(cy) * g.width + static_cast<std::size_t>(cx)];
}

bool blockedAt(const MapInfo& grid, const std::vector<MapVirtualArea>& areas, double x, double y) {
  if (cellAt(grid, x, y) >= 50) return true;
  return std::any_of(areas.begin(), areas.end(), [&](const MapVirtualArea& a) {
    return a.type == MapVirtualAreaType::OBSTACLE && insideArea(a, x, y);
  });
}

// Free goals drive around what is in the way: the cheapest route over the map's cells
// (8 neighbours), where cells within the vehicle's half width of a wall cost more so that the
// route keeps its distance where it can, then straightened wherever the way is clear. Cells
// never explored count as free: a map that arrived as a picture has no cells to go by.
bool planRoute(const MapInfo& g, const std::vector<MapVirtualArea>& areas, double from_x, double from_y, double x,
               double y, std::vector<Waypoint>& out) {
  const long w = g.width, h = g.height;
  auto cellOf = [&](double px, double py) {
    const long cx = std::clamp(static_cast<long>(std::floor((px - g.origin.x) / g.resolution)), 0L, w - 1);
    const long cy = std::clamp(static_cast<long>(std::floor((py - g.origin.y) / g.resolution)), 0L, h - 1);
    return cy * w + cx;
  };
  auto centre = [&](long c, double& px, double& py) {
    px = g.origin.x + (c % w + 0.5) * g.resolution;
    py = g.origin.y + (c / w + 0.5) * g.resolution;
  };
  std::vector<char> hard(static_cast<std::size_t>(w * h), 0);
  for (long c = 0; c < w * h; ++c) {
    double px, py;
    centre(c, px, py);
    hard[c] = blockedAt(g, areas, px, py);
  }
  const long reach = static_cast<long>(std::ceil(kVehicleHalfWidth / g.resolution));
  std::vector<char> near(hard.size(), 0);
  for (long c = 0; c < w * h; ++c) {
    if (!hard[c]) continue;
    for (long dy = -reach; dy <= reach; ++dy) {
      for (long dx = -reach; dx <= reach; ++dx) {
        const long cx = c % w + dx, cy = c / w + dy;
        if (cx >= 0 && cy >= 0 && cx < w && cy < h && dx * dx + dy * dy <= reach * reach) near[cy * w + cx] = 1;
      }
    }
  }
  const long start = cellOf(from_x, from_y), goal = cellOf(x, y);
  // A goal off the map is nowhere to drive, though its cell clamps to a free one on the edge (a
  // station can be left outside when its map's picture is replaced by a smaller one).
  if (hard[goal] || cellAt(g, x, y) >= 50) return false;

  // The way between two points is clear when it crosses no wall, and no wall's margin away
  // from where the route begins and ends (a station may stand close to a wall).
  auto clear = [&](double ax, double ay, double bx, double by) {
    const double len = distance(ax, ay, bx, by);
    const int steps = std::max(1, static_cast<int>(std::ceil(len / (g.resolution / 2))));
    for (int i = 0; i <= steps; ++i) {
      const double px = ax + (bx - ax) * i / steps, py = ay + (by - ay) * i / steps;
      const long c = cellOf(px, py);
      if (hard[c]) return false;
      if (near[c] && distance(px, py, from_x, from_y) > kVehicleHalfWidth + g.resolution &&
          distance(px, py, x, y) > kVehicleHalfWidth + g.resolution) {
        return false;
      }
    }
    return true;
  };
  if (clear(from_x, from_y, x, y)) {
    out.push_back(Waypoint{x, y, 0, ""});
    return true;
  }

  std::vector<double> cost(hard.size(), kInf);
  std::vector<long> from(hard.size(), -1);
  using Entry = std::pair<double, long>;  // estimate, cell; ties go to the lower cell
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> open;
  auto estimate = [&](long c) {
    const double dx = std::abs(c % w - goal % w), dy = std::abs(c / w - goal / w);
    return std::max(dx, dy) + (std::sqrt(2.0) - 1) * std::min(dx, dy);
  };
  cost[start] = 0;
  open.push({estimate(start), start});
  while (!open.empty()) {
    const auto [f, c] = open.top();
    open.pop();
    if (c == goal) break;
    if (f > cost[c] + estimate(c) + 1e-9) continue;  // a stale entry
    for (long dy = -1; dy <= 1; ++dy) {
      for (long dx = -1; dx <= 1; ++dx) {
        const long cx = c % w + dx, cy = c / w + dy;
        if ((dx == 0 && dy == 0) || cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
        const long n = cy * w + cx;
        if (hard[n]) continue;
        const double step = (dx != 0 && dy != 0 ? std::sqrt(2.0) : 1.0) * (near[n] ? 4.0 : 1.0);
        if (cost[c] + step < cost[n]) {
          cost[n] = cost[c] + step;
          from[n] = c;
          open.push({cost[n] + estimate(n), n});
        }
      }
    }
  }
  if (!std::isfinite(cost[goal])) return false;

  std::vector<std::pair<double, double>> cells;
  for (long c = goal; c != start; c = from[c]) {
    double px, py;
    centre(c, px, py);
    cells.emplace_back(px, py);
  }
  std::reverse(cells.begin(), cells.end());
  cells.back() = {x, y};
  // Straightened: from each corner, on to the farthest point of the route in clear sight.
  double ax = from_x, ay = from_y;
  for (std::size_t i = 0; i < cells.size();) {
    std::size_t j = cells.size() - 1;
    while (j > i && !clear(ax, ay, cells[j].first, cells[j].second)) --j;
    out.push_back(Waypoint{cells[j].first, cells[j].second, 0, ""});
    ax = cells[j].first;
    ay = cells[j].second;
    i = j + 1;
  }
  return true;
}

}  // namespace vehicle
}  // namespace mavo_sim
