// The stand-in controller's in-memory vehicle, driven through the real client over TCP: maps
// and what is on them, navigation, background tasks, map pictures, charging, maintenance, and
// the strict reading of parameters. Most tests hold the vehicle's clock in their hand, so every
// timing they check is exact; the first one lets it run on the wall clock as the demo does.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mavo_interface/rpc.h"
#include "rpc/connector_asio.h"
#include "rpc/json_rpc_client.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

using mavo_sim::waitUntil;
using Json = nlohmann::json;

// Yaw angles in the tests are radians, so kPi / 2 faces north (+y) and -kPi / 2 faces south.
constexpr double kPi = 3.14159265358979323846;

// Uses the id as both id and name. An empty map_id is what the stations and paths added without
// one carry; the navigation test then drives on them on the map the vehicle stands on.
Header named(const std::string& id, const std::string& map_id = "") {
  Header h;
  h.id = id;
  h.name = id;
  h.map_id = map_id;
  return h;
}

// Every station built here has the type "work". The yaw is in radians, the same as Pose2d's.
StationMark stationAt(const std::string& id, double x, double y, double yaw, const std::string& map_id = "") {
  return StationMark{named(id, map_id), "work", Pose2d{x, y, yaw}};
}

// Control points are only passed for BEZIER paths in these tests; the curve from T1 to T2 gets a
// single one, and LINE paths get none.
PathStation pathBetween(const std::string& id, const std::string& from, const std::string& to, PathShape shape,
                        std::vector<Point2d> control = {}, const std::string& map_id = "") {
  PathStation p;
  p.header = named(id, map_id);
  p.shape = shape;
  p.start_station_id = from;
  p.end_station_id = to;
  p.control_points = std::move(control);
  return p;
}

// Which fields count depends on type: one station for the FREE goals, a chain from the current
// station for PATH_TO_STATION, and target_pose for FREE_TO_POSE. goal_end_rotate is always set,
// and the pose checks after a finished goal expect the target's yaw.
NavGoalType goalTo(NavType type, std::vector<std::string> stations, Pose2d pose = {}) {
  NavGoalType g;
  g.header = named("goal");
  g.type = type;
  g.stations_id = std::move(stations);
  g.target_pose = pose;
  g.goal_end_rotate = true;
  return g;
}

// The overload for a bare Header, so idsOf works on map lists and error lists as well as on
// stations, paths and areas.
const std::string& idOf(const Header& h) { return h.id; }
// Anything else is reached through its header member.
template <class T>
const std::string& idOf(const T& item) {
  return item.header.id;
}
template <class T>
std::vector<std::string> idsOf(const std::vector<T>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(idOf(item));
  return ids;
}

// Keeps the client's progress records out of the test output; failures still show.
LogHandler errorsOnly() {
  // Only levels 0 and 1 are printed, to stderr with file and line; every higher level is dropped.
  return [](int level, const char* file, int line, const std::string& message) {
    if (level <= 1) std::fprintf(stderr, "[%d] %s:%d %s\n", level, file, line, message.c_str());
  };
}

// Each test gets a new fixture and so a fresh vehicle and connection. An ASSERT in SetUp stops the
// test before its body runs.
class VehicleTest : public mavo_sim::SimFixture {
 protected:
  void SetUp() override {
    // The base setup runs first; the connect below needs its port().
    SimFixture::SetUp();
    agv.setLogHandler(errorsOnly());
    ASSERT_EQ(agv.connect("127.0.0.1", port()), 0);
    // Five seconds per request, long enough for the wall-clock navigation test's polling.
    ASSERT_EQ(agv.setRequestTimeout(5000), 0);
    ASSERT_EQ(agv.login("admin", "admin"), 0);
  }

  // The typed client every test drives. As the expectations show, its commands answer 0 on success
  // and a negative code on refusal.
  RpcClient agv{0};
};

// The vehicle's clock stands still until the test moves it.
class HeldClockTest : public VehicleTest {
 protected:
  // Replaces the fixture's clock with one that reads clock_ns_ each time it is called, so time
  // moves only when a test calls advance().
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    // The nanosecond count is loaded on every call, so a reading always reflects every advance()
    // made before it.
    o.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock_ns_.load())); };
    return o;
  }
  // Rounds to whole nanoseconds: advance(kPi / 3 + 0.5) adds 1547197551 ns. Because the store is
  // atomic, the clock lambda can read it without a lock.
  void advance(double seconds) { clock_ns_ += std::llround(seconds * 1e9); }

  // Each call is a new request, so a status read after advance() sees the moved clock.
  AsyncInterfaceResultStatus tasks() { return agv.getAsyncInterfaceResultStatus(); }

 private:
  // Starts one second past the clock's epoch and changes only through advance().
  std::atomic<std::int64_t> clock_ns_{1'000'000'000};
};

// Each coordinate must be within 1e-6. Yaw is compared as a plain number, not modulo a turn, so
// expected yaws must lie in the range the vehicle reports.
void expectPose(const Pose2d& actual, double x, double y, double yaw) {
  EXPECT_NEAR(actual.x, x, 1e-6);
  EXPECT_NEAR(actual.y, y, 1e-6);
  EXPECT_NEAR(actual.yaw, yaw, 1e-6);
}

// ---------------------------------------------------------------------------------------------
// Navigation

TEST_F(VehicleTest, NavigatesNewStationsAlongNewPathsOnTheWallClock) {
  // Two stations north of S1 (where the vehicle stands), a straight path and a curved one.
  ASSERT_EQ(agv.addStations({stationAt("T1", 1.5, 3.0, kPi / 2), stationAt("T2", 3.0, 3.5, 0.0)}), 0);
  // S1 stands at (1.5, 1.5), so L1 is 1.5 m straight north to T1. L2 bends through the single
  // control point at (1.5, 3.6).
  ASSERT_EQ(agv.generatePaths({pathBetween("L1", "S1", "T1", PathShape::LINE),
                               pathBetween("L2", "T1", "T2", PathShape::BEZIER, {{1.5f, 3.6f}})}),
            0);
  // The chain names every station in order, starting from the one the vehicle is on.
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::PATH_TO_STATION, {"S1", "T1", "T2"})), 0);
  // The goal runs as soon as setNavGoal returns; nothing further has to start it.
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::RUNNING);

  NavInfo info;
  // Polls on the wall clock until the goal leaves RUNNING, whatever state it ends in, so the
  // checks below see the final status.
  ASSERT_TRUE(waitUntil([&] {
    info = agv.getNavInfo();
    return info.status != FeedbackStatus::RUNNING;
  }));
  EXPECT_EQ(info.status, FeedbackStatus::FINISHED);
  EXPECT_EQ(info.nav_type, NavType::PATH_TO_STATION);
  EXPECT_EQ(info.goal_station.header.id, "T2");
  expectPose(agv.getAgvCurrentPose(), 3.0, 3.5, 0.0);

  const RunningInfo running = agv.getRunningInfo();
  EXPECT_EQ(running.current_speed.v, 0.0);
  // 1.5 m of straight path, then a curve longer than the 1.58 m chord between its ends.
  EXPECT_GT(running.current_dist, 1.5 + 1.58);
  // The chord runs from (1.5, 3.0) to (3.0, 3.5): sqrt(1.5² + 0.5²) ≈ 1.58 m. An upper bound of
  // 4.0 m still accepts the curve's extra length.
  EXPECT_LT(running.current_dist, 4.0);
}

