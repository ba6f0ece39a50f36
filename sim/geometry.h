#pragma once
// Plane geometry of the stand-in vehicle: headings, distances, the shapes of virtual areas and
// the curves of stored paths. Kept apart from the vehicle's state so that the shapes a map is
// judged by (is this point in a keep-out area? where does a Bezier path run?) can be checked on
// their own.

#include <vector>

#include "mavo_interface/type.h"

namespace mavo_sim {
namespace vehicle {

using mavo_interface::MapVirtualArea;
using mavo_interface::Point2d;

constexpr double kPi = 3.14159265358979323846;

// An angle folded into [-pi, pi).
double normalizeAngle(double a);

double distance(double ax, double ay, double bx, double by);

// Even-odd rule over the outline `v` (closed implicitly).
bool insidePolygon(const std::vector<Point2d>& v, double x, double y);

// From (px, py) to the nearest point of the segment a-b (to a itself when a == b).
double distanceToSegment(double px, double py, const Point2d& a, const Point2d& b);

// Whether (x, y) lies in the area: polygons by their outline, circles by the centre (first
// vertex) and a point on the rim (second), lines and arcs as bands of width `width_speed`.
bool insideArea(const MapVirtualArea& area, double x, double y);

Point2d point(double x, double y);

// Points along a Bezier curve through `control` (start and end included), start excluded.
std::vector<Point2d> sampleBezier(const std::vector<Point2d>& control, int samples);

}  // namespace vehicle
}  // namespace mavo_sim
