// Plane geometry of the stand-in vehicle (see geometry.h).
#include "geometry.h"

#include <algorithm>
#include <cmath>

namespace mavo_sim {
namespace vehicle {

using mavo_interface::MapVirtualAreaShape;

double normalizeAngle(double a) {
  // fmod keeps the sign of its dividend, so a negative result is lifted by 2*pi. For example,
  // -3*pi/2 shifts to -pi/2, is lifted to 3*pi/2, and returns pi/2.
  a = std::fmod(a + kPi, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a - kPi;
}

double distance(double ax, double ay, double bx, double by) { return std::hypot(bx - ax, by - ay); }

bool insidePolygon(const std::vector<Point2d>& v, double x, double y) {
  bool inside = false;
  // j trails i and starts at the last vertex, so the closing edge is tested too. Each edge crossed
  // by the rightward ray from (x, y) flips inside.
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    const double xi = v[i].x, yi = v[i].y, xj = v[j].x, yj = v[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

double distanceToSegment(double px, double py, const Point2d& a, const Point2d& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  // t is the point's projection as a fraction of the segment, clamped so that points past an end
  // measure to that end.
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return distance(px, py, a.x + t * dx, a.y + t * dy);
}

bool insideArea(const MapVirtualArea& area, double x, double y) {
  const auto& v = area.vertex;
  switch (area.shape) {
    case MapVirtualAreaShape::POLYGON:
      return v.size() >= 3 && insidePolygon(v, x, y);
    case MapVirtualAreaShape::CIRCLE:
      return v.size() >= 2 && distance(x, y, v[0].x, v[0].y) <= distance(v[0].x, v[0].y, v[1].x, v[1].y);
    case MapVirtualAreaShape::LINE:
    case MapVirtualAreaShape::ARC: {
      // A zero or negative width still catches points within 0.05 of the path.
      const double half = std::max(area.width_speed, 0.1) / 2;
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (distanceToSegment(x, y, v[i - 1], v[i]) <= half) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

Point2d point(double x, double y) { return Point2d{static_cast<float>(x), static_cast<float>(y)}; }

std::vector<Point2d> sampleBezier(const std::vector<Point2d>& control, int samples) {
  std::vector<Point2d> out;
  for (int i = 1; i <= samples; ++i) {
    // With samples = 4, t takes the values 0.25, 0.5, 0.75 and 1.
    const double t = static_cast<double>(i) / samples;
    std::vector<double> xs, ys;
    for (const auto& p : control) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
    // This is De Casteljau's method: each pass interpolates neighbouring points, which leaves the
    // curve point in xs[0] and ys[0].
    for (std::size_t n = control.size(); n > 1; --n) {
      for (std::size_t k = 0; k + 1 < n; ++k) {
        xs[k] = xs[k] + t * (xs[k + 1] - xs[k]);
        ys[k] = ys[k] + t * (ys[k + 1] - ys[k]);
      }
    }
    out.push_back(point(xs[0], ys[0]));
  }
  return out;
}

}  // namespace vehicle
}  // namespace mavo_sim