TEST_F(HeldClockTest, PauseHoldsTheGoalResumeFinishesItCancelStopsIt) {
  // S1 to S2 is 3 m due east, the way the vehicle faces: one second at 3 m/s.
  EXPECT_EQ(agv.resumeAgvSpeed(), -6);
  EXPECT_EQ(agv.cancelNavigation(), -6);
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_STATION, {"S2"})), 0);
  // 0.5 s at 3 m/s is 1.5 m east of S1's x of 1.5, which gives x 3.0.
  advance(0.5);
  expectPose(agv.getAgvCurrentPose(), 3.0, 1.5, 0.0);
  EXPECT_NEAR(agv.getRunningInfo().current_speed.v, 3.0, 1e-9);

  ASSERT_EQ(agv.pauseAgvSpeed(), 0);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::PAUSED);
  EXPECT_TRUE(agv.getRunningInfo().pause);
  // While paused, five seconds of clock move nothing.
  advance(5.0);
  expectPose(agv.getAgvCurrentPose(), 3.0, 1.5, 0.0);

  ASSERT_EQ(agv.resumeAgvSpeed(), 0);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::RUNNING);
  // The remaining 1.5 m at 3 m/s takes exactly 0.5 s, so the goal is FINISHED at S2's x of 4.5.
  advance(0.5);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::FINISHED);
  expectPose(agv.getAgvCurrentPose(), 4.5, 1.5, 0.0);

  // Back to S1: half a turn on the spot (pi / 3 rad/s), then the drive; cancelled mid-drive.
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_POSE, {}, Pose2d{1.5, 1.5, 0.0})), 0);
  // The advance covers the turn in kPi / 3 seconds, plus 0.5 s of driving west at 3 m/s: 4.5 - 1.5
  // gives the x of 3.0 checked below.
  advance(kPi / 3 + 0.5);
  ASSERT_EQ(agv.cancelNavigation(), 0);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::CANCELED);
  const Pose2d stopped = agv.getAgvCurrentPose();
  EXPECT_NEAR(stopped.x, 3.0, 1e-6);
  // A cancelled goal leaves the vehicle standing: three more seconds change neither position nor
  // yaw.
  advance(3.0);
  expectPose(agv.getAgvCurrentPose(), stopped.x, stopped.y, stopped.yaw);
}

TEST_F(HeldClockTest, FreeGoalsDriveAroundWhatIsInTheWay) {
  // S1 to S4 as the crow flies crosses the shelf row (x 7 to 7.4, up to y 4.5).
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_STATION, {"S4"})), 0);
  // The route is already planned when setNavGoal returns, before any time passes. At least three
  // points means at least one bend.
  const std::vector<Point2d> route = agv.getNavInfo().current_trajectory;
  ASSERT_GE(route.size(), 3u);
  // Samples each segment at 101 evenly spaced points. The box tested is the shelf (x 7 to 7.4, y
  // up to 4.5) widened by 0.1 m on each side.
  for (std::size_t i = 1; i < route.size(); ++i) {
    for (int k = 0; k <= 100; ++k) {
      const double x = route[i - 1].x + (route[i].x - route[i - 1].x) * k / 100.0;
      const double y = route[i - 1].y + (route[i].y - route[i - 1].y) * k / 100.0;
      ASSERT_FALSE(x > 6.9 && x < 7.5 && y < 4.6) << "through the shelf at " << x << ", " << y;
    }
  }
  // Thirty seconds is more than enough for the detour at 3 m/s.
  advance(30.0);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::FINISHED);
  expectPose(agv.getAgvCurrentPose(), 9.5, 2.0, -kPi / 2);
  // S1 (1.5, 1.5) to S4 (9.5, 2.0) is sqrt(8² + 0.5²) ≈ 8.02 m. Requiring more than 8.5 m proves
  // the vehicle went around the shelf.
  EXPECT_GT(agv.getRunningInfo().current_dist, 8.5);  // the straight line is 8.02 m
}

TEST_F(HeldClockTest, GoalsThatCannotBeDrivenAreRefused) {
  // LONE exists but no path reaches it, which is what the -7 case needs.
  ASSERT_EQ(agv.addStation(stationAt("LONE", 2.0, 6.0, 0.0)), 0);
  const struct {
    const char* name;
    NavGoalType goal;
    int code;
  } cases[] = {
      {"no type", goalTo(NavType::NONE, {"S2"}), -3},
      {"unknown station", goalTo(NavType::FREE_TO_STATION, {"NOWHERE"}), -1},
      {"two stations for a free goal", goalTo(NavType::FREE_TO_STATION, {"S2", "S3"}), -3},
      {"no path joins them", goalTo(NavType::PATH_TO_STATION, {"S1", "LONE"}), -7},
      {"a pose inside the shelf", goalTo(NavType::FREE_TO_POSE, {}, Pose2d{7.2, 2.0, 0.0}), -3},
      {"a pose in the keep-out area", goalTo(NavType::FREE_TO_POSE, {}, Pose2d{10.5, 6.5, 0.0}), -3},
  };
  // Every case is tried even after one fails; the name tells them apart.
  for (const auto& c : cases) {
    EXPECT_EQ(agv.setNavGoal(c.goal), c.code) << c.name;
  }
  // No refused goal left anything behind: the status is still NONE, as if no goal had been sent.
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::NONE);
}

