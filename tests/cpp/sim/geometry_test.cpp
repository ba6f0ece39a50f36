// The stand-in vehicle's geometry and route planner on their own, without a controller: the
// shapes that decide what is a keep-out area, the curves stored paths drive along, and routes
// over small maps made for each case. A fault here shows in the vehicle tests only as a goal that
// ends somewhere odd; here it shows as the case that broke.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry.h"
#include "route_planner.h"

namespace mavo_sim::vehicle {
namespace {

using mavo_interface::MapFormat;
using mavo_interface::MapVirtualAreaShape;
using mavo_interface::MapVirtualAreaType;

std::vector<Point2d> pts(std::initializer_list<std::pair<double, double>> xy) {
  std::vector<Point2d> out;
  for (const auto& [x, y] : xy) out.push_back(point(x, y));
  return out;
}

TEST(Geometry, InsidePolygon) {
  const auto square = pts({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  const auto clockwise = pts({{0, 2}, {2, 2}, {2, 0}, {0, 0}});
  // An L: the notch at the upper right is outside.
  const auto ell = pts({{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}});
  // A diamond: a ray from the test point passes exactly through its right vertex.
  const auto diamond = pts({{1, 0}, {2, 1}, {1, 2}, {0, 1}});
  struct Case {
    const char* what;
    const std::vector<Point2d>& polygon;
    double x, y;
    bool inside;
  } cases[] = {
      {"square centre", square, 1, 1, true},
      {"square, right of it", square, 3, 1, false},
      {"square, left of it", square, -0.5, 1, false},
      {"square, above it", square, 1, 2.5, false},
      {"clockwise square centre", clockwise, 1, 1, true},
      {"L, upright arm", ell, 0.5, 2, true},
      {"L, foot", ell, 2, 0.5, true},
      {"L, notch", ell, 2, 2, false},
      {"diamond, ray through a vertex", diamond, 0.5, 1, true},
      {"diamond, beyond that vertex", diamond, 2.5, 1, false},
      {"diamond, corner of its box", diamond, 0.2, 0.2, false},
  };
  for (const auto& c : cases) EXPECT_EQ(insidePolygon(c.polygon, c.x, c.y), c.inside) << c.what;
}

TEST(Geometry, DistanceToSegment) {
  struct Case {
    const char* what;
    double px, py;
    Point2d a, b;
    double expected;
  } cases[] = {
      {"foot inside the segment", 2, 3, point(0, 0), point(4, 0), 3},
      {"before the start: to the start", -3, 4, point(0, 0), point(4, 0), 5},
      {"past the end: to the end", 7, 4, point(0, 0), point(4, 0), 5},
      {"on the segment", 1, 1, point(0, 0), point(2, 2), 0},
      {"a segment that is a point", 4, 5, point(1, 1), point(1, 1), 5},
  };
  for (const auto& c : cases) EXPECT_NEAR(distanceToSegment(c.px, c.py, c.a, c.b), c.expected, 1e-6) << c.what;
}

TEST(Geometry, InsideArea) {
  auto area = [](MapVirtualAreaShape shape, std::vector<Point2d> v, double width = 0) {
    MapVirtualArea a;
    a.type = MapVirtualAreaType::OBSTACLE;
    a.shape = shape;
    a.width_speed = width;
    a.vertex = std::move(v);
    return a;
  };
  const auto circle = area(MapVirtualAreaShape::CIRCLE, pts({{0, 0}, {2, 0}}));  // radius 2
  const auto band = area(MapVirtualAreaShape::LINE, pts({{0, 0}, {4, 0}, {4, 4}}), 0.4);
  const auto thin = area(MapVirtualAreaShape::LINE, pts({{0, 0}, {4, 0}}));  // no width: 0.1
  const auto two_vertices = area(MapVirtualAreaShape::POLYGON, pts({{0, 0}, {4, 4}}));
  const auto no_shape = area(MapVirtualAreaShape::NONE, pts({{0, 0}, {4, 0}, {4, 4}}));
  struct Case {
    const char* what;
    const MapVirtualArea& area;
    double x, y;
    bool inside;
  } cases[] = {
      {"circle, inside", circle, 0, 1.5, true},
      {"circle, outside the rim though inside its box", circle, 1.5, 1.5, false},
      {"band, within half its width", band, 2, 0.15, true},
      {"band, beyond half its width", band, 2, 0.25, false},
      {"band, along its second leg", band, 4.15, 3, true},
      {"band, across the corner it cuts", band, 3, 1, false},
      {"band without a width keeps 0.1", thin, 2, 0.04, true},
      {"band without a width, beyond 0.05", thin, 2, 0.06, false},
      {"polygon of two vertices holds nothing", two_vertices, 2, 2, false},
      {"no shape holds nothing", no_shape, 4, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(insideArea(c.area, c.x, c.y), c.inside) << c.what;
}

TEST(Geometry, NormalizeAngleFoldsIntoHalfOpenRange) {
  struct Case {
    double in, out;
  } cases[] = {
      {0, 0},
      {kPi / 2, kPi / 2},
      {3 * kPi / 2, -kPi / 2},
      {-3 * kPi / 2, kPi / 2},
      {kPi, -kPi},  // the range is [-pi, pi): pi itself folds over
      {7 * kPi / 2, -kPi / 2},
      {-9 * kPi / 2, -kPi / 2},
  };
  for (const auto& c : cases) EXPECT_NEAR(normalizeAngle(c.in), c.out, 1e-9) << c.in;
}

TEST(Geometry, BezierSamples) {
  // Quadratic through (0,0), (1,2), (2,0): B(t) = (2t, 4t(1-t)); the start is left out, the end
  // is the last sample.
  const auto quad = sampleBezier(pts({{0, 0}, {1, 2}, {2, 0}}), 4);
  const std::vector<std::pair<double, double>> expected = {{0.5, 0.75}, {1, 1}, {1.5, 0.75}, {2, 0}};
  ASSERT_EQ(quad.size(), expected.size());
  for (std::size_t i = 0; i < quad.size(); ++i) {
    EXPECT_NEAR(quad[i].x, expected[i].first, 1e-6) << i;
    EXPECT_NEAR(quad[i].y, expected[i].second, 1e-6) << i;
  }
  // Cubic (0,0) (0,3) (3,3) (3,0): B(1/2) = (1.5, 2.25), and the curve is symmetric about x = 1.5.
  const auto cubic = sampleBezier(pts({{0, 0}, {0, 3}, {3, 3}, {3, 0}}), 8);
  ASSERT_EQ(cubic.size(), 8u);
  EXPECT_NEAR(cubic[3].x, 1.5, 1e-6);
  EXPECT_NEAR(cubic[3].y, 2.25, 1e-6);
  EXPECT_NEAR(cubic[1].x + cubic[5].x, 3.0, 1e-5);
  EXPECT_NEAR(cubic[1].y, cubic[5].y, 1e-5);
  // Two control points are a straight line, evenly sampled.
  const auto line = sampleBezier(pts({{1, 1}, {5, 3}}), 2);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_NEAR(line[0].x, 3, 1e-6);
  EXPECT_NEAR(line[0].y, 2, 1e-6);
}

// --- the route planner, on rooms of `w` x `h` metres at 0.1 m per cell, walled all round
// unless said otherwise

constexpr double kRes = 0.1;

struct Room {
  MapInfo grid;
  std::vector<MapVirtualArea> areas;

  Room(double w, double h, bool walled = true) {
    grid.resolution = kRes;
    grid.width = static_cast<std::uint32_t>(std::lround(w / kRes));
    grid.height = static_cast<std::uint32_t>(std::lround(h / kRes));
    grid.format = MapFormat::OCCUPANCY_GRID;
    grid.data.assign(std::size_t{grid.width} * grid.height, kFree);
    if (!walled) return;
    wall(0, 0, w, 2 * kRes);
    wall(0, h - 2 * kRes, w, h);
    wall(0, 0, 2 * kRes, h);
    wall(w - 2 * kRes, 0, w, h);
  }

  // Marks the cells of x0..x1, y0..y1 (metres) as wall.
  void wall(double x0, double y0, double x1, double y1) {
    for (long r = std::lround(y0 / kRes); r < std::lround(y1 / kRes); ++r) {
      for (long c = std::lround(x0 / kRes); c < std::lround(x1 / kRes); ++c) grid.data[r * grid.width + c] = kWall;
    }
  }

  void keepOut(std::vector<Point2d> outline) {
    MapVirtualArea a;
    a.type = MapVirtualAreaType::OBSTACLE;
    a.shape = MapVirtualAreaShape::POLYGON;
    a.vertex = std::move(outline);
    areas.push_back(std::move(a));
  }

  bool plan(double fx, double fy, double x, double y, std::vector<Waypoint>& out) const {
    return planRoute(grid, areas, fx, fy, x, y, out);
  }

  // Every centimetre of the route from (fx, fy) through `route` is free; returns its length.
  double checkDrivable(double fx, double fy, const std::vector<Waypoint>& route) const {
    double length = 0;
    for (const auto& p : route) {
      const double d = distance(fx, fy, p.x, p.y);
      const int steps = std::max(1, static_cast<int>(std::ceil(d / 0.01)));
      for (int i = 0; i <= steps; ++i) {
        const double x = fx + (p.x - fx) * i / steps, y = fy + (p.y - fy) * i / steps;
        EXPECT_FALSE(blockedAt(grid, areas, x, y)) << "the route runs through a blocked point (" << x << ", " << y << ")";
      }
      length += d;
      fx = p.x;
      fy = p.y;
    }
    return length;
  }
};

TEST(RoutePlanner, OpenFloorIsOneStraightDrive) {
  const Room room(6, 4);
  std::vector<Waypoint> route;
  ASSERT_TRUE(room.plan(1, 2, 5, 3, route));
  ASSERT_EQ(route.size(), 1u);
  EXPECT_EQ(route[0].x, 5);
  EXPECT_EQ(route[0].y, 3);
}

TEST(RoutePlanner, FindsItsWayAroundWhatBlocksTheStraightLine) {
  // A wall, or a keep-out area in its place, from the south wall up to y = 2.8: the way round is
  // through the 1 m gap to the north of it.
  Room walled(6, 4);
  walled.wall(2.9, 0, 3.1, 2.8);
  Room kept_out(6, 4);
  kept_out.keepOut(pts({{2.9, 0}, {3.1, 0}, {3.1, 2.8}, {2.9, 2.8}}));
  for (const Room* room : {&walled, &kept_out}) {
    std::vector<Waypoint> route;
    ASSERT_TRUE(room->plan(1, 1, 5, 1, route));
    ASSERT_GE(route.size(), 2u) << "a single drive would go straight through";
    EXPECT_EQ(route.back().x, 5);  // ends on the goal exactly, not on its cell's centre
    EXPECT_EQ(route.back().y, 1);
    const double length = room->checkDrivable(1, 1, route);
    // Up to the gap and down again: about 2 x hypot(2, 2); a wandering route is a fault too.
    EXPECT_GT(length, 5.5);
    EXPECT_LT(length, 7.0);
    for (const auto& p : route) EXPECT_TRUE(p.limit == 0 && p.path_id.empty());
  }
}

TEST(RoutePlanner, NoRouteWhereNoneCanBe) {
  Room room(6, 4);
  room.wall(3.5, 1.5, 4.5, 1.7);  // a closed box around (4, 2)
  room.wall(3.5, 2.3, 4.5, 2.5);
  room.wall(3.5, 1.5, 3.7, 2.5);
  room.wall(4.3, 1.5, 4.5, 2.5);
  room.keepOut(pts({{0.5, 2.5}, {1.5, 2.5}, {1.5, 3.5}, {0.5, 3.5}}));
  struct Case {
    const char* what;
    double x, y;
  } cases[] = {
      {"the goal is shut in", 4.0, 2.0},
      {"the goal is in a wall", 3.0, 0.1},
      {"the goal is in a keep-out area", 1.0, 3.0},
      {"the goal is beyond the map", 7.0, 2.0},
  };
  for (const auto& c : cases) {
    std::vector<Waypoint> route;
    EXPECT_FALSE(room.plan(1, 1, c.x, c.y, route)) << c.what;
    EXPECT_TRUE(route.empty()) << c.what;
  }
  // From inside the box nothing gets out either.
  std::vector<Waypoint> route;
  EXPECT_FALSE(room.plan(4.0, 2.0, 1, 1, route));
}

TEST(RoutePlanner, NeverLeavesTheMap) {
  // A map without walls at its edge (a picture, or a floor plan cut short) ends all the same: a
  // goal beyond it, such as a station left outside a map replaced by a smaller one, is nowhere
  // to drive, however free the edge cells are.
  const Room open_floor(6, 4, false);
  for (const auto& [x, y] : {std::pair{7.0, 2.0}, {3.0, -0.5}, {-1.0, -1.0}}) {
    std::vector<Waypoint> route;
    EXPECT_FALSE(open_floor.plan(1, 1, x, y, route)) << x << ", " << y;
    EXPECT_TRUE(route.empty());
  }
}

TEST(RoutePlanner, AppendsToWhatIsThere) {
  // The vehicle plans a path goal's first leg into a list that its stored paths then extend.
  const Room room(6, 4);
  std::vector<Waypoint> route{Waypoint{9, 9, 1.5, "P9"}};
  ASSERT_TRUE(room.plan(1, 2, 5, 2, route));
  ASSERT_EQ(route.size(), 2u);
  EXPECT_EQ(route[0].path_id, "P9");
  EXPECT_EQ(route[1].x, 5);
}

}  // namespace
}  // namespace mavo_sim::vehicle