TEST_F(HeldClockTest, SpeedCommandMovesTheVehicleUntilItLapses) {
  // The command takes effect at once, with no goal involved.
  ASSERT_EQ(agv.setControlSpeed(Speed{1.0, 0.0}), 0);
  advance(0.5);
  // 0.5 s at 1 m/s moves the vehicle 1 m east of S1's x of 1.5.
  expectPose(agv.getAgvCurrentPose(), 2.0, 1.5, 0.0);
  // Not renewed: the command holds for one second, then the vehicle stops by itself.
  advance(2.0);
  // Only the remaining 0.5 s of the one-second hold moves it: x 2.0 + 0.5 = 2.5.
  expectPose(agv.getAgvCurrentPose(), 2.5, 1.5, 0.0);
  EXPECT_EQ(agv.getRunningInfo().current_speed.v, 0.0);

  EXPECT_EQ(agv.setControlSpeed(Speed{9.0, 0.0}), -3);  // beyond max_speed
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_STATION, {"S2"})), 0);
  EXPECT_EQ(agv.setControlSpeed(Speed{1.0, 0.0}), -5);  // the goal has the wheel
}

TEST_F(HeldClockTest, ObstaclesAndStationsAreFoundFromThePose) {
  // At S1 facing east: the shelf row starts 5.5 m ahead, S2 is 3 m away.
  EXPECT_FALSE(agv.isObstacleAhead(5.0));
  EXPECT_TRUE(agv.isObstacleAhead(6.0));
  EXPECT_EQ(agv.getNearestStation(1.0).header.id, "S1");
  ASSERT_EQ(agv.setControlSpeed(Speed{2.0, 0.0}), 0);
  // 2 m/s × 0.9 s = 1.8 m, which puts the vehicle at x 3.3. S1 is now 1.8 m behind and S2, at x
  // 4.5, is 1.2 m ahead.
  advance(0.9);  // x = 3.3: S2 is nearer now, but only a detection range past 1.2 m sees it
  // When nothing is within range, the answer is a header with error_code -1 rather than an empty
  // id.
  EXPECT_EQ(agv.getNearestStation(1.0).header.error_code, -1);
  EXPECT_EQ(agv.getNearestStation(1.5).header.id, "S2");
  // The point cloud comes from the current pose; only its size is checked.
  EXPECT_GT(agv.getLaserPointCloud().size(), 100u);
}

// ---------------------------------------------------------------------------------------------
// Maps and what is on them

TEST_F(HeldClockTest, StationsPathsAndAreasChangePerMap) {
  // The dock is not the current map: its objects are named by map_id and listed by the
  // OfTargetMap operations; the plain ones keep listing the warehouse.
  const Header dock = named("dock");
  // D1 and D2 are already on the dock, as the listing below shows.
  ASSERT_EQ(agv.addStation(stationAt("D3", 5.0, 1.0, 0.0, "dock")), 0);
  // A duplicate id on the same map gives -2 and leaves the first D3 where it was.
  EXPECT_EQ(agv.addStation(stationAt("D3", 6.0, 1.0, 0.0, "dock")), -2);
  EXPECT_EQ(agv.addStation(stationAt("D4", 50.0, 1.0, 0.0, "dock")), -3);  // off the map
  EXPECT_EQ(idsOf(agv.getAllStationsOfTargetMap(dock)), (std::vector<std::string>{"D1", "D2", "D3"}));
  // The plain listing is unaffected by additions to another map.
  EXPECT_EQ(idsOf(agv.getAllStations()), (std::vector<std::string>{"S1", "S2", "S3", "S4", "CP1"}));

  // A batch with one bad element changes nothing.
  EXPECT_EQ(agv.addStations({stationAt("D5", 3.0, 3.0, 0.0, "dock"), stationAt("D6", 4.0, 3.0, 0.0, "dock"),
                             stationAt("D5", 5.0, 3.0, 0.0, "dock")}),
            -2);
  // An unknown map_id in a batch gives -1. The valid D5 beside it is not kept either, as the count
  // of three below confirms.
  EXPECT_EQ(agv.addStations({stationAt("D5", 3.0, 3.0, 0.0, "dock"), stationAt("X", 1.0, 1.0, 0.0, "atlantis")}), -1);
  EXPECT_EQ(agv.getAllStationsOfTargetMap(dock).size(), 3u);

  ASSERT_EQ(agv.generatePath(pathBetween("R2", "D2", "D3", PathShape::LINE, {}, "dock")), 0);
  // A path to a station that does not exist gives -1.
  EXPECT_EQ(agv.generatePath(pathBetween("R3", "D2", "GHOST", PathShape::LINE, {}, "dock")), -1);
  // A station cannot go while a path still ends at it, so the path has to be deleted first.
  EXPECT_EQ(agv.deleteStation(named("D3", "dock")), -4);  // R2 still ends there
  ASSERT_EQ(agv.deletePaths({named("R2", "dock")}), 0);
  ASSERT_EQ(agv.deleteStations({named("D3", "dock")}), 0);
  // R1 was already on the dock; only R2 was removed.
  EXPECT_EQ(idsOf(agv.getAllPathsOfTargetMap(dock)), std::vector<std::string>{"R1"});

  MapVirtualArea area;
  area.header = named("V1", "dock");
  area.type = MapVirtualAreaType::SLOW_DOWN;
  area.shape = MapVirtualAreaShape::POLYGON;
  area.width_speed = 0.3;
  area.vertex = {{4.0f, 1.0f}, {6.0f, 1.0f}};
  // Two vertices give -3; the third one added next makes the same area acceptable.
  EXPECT_EQ(agv.addMapVirtualArea(area), -3);  // a polygon needs three corners
  area.vertex.push_back({5.0f, 3.0f});
  ASSERT_EQ(agv.addMapVirtualAreas({area}), 0);
  // A batch delete naming an unknown V9 gives -1 and removes nothing: V1 is still listed below.
  EXPECT_EQ(agv.deleteMapVirtualAreas({named("V1", "dock"), named("V9", "dock")}), -1);
  EXPECT_EQ(idsOf(agv.getAllMapVirtualAreaOfTargetMap(dock)), std::vector<std::string>{"V1"});
  EXPECT_EQ(idsOf(agv.getAllMapVirtualArea()), std::vector<std::string>{"A1"});

  // After the switch the plain operations address the dock.
  ASSERT_EQ(agv.switchMap(dock), 0);
  advance(1.0);
  EXPECT_EQ(agv.getCurrentMapHeader().id, "dock");
  EXPECT_EQ(idsOf(agv.getAllStations()), (std::vector<std::string>{"D1", "D2"}));
  EXPECT_EQ(idsOf(agv.getAllMapVirtualArea()), std::vector<std::string>{"V1"});
  expectPose(agv.getAgvCurrentPose(), 2.0, 2.5, 0.0);  // placed on the map's first station
}

TEST_F(HeldClockTest, WholeMapsAreStoredByTheirTaskAndDeleted) {
  MapAllInfo lab;
  // Takes the dock's grid as pixel data for a new map, then renames the grid's header to "lab".
  lab.map = agv.getGridMapFromAgv(named("dock"));
  lab.map.header = named("lab");
  lab.stations = {stationAt("K1", 1.0, 1.0, 0.0, "somewhere else"), stationAt("K2", 4.0, 2.0, 0.0)};
  lab.paths = {pathBetween("KP", "K1", "K2", PathShape::LINE)};

  MapAllInfo broken = lab;
  // The grid data must hold exactly width × height cells, or the call answers -3.
  broken.map.data.pop_back();  // one cell short of width x height
  EXPECT_EQ(agv.setGridMapAllInfo(broken, named("cmd")), -3);
  broken = lab;
  // A path to a station that is not in the bundle gives -1, the same as for single paths.
  broken.paths[0].end_station_id = "K9";
  EXPECT_EQ(agv.setGridMapAllInfo(broken, named("cmd")), -1);

  // Accepted means started: the map is written by a background task that takes 0.4 s.
  ASSERT_EQ(agv.setGridMapAllInfo(lab, named("cmd")), 0);
  EXPECT_EQ(tasks().set_grid_all_status.status, FeedbackStatus::RUNNING);
  // While one store is running, a second gives -5.
  EXPECT_EQ(agv.setGridMapAllInfo(lab, named("cmd")), -5);  // one at a time
  // Nothing from the bundle can be seen until the task finishes.
  EXPECT_EQ(agv.getAllStationsOfTargetMap(named("lab")).size(), 0u);
  advance(0.4);
  EXPECT_EQ(tasks().set_grid_all_status.status, FeedbackStatus::FINISHED);
  // The finished slot names the map that was stored.
  EXPECT_EQ(tasks().set_grid_all_status.header.id, "lab");

  const MapAllInfo stored = agv.getGridMapAllInfo(named("lab"));
  EXPECT_EQ(stored.map.data, lab.map.data);
  EXPECT_EQ(idsOf(stored.stations), (std::vector<std::string>{"K1", "K2"}));
  EXPECT_EQ(stored.stations[0].header.map_id, "lab");  // everything belongs to the map it came with
  EXPECT_EQ(idsOf(stored.paths), std::vector<std::string>{"KP"});
  // The listing includes the new map, in this order.
  EXPECT_EQ(idsOf(agv.getMapList()), (std::vector<std::string>{"dock", "lab", "warehouse", "workshop"}));

  // The map the vehicle is on cannot be deleted.
  EXPECT_EQ(agv.deleteMap(named("warehouse")), -4);  // the vehicle stands on it
  // A batch naming an unknown map gives -1 and deletes nothing; "lab" is still there for the next
  // call.
  EXPECT_EQ(agv.deleteMaps({named("lab"), named("nowhere")}), -1);
  ASSERT_EQ(agv.deleteMaps({named("lab"), named("workshop")}), 0);
  EXPECT_EQ(idsOf(agv.getMapList()), (std::vector<std::string>{"dock", "warehouse"}));
  // A deleted map is answered with error_code -1 in the map's header.
  EXPECT_EQ(agv.getGridMapAllInfo(named("lab")).map.header.error_code, -1);
}

TEST_F(HeldClockTest, BackgroundTasksRunThenFinishOrFail) {
  const struct {
    const char* name;
    std::function<int(RpcClient&)> start;
    std::function<FeedbackStatus(const AsyncInterfaceResultStatus&)> status;
    double seconds;
  } cases[] = {
      {"switchMap", [](RpcClient& c) { return c.switchMap(named("workshop")); },
       [](const AsyncInterfaceResultStatus& s) { return s.switch_map_status.status; }, 0.4},
      {"relocation", [](RpcClient& c) { return c.relocation(Pose2d{2.0, 2.0, 0.3}, named("reloc")); },
       [](const AsyncInterfaceResultStatus& s) { return s.relocation_status.status; }, 0.5},
      {"changeRunningMode", [](RpcClient& c) { return c.changeRunningMode(RunningMode::MAPPING, named("mode")); },
       [](const AsyncInterfaceResultStatus& s) { return s.change_running_mode_status.status; }, 0.3},
      {"autoAlignRailway", [](RpcClient& c) { return c.autoAlignRailway(named("align")); },
       [](const AsyncInterfaceResultStatus& s) { return s.align_railway_status.status; }, 0.8},
  };
  // The cases run in order on one vehicle, so each one starts from the state the previous one left
  // behind. Relocation happens on the workshop map, for example.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each slot reads NONE until its first command.
    EXPECT_EQ(c.status(tasks()), FeedbackStatus::NONE);
    ASSERT_EQ(c.start(agv), 0);
    EXPECT_EQ(c.status(tasks()), FeedbackStatus::RUNNING);
    // One hundredth of a second short of the task's duration, it is still running. The final 0.01
    // s reaches the duration exactly and finishes it, so the end point counts as done.
    advance(c.seconds - 0.01);
    EXPECT_EQ(c.status(tasks()), FeedbackStatus::RUNNING);
    advance(0.01);
    EXPECT_EQ(c.status(tasks()), FeedbackStatus::FINISHED);
  }
  // The effects, in order: on the workshop, relocated, mapping, squared to the rails.
  EXPECT_EQ(agv.getCurrentMapHeader().id, "workshop");
  // The relocation asked for a yaw of 0.3. Aligning to the rails afterwards left the yaw at 0.
  expectPose(agv.getAgvCurrentPose(), 2.0, 2.0, 0.0);
  EXPECT_EQ(agv.getRunningInfo().running_mode, RunningMode::MAPPING);

  // A map that does not exist fails at once and says so in its slot.
  EXPECT_EQ(agv.switchMap(named("atlantis")), -1);
  // The slot keeps the failed request's header and its error code, replacing the earlier FINISHED
  // switch.
  const auto failed = tasks().switch_map_status;
  EXPECT_EQ(failed.status, FeedbackStatus::FAILED);
  EXPECT_EQ(failed.header.id, "atlantis");
  EXPECT_EQ(failed.header.error_code, -1);
  // The failure leaves the vehicle on the map it was on.
  EXPECT_EQ(agv.getCurrentMapHeader().id, "workshop");
}

// ---------------------------------------------------------------------------------------------
// Map pictures, checked with a decoder of our own

std::string fromBase64(const std::vector<std::int8_t>& text) {
  // The standard base64 alphabet, with + and / as the last two characters.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const auto c : text) {
    // Padding ends the data; any bits left over are dropped.
    if (c == '=') break;
    const auto v = kAlphabet.find(static_cast<char>(c));
    // Any character outside the alphabet, line breaks included, gives an empty string. readPng
    // then rejects that as having no signature.
    if (v == std::string::npos) return "";
    // Only the low count + 8 bits ever matter, so older bits shifted out of the 32-bit word are
    // harmless.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    // A byte comes out whenever eight bits are waiting. For "TW", the values 19 and 22 make 12
    // bits; after the second character, count goes from 12 to 4 and (bits >> 4) & 0xFF gives 77,
    // 'M'.
    if ((count += 6) >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::uint32_t big32(const std::string& s, std::size_t at) {
  // A big-endian 32-bit read of the four bytes starting at `at`. The caller must make sure those
  // four bytes exist.
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// The CRC-32 that PNG chunks carry, computed one bit at a time rather than from a table.
std::uint32_t bitwiseCrc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= std::uint8_t(byte);
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only on a set bit, with no branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// One byte per pixel. pixels holds height rows of width bytes each.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row by row from the top
  // No bounds checks: keeping x < width and y < height is the caller's job.
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Reads the PNGs the controller writes: every chunk's CRC checked, 8-bit grey, the IDAT data one
// zlib stream, each row's filter undone.
::testing::AssertionResult readPng(const std::string& png, GreyImage& image) {
  // The eight-byte signature must lead the data. Anything else, including the empty string from a
  // failed base64 decode, is rejected here.
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return ::testing::AssertionFailure() << "no PNG signature";
  std::string idat;
  // Each chunk is 4 length bytes, 4 type bytes, the data and a 4-byte CRC, so 12 bytes are the
  // least a chunk can take.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t n = big32(png, at);
    const std::string type = png.substr(at + 4, 4);
    const std::string data = png.substr(at + 8, n);
    // The CRC covers the type and the data but not the length.
    if (bitwiseCrc(type + data) != big32(png, at + 8 + n)) return ::testing::AssertionFailure() << type << " CRC";
    if (type == "IHDR") {
      image.width = big32(data, 0);
      image.height = big32(data, 4);
      // IHDR's data bytes 8 and 9 are the bit depth and colour type. Only 8 and 0, 8-bit grey, are
      // accepted.
      if (data.substr(8, 2) != std::string("\x08\x00", 2)) return ::testing::AssertionFailure() << "not 8-bit grey";
    }
    // IDAT chunks are joined, because a PNG may split its one zlib stream across several of them.
    if (type == "IDAT") idat += data;
    at += 12 + n;
  }
  // For 8-bit grey, each row is one filter byte followed by one byte per pixel: a 64-pixel row is
  // 65 bytes.
  const std::size_t stride = std::size_t{image.width} + 1;  // the filter byte, then the pixels
  // For a 64 × 48 image, 48 × 65 = 3120 bytes are expected and the buffer holds 3121. A stream
  // that fills it is too long, and a still longer one makes uncompress fail.
  std::string raw(std::size_t{image.height} * stride + 1, '\0');  // one byte more: a longer stream shows
  uLongf size = raw.size();
  // The stream must both decode cleanly and produce exactly height × stride bytes.
  if (uncompress(reinterpret_cast<Bytef*>(&raw[0]), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
          Z_OK ||
      size != raw.size() - 1) {
    return ::testing::AssertionFailure() << "IDAT is not a zlib stream of the image's size";
  }
  image.pixels.assign(std::size_t{image.height} * image.width, 0);
  for (std::uint32_t row = 0; row < image.height; ++row) {
    // `in` points at this row's filter byte; the filtered pixels follow it.
    const auto* in = reinterpret_cast<const std::uint8_t*>(raw.data()) + row * stride;
    std::uint8_t* out = image.pixels.data() + std::size_t{row} * image.width;
    // The row above is read from the already reconstructed output, not the raw data, because each
    // filter predicts from decoded values. The first row has no row above.
    const std::uint8_t* up = row > 0 ? out - image.width : nullptr;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // a is the pixel to the left, b the one above and c the one above-left. Each is 0 outside
      // the image, as the PNG filters require.
      const int a = x > 0 ? out[x - 1] : 0, b = up ? up[x] : 0, c = up && x > 0 ? up[x - 1] : 0;
      int predicted = 0;
      switch (in[0]) {
        case 0: break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        // The sum fits in an int, so the halving floors as PNG's average filter needs: a 255 and b
        // 0 predict 127.
        case 3: predicted = (a + b) / 2; break;
        case 4: {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          // Paeth picks whichever of a, b and c is nearest to a + b - c. Ties go to a, then b.
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        // Any filter type above 4 fails and names the row it was found on.
        default: return ::testing::AssertionFailure() << "row " << row << ": filter type " << int(in[0]);
      }
      // The addition wraps modulo 256 through the cast: a stored 250 with a prediction of 10
      // decodes to 4.
      out[x] = static_cast<std::uint8_t>(in[1 + x] + predicted);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(HeldClockTest, MapsAreRoomsWithWallsInCellsAndPictures) {
  const MapInfo grid = agv.getGridMapFromAgv(named("warehouse"));
  ASSERT_EQ(grid.format, MapFormat::OCCUPANCY_GRID);
  // The grid holds one value per cell, row by row.
  ASSERT_EQ(grid.data.size(), std::size_t{grid.width} * grid.height);
  // Row 0 is at y = 0, so the grid's rows run northward. Indices are truncated and not
  // bounds-checked.
  auto cell = [&](double x, double y) {
    return grid.data[std::size_t(y / grid.resolution) * grid.width + std::size_t(x / grid.resolution)];
  };
  // In the grid, walls read 100 and free floor reads 0.
  EXPECT_EQ(cell(0.05, 4.0), 100);  // the west wall
  EXPECT_EQ(cell(1.5, 1.5), 0);     // where S1 stands
  EXPECT_EQ(cell(7.2, 2.0), 100);   // the shelf row

  const MapInfo full = agv.getBase64PngMapFromAgv(named("warehouse"));
  EXPECT_EQ(full.format, MapFormat::BASE64_PNG);
  GreyImage picture;
  // The picture must decode completely before any pixel is checked.
  ASSERT_TRUE(readPng(fromBase64(full.data), picture));
  EXPECT_EQ(picture.width, grid.width);
  EXPECT_EQ(picture.height, grid.height);
  // Compressed: walls and floor are long runs of one grey.
  EXPECT_LT(fromBase64(full.data).size(), std::size_t{grid.width} * grid.height / 4);
  // In the picture, floor is 254 and wall is 0, and the first row is the map's north edge, the
  // reverse of the grid's row order.
  EXPECT_EQ(picture.at(5, 40), 254);   // floor west of S1 (picture row 40 is 4 m north)
  EXPECT_EQ(picture.at(0, 40), 0);     // the west wall

  // The preview is scaled to the size asked for, here 64 × 48 pixels. MapInfo reports the same
  // width.
  const MapInfo preview = agv.previewPngMapFromAgv(named("warehouse"), 64, 48);
  GreyImage small;
  ASSERT_TRUE(readPng(fromBase64(preview.data), small));
  EXPECT_EQ(small.width, 64u);
  EXPECT_EQ(small.height, 48u);
  EXPECT_EQ(preview.width, 64u);
  EXPECT_EQ(small.at(0, 0), 0);      // the north-west corner is wall
  EXPECT_EQ(small.at(8, 40), 254);   // near S1, free floor (the image's first row is north)
  // The preview's slot reports FINISHED as soon as the call returns.
  EXPECT_EQ(tasks().preview_png_map_status.status, FeedbackStatus::FINISHED);

  // A negative width gives -3 in the returned header.
  EXPECT_EQ(agv.previewPngMapFromAgv(named("warehouse"), -1, 48).header.error_code, -3);
  EXPECT_EQ(agv.previewPngMapFromAgv(named("atlantis"), 64, 48).header.error_code, -1);
  // The slot holds the latest preview, so the failed request on the unknown map replaces the
  // FINISHED above.
  EXPECT_EQ(tasks().preview_png_map_status.status, FeedbackStatus::FAILED);

  // A PNG map sent back comes back byte for byte; one that is not a PNG is refused.
  MapInfo sent = preview;
  sent.header = named("snapshot");
  ASSERT_EQ(agv.sendBase64PngMapToAgv(sent), 0);
  // Storing runs as a 0.4 s background task.
  advance(0.4);
  EXPECT_EQ(agv.getBase64PngMapFromAgv(named("snapshot")).data, preview.data);
  // Four bytes that are not base64 of a PNG give -3.
  sent.data = {'n', 'o', 'p', 'e'};
  EXPECT_EQ(agv.sendBase64PngMapToAgv(sent), -3);
}

// ---------------------------------------------------------------------------------------------
// Charging, parameters, maintenance

TEST_F(HeldClockTest, ChargingDrivesToTheBoardChargesAndLeaves) {
  // S2 exists but is not a charging station, which gives -3; a station that does not exist gives
  // -1.
  EXPECT_EQ(agv.forcedAgvToChargingBoard(named("c"), "S2"), -3);  // not a charging station
  EXPECT_EQ(agv.forcedAgvToChargingBoard(named("c"), "CP9"), -1);
  EXPECT_EQ(agv.forcedAgvLeaveChargingBoard(named("c"), "S1"), -6);  // not on the board
  // The capacity before charging, compared after ten seconds on the board.
  const double battery = agv.getAgvDetails().surplus_capacity;

  // Reaching the board runs as a navigation goal, marked FORCE_TO_BOARD in NavInfo.
  ASSERT_EQ(agv.forcedAgvToChargingBoard(named("c"), "CP1"), 0);
  EXPECT_EQ(agv.getNavInfo().auto_charging_type, AutoChargingType::FORCE_TO_BOARD);
  // Ten seconds is enough for the drive to CP1 plus time on the board.
  advance(10.0);
  EXPECT_EQ(agv.getNavInfo().status, FeedbackStatus::FINISHED);
  RunningInfo info = agv.getRunningInfo();
  EXPECT_EQ(info.running_mode, RunningMode::CHARGING);
  // battery_status reads 1 while charging, with a positive current.
  EXPECT_EQ(info.battery_status, 1);
  EXPECT_GT(info.battery_current, 0.0);
  // Ten seconds on the board must add more than 5 to surplus_capacity.
  EXPECT_GT(agv.getAgvDetails().surplus_capacity, battery + 5);
  // While on the board, a new goal gives -6.
  EXPECT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_STATION, {"S2"})), -6);

  ASSERT_EQ(agv.setLeaveBoardTargetStation(named("S3")), 0);
  EXPECT_EQ(agv.getLeaveBoardTargetStation().id, "S3");
  // An empty station id means the target stored by setLeaveBoardTargetStation is used.
  ASSERT_EQ(agv.forcedAgvLeaveChargingBoard(named("c"), ""), 0);  // to the station set above
  // Leaving switches the mode back to NAVIGATE before any time passes.
  EXPECT_EQ(agv.getRunningInfo().running_mode, RunningMode::NAVIGATE);
  advance(10.0);
  EXPECT_EQ(agv.getNavInfo().goal_station.header.id, "S3");
  // The leave goal ends on S3's pose, yaw included.
  expectPose(agv.getAgvCurrentPose(), 4.5, 4.0, kPi / 2);
}

TEST_F(HeldClockTest, ParameterFileIsCheckedStoredLoadedAndReset) {
  const std::string defaults = agv.getAgvControllerParametersFile();
  // The file is plain text of "key = value" lines; the default text sets max_speed to 3.0.
  EXPECT_NE(defaults.find("max_speed = 3.0"), std::string::npos);

  // A line without "=" makes the whole file -3, and the stored text stays exactly as it was.
  EXPECT_EQ(agv.setAgvControllerParametersFile("max_speed 2"), -3);  // not "key = value"
  EXPECT_EQ(agv.getAgvControllerParametersFile(), defaults);

  // Section lines such as "[motion]" are accepted.
  ASSERT_EQ(agv.setAgvControllerParametersFile("[motion]\nmax_speed = 1.5\n"), 0);
  EXPECT_EQ(agv.getAgvDetails().max_speed, 3.0f);  // stored, not loaded yet
  // Only a refresh makes the stored file take effect.
  ASSERT_EQ(agv.refreshAgvControllerParametersFile(), 0);
  EXPECT_EQ(agv.getAgvDetails().max_speed, 1.5f);
  // The vehicle drives at the loaded limit: S1 to S2 now takes two seconds.
  ASSERT_EQ(agv.setNavGoal(goalTo(NavType::FREE_TO_STATION, {"S2"})), 0);
  // At 1.5 m/s, one second covers 1.5 m, half the 3 m to S2: x goes from 1.5 to 3.0.
  advance(1.0);
  EXPECT_NEAR(agv.getAgvCurrentPose().x, 3.0, 1e-6);

  // Storing only checks the syntax; a negative speed is caught when the file is loaded.
  ASSERT_EQ(agv.setAgvControllerParametersFile("[motion]\nmax_speed = -2\n"), 0);  // parses...
  EXPECT_EQ(agv.refreshAgvControllerParametersFile(), -3);                       // ...but cannot load
  // A load that fails keeps the last loaded value, 1.5.
  EXPECT_EQ(agv.getAgvDetails().max_speed, 1.5f);

  // Reset restores both the stored text and the loaded values at once, with no refresh needed.
  ASSERT_EQ(agv.resetAgvControllerParametersFile(), 0);
  EXPECT_EQ(agv.getAgvControllerParametersFile(), defaults);
  EXPECT_EQ(agv.getAgvDetails().max_speed, 3.0f);
}

TEST_F(HeldClockTest, SoftwareAndFirmwareChangeTheVehicle) {
  EXPECT_EQ(agv.getSoftwareVersionList(), (std::vector<std::string>{"2.4.3", "2.5.0"}));
  // A ".zip" path gives -3, while a ".pkg" path whose name carries a version is accepted and adds
  // that version.
  EXPECT_EQ(agv.updateSoftware("/data/upgrade/controller.zip"), -3);
  ASSERT_EQ(agv.updateSoftware("/data/upgrade/controller-2.6.1.pkg"), 0);
  // Installing the same version again gives -2.
  EXPECT_EQ(agv.updateSoftware("/data/upgrade/controller-2.6.1.pkg"), -2);
  EXPECT_EQ(agv.switchSoftwareVersion("9.9.9"), -1);
  ASSERT_EQ(agv.switchSoftwareVersion("2.6.1"), 0);
  EXPECT_EQ(agv.getAgvDetails().version, "2.6.1");
  // The running version cannot be uninstalled.
  EXPECT_EQ(agv.uninstallSoftware("2.6.1"), -4);  // running
  ASSERT_EQ(agv.uninstallSoftware("2.4.3"), 0);
  // The list keeps this order after the install and the uninstall.
  EXPECT_EQ(agv.getSoftwareVersionList(), (std::vector<std::string>{"2.5.0", "2.6.1"}));

  FirmwareUpdateParam firmware;
  firmware.firmware_file_path = "/data/firmware/drives.bin";
  // With the update modes left at their defaults, the call has nothing to do and gives -3.
  EXPECT_EQ(agv.updateFirmware(firmware), -3);  // nothing to update
  firmware.left_motor = FirmwareUpdateMode::UPDATE;
  firmware.right_motor = FirmwareUpdateMode::FORCED_UPDATE;
  firmware.master_board = FirmwareUpdateMode::NOT_UPDATE;
  const AgvDetails before = agv.getAgvDetails();
  ASSERT_EQ(agv.updateFirmware(firmware), 0);
  // While an update is running, a second one gives -5.
  EXPECT_EQ(agv.updateFirmware(firmware), -5);
  // Two parts are updated and the master board is skipped. At 1.5 s the first part is done and the
  // second is halfway, so 1.5 / 2 = 75%.
  advance(1.5);  // two parts of one second each
  FirmwareUpdateProcessInfo progress = agv.getUpdateFirmwareProcess();
  EXPECT_EQ(progress.update_progress, 75.0);
  EXPECT_EQ(progress.update_info, "updating right motor firmware");
  advance(0.5);
  progress = agv.getUpdateFirmwareProcess();
  // At 2.0 s both parts are done.
  EXPECT_EQ(progress.update_progress, 100.0);
  const AgvDetails after = agv.getAgvDetails();
  // Both UPDATE and FORCED_UPDATE raise a part's version by one; NOT_UPDATE leaves it as it was.
  EXPECT_EQ(after.left_motor_firmware_version, before.left_motor_firmware_version + 1);
  EXPECT_EQ(after.right_motor_firmware_version, before.right_motor_firmware_version + 1);
  EXPECT_EQ(after.master_board_firmware_version, before.master_board_firmware_version);
}

TEST_F(HeldClockTest, CalibrationCollectsThenRunsToFinished) {
  const CalibrationType kind = CalibrationType::LASER_ODOM;
  // Calibrating with no collected data gives -6.
  EXPECT_EQ(agv.startCalibration(kind, named("cal")), -6);  // no data yet
  ASSERT_EQ(agv.startCollectCalibrationData(kind, named("cal")), 0);
  advance(1.0);
  CalibrationProcessInfo info = agv.getCalibrationProcessInfo(kind);
  EXPECT_EQ(info.status, FeedbackStatus::RUNNING);
  // One second of collecting gave ten samples.
  EXPECT_EQ(info.collected_data_count, 10u);
  EXPECT_EQ(agv.startCalibration(kind, named("cal")), -6);  // ten samples are too few
  advance(2.0);
  // After two more seconds there are 30 samples, enough to start.
  ASSERT_EQ(agv.startCalibration(kind, named("cal")), 0);
  advance(1.5);
  info = agv.getCalibrationProcessInfo(kind);
  EXPECT_EQ(info.status, FeedbackStatus::FINISHED);
  // Still 30 after the calibration ran for 1.5 s, so collecting stopped when the calibration
  // started.
  EXPECT_EQ(info.collected_data_count, 30u);
  // The NONE type gives -3.
  EXPECT_EQ(agv.startCollectCalibrationData(CalibrationType::NONE, named("cal")), -3);
}

TEST_F(HeldClockTest, ScriptStatusFollowsItsCommands) {
  const struct {
    const char* name;
    std::function<int(RpcClient&)> command;
    int code;
    ScriptRuntimeState after;
  } steps[] = {
      {"pause a stopped script", [](RpcClient& c) { return c.scriptPaused(); }, -6, ScriptRuntimeState::STOPPED},
      {"set running", [](RpcClient& c) { return c.setScriptStatus(ScriptRuntimeState::RUNNING); }, 0,
       ScriptRuntimeState::RUNNING},
      {"pause", [](RpcClient& c) { return c.scriptPaused(); }, 0, ScriptRuntimeState::PAUSED},
      {"pause again", [](RpcClient& c) { return c.scriptPaused(); }, -6, ScriptRuntimeState::PAUSED},
      {"resume", [](RpcClient& c) { return c.scriptResume(); }, 0, ScriptRuntimeState::RUNNING},
      {"stop", [](RpcClient& c) { return c.scriptStop(); }, 0, ScriptRuntimeState::STOPPED},
      {"resume a stopped script", [](RpcClient& c) { return c.scriptResume(); }, -6, ScriptRuntimeState::STOPPED},
  };
  // Each step starts from the state the step before it left, so the table only works in this
  // order. A refused command, -6, leaves the state unchanged.
  for (const auto& step : steps) {
    EXPECT_EQ(step.command(agv), step.code) << step.name;
    EXPECT_EQ(agv.getScriptStatus(), step.after) << step.name;
  }
}

TEST_F(HeldClockTest, ActiveErrorsAreDecodedAndARestartClearsThem) {
  std::vector<Header> errors = agv.getCurrentErrorCodes();
  // The vehicle starts with exactly one active error.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].error_code, 5001);
  // The decoder's text for a code is the same as the name in the active error's header.
  EXPECT_EQ(agv.errorCodeDecoder(5001), errors[0].name);
  // An unknown code is not an error; the decoder answers with text that names the code.
  EXPECT_EQ(agv.errorCodeDecoder(424242), "unknown error code 424242");
  EXPECT_TRUE(agv.getRunningInfo().fault_alarm);
  // A restart clears both the list of errors and the fault_alarm flag.
  ASSERT_EQ(agv.restartAgv(), 0);
  EXPECT_TRUE(agv.getCurrentErrorCodes().empty());
  EXPECT_FALSE(agv.getRunningInfo().fault_alarm);
}

TEST_F(HeldClockTest, NetworkIdentityAndClockCommands) {
  // A network name that is not known gives -1.
  EXPECT_EQ(agv.connectWifi("cafe", "longenough"), -1);
  // A five-character password gives -3 and a ten-character one is accepted, both for Wi-Fi and for
  // the hotspot.
  EXPECT_EQ(agv.connectWifi("depot-ap", "short"), -3);
  ASSERT_EQ(agv.connectWifi("depot-ap", "longenough"), 0);
  EXPECT_EQ(agv.enableHotspot("short"), -3);
  ASSERT_EQ(agv.enableHotspot("hotspot-pass"), 0);
  std::vector<std::string> devices;
  for (const auto& entry : agv.getIpAddressList()) devices.push_back(entry.device);
  EXPECT_EQ(devices, (std::vector<std::string>{"eth0", "wlan0", "wlan1"}));

  // The second argument must parse as an IP address; "::1" shows IPv6 is accepted too.
  EXPECT_EQ(agv.setPriority("panel", "not-an-address"), -3);
  ASSERT_EQ(agv.setPriority("panel", "127.0.0.1"), 0);
  // Priority is held until it is released. Another holder gets -6 until then.
  EXPECT_EQ(agv.setPriority("fleet", "::1"), -6);  // held by the panel
  ASSERT_EQ(agv.releasePriority(), 0);
  EXPECT_EQ(agv.setPriority("fleet", "::1"), 0);

  // An empty name gives -3.
  EXPECT_EQ(agv.setAgvName(""), -3);
  ASSERT_EQ(agv.setAgvName("forklift-7"), 0);
  EXPECT_EQ(agv.getAgvDetails().name, "forklift-7");
  // A rename is recorded in the vehicle's log text.
  EXPECT_NE(agv.getAgvLogMessage().find("vehicle renamed to forklift-7"), std::string::npos);

  // Text that is not in "YYYY-MM-DD hh:mm:ss" form gives -3.
  EXPECT_EQ(agv.setSystemClock("yesterday"), -3);
  ASSERT_EQ(agv.setSystemClock("2025-01-02 03:04:05"), 0);
  advance(2.5);
  // The set time is read as UTC seconds, 1735787045. After that the stamp follows the held clock,
  // so the 2.5 s advance adds 2500000000 ns to those seconds times 1e9.
  EXPECT_EQ(agv.getRunningInfo().header.stamp, 1735787045LL * 1000000000LL + 2500000000LL);
}

// ---------------------------------------------------------------------------------------------
// Strict parameters

TEST_F(VehicleTest, ParametersOfTheWrongShapeAreInvalidParams) {
  // Sent below the typed API, which cannot make these mistakes, through the client's own
  // JSON-RPC layer, so the controller's -32602 is seen arriving as the library's -11.
  auto connector = makeConnectorAsio();
  // A second connection of its own, set up like the fixture's client, so raw JSON can be sent.
  connector->setLogHandler(errorsOnly());
  ASSERT_EQ(connector->connect("127.0.0.1", port()), 0);
  connector->setRequestTimeout(5000);
  ASSERT_EQ(connector->login("admin", "admin"), 0);
  // Requests go out as JSON-RPC with version::v2.
  JsonRpcClient rpc(*connector, version::v2);

  // Converts the Header to its JSON form, so the cases are built from the same shape the typed API
  // sends.
  const Json header = named("S9");
  // A pose with no yaw, so the station fails on a missing field inside a nested object.
  const Json pose_without_yaw = {{"header", header}, {"type", "work"}, {"pose", {{"x", 1.0}, {"y", 1.0}}}};
  const struct {
    const char* method;
    Json params;
  } cases[] = {
      {"addStation", Json::object()},
      {"addStation", {{"station", 5}}},
      {"addStation", {{"station", pose_without_yaw}}},
      {"deleteMaps", {{"map_headers", header}}},
      {"connectWifi", {{"ssid", "depot-ap"}}},
      {"isObstacleAhead", {{"detect_distance", "far"}}},
      {"isObstacleAhead", {{"detect_distance", true}}},
      {"previewPngMapFromAgv", {{"map_header", header}, {"image_width_px", 64.5}, {"image_height_px", 48}}},
      {"changeRunningMode", {{"running_mode", "FLYING"}, {"command_header", header}}},
      {"setScriptStatus", {{"status", 1}}},
      {"errorCodeDecoder", {{"error_code", 5000000000LL}}},
  };
  // Gives 0 when the call returns normally. A request that the controller wrongly accepted
  // therefore fails the -11 expectation instead of passing silently.
  auto codeOf = [](const std::function<void()>& call) {
    try {
      call();
    } catch (const MavoException& e) {
      return e.code();
    }
    return 0;
  };
  for (const auto& c : cases) {
    // Every method is addressed with the "MavoInterface." prefix.
    const std::string method = std::string("MavoInterface.") + c.method;
    EXPECT_EQ(codeOf([&] { rpc.CallMethodNamed<Json>("bad", method, c.params); }), -11)
        << method << " " << c.params.dump();
  }
  // A well-typed value that the result has no other way to refuse, and an unknown method.
  EXPECT_EQ(codeOf([&] { agv.isObstacleAhead(-1.0); }), -11);
  // An unknown method gives -10, not -11.
  EXPECT_EQ(codeOf([&] { rpc.CallMethodNamed<Json>("bad", "MavoInterface.flyAway", Json::object()); }), -10);
}

}  // namespace
}  // namespace mavo_interface
