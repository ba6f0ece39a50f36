#pragma once
// What the vehicle's files share: the codes its operations answer, its timings, the maps it
// keeps, the segments a route is made of, the background tasks that report through
// getAsyncInterfaceResultStatus, the strict reading of parameters, and the state itself with
// every operation as a member. Private to the vehicle (vehicle.cpp, vehicle_motion.cpp,
// vehicle_ops_*.cpp, seed_maps.cpp); vehicle.h is its public face.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "geometry.h"
#include "mavo_interface/type.h"
#include "route_planner.h"
#include "vehicle.h"

namespace mavo_sim {
// Named, not anonymous: the pieces below are shared by several files of the vehicle.
namespace vehicle {

using namespace mavo_interface;
using Json = nlohmann::json;

constexpr int kOk = 0;
constexpr int kUnknown = -1;
constexpr int kDuplicate = -2;
constexpr int kInvalid = -3;
constexpr int kInUse = -4;
constexpr int kBusy = -5;
constexpr int kNotNow = -6;
constexpr int kNoPath = -7;

constexpr double kInf = std::numeric_limits<double>::infinity();
// Below this a segment of motion counts as done; keeps rounding from leaving slivers of time.
constexpr double kTimeEpsilon = 1e-9;
// Closer than this, the vehicle is at a station already and needs no leg to reach it.
constexpr double kAtStation = 0.02;

constexpr double kMapTaskSeconds = 0.4;
constexpr double kRelocationSeconds = 0.5;
constexpr double kModeChangeSeconds = 0.3;
constexpr double kAlignSeconds = 0.8;
constexpr double kFirmwarePartSeconds = 1.0;
constexpr double kCalibrationSeconds = 1.5;
constexpr double kCalibrationSamplesPerSecond = 10.0;
constexpr std::uint32_t kCalibrationMinSamples = 20;
// A manual speed command holds this long unless renewed: a client that dies mid-drive must not
// leave the vehicle running.
constexpr double kManualHoldSeconds = 1.0;
constexpr double kChargePercentPerSecond = 2.0;
constexpr double kDrainMovingPercentPerSecond = 0.02;
constexpr double kDrainIdlePercentPerSecond = 0.002;
constexpr double kLaserRange = 10.0;
constexpr int kPreviewMaxPx = 4096;
constexpr std::size_t kLogLines = 500;
constexpr double kRunningTimeBeforeStart = 1843200.0;  // the odometer of a vehicle in service
constexpr double kDistanceBeforeStart = 48211.5;

// The parameter file of a fresh vehicle, and of one whose file is reset.
extern const char* const kDefaultParameters;

// Raised by the vehicle itself; their texts are in the controller's error table.
constexpr int kLowBatteryError = 1001;
constexpr int kDirtyLaserError = 5001;

// ---------------------------------------------------------------------------------------------
// Parameters, read strictly

[[noreturn]] void invalidParams(const std::string& why);
const Json& member(const Json& params, const char* key);
[[noreturn]] void wrongType(const char* key, const char* wanted, const Json& value);

template <class T>
T param(const Json& params, const char* key) {
  const Json& value = member(params, key);
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) wrongType(key, "a string", value);
    return value.get<std::string>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (!value.is_number()) wrongType(key, "a number", value);
    return value.get<double>();
  } else if constexpr (std::is_same_v<T, int>) {
    if (!value.is_number_integer()) wrongType(key, "an integer", value);
    // A parser keeps every non-negative integer as unsigned; compare before converting.
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())
                          : value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<int>::max();
    if (!fits) invalidParams(std::string("\"") + key + "\" is out of range");
    return value.get<int>();
  } else if constexpr (std::is_enum_v<T>) {
    // The enumeration reader never fails (unknown text reads as the fallback); a controller
    // must not act on a mode or kind it did not understand, so the text has to be in the table.
    if (!value.is_string()) wrongType(key, "an enumeration string", value);
    const T result = value.get<T>();
    if (Json(result) != value) invalidParams(std::string("\"") + key + "\" has no value " + value.dump());
    return result;
  } else {
    try {
      return value.get<T>();
    } catch (const Json::exception& e) {
      invalidParams(std::string("\"") + key + "\": " + e.what());
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Maps

struct StoredMap {
  MapInfo grid;            // OCCUPANCY_GRID: -1 unexplored, 0 free .. 100 occupied; row 0 at the bottom
  std::string png_base64;  // a map that arrived as a PNG is served back exactly as it came
  bool has_board = false;  // the charging board, for charging-point stations
  Pose2d board;
  std::vector<StationMark> stations;
  std::vector<PathStation> paths;
  std::vector<MapVirtualArea> areas;
};

Header objectHeader(const std::string& id, const std::string& name, const std::string& map_id, std::int64_t stamp);

// The maps a fresh vehicle holds (vehicle.h says what is on them).
std::map<std::string, StoredMap> seedMaps();

// ---------------------------------------------------------------------------------------------
// Motion: a route is a list of turns on the spot and straight drives.

struct Segment {
  bool turn = false;
  Pose2d from;
  Pose2d to;
  double rate = 0;      // rad/s (signed) for a turn, m/s for a drive
  double duration = 0;  // seconds
  double done = 0;
  std::string path_id;  // the stored path this drive belongs to, if any

  Pose2d at(double t) const {
    const double f = duration > 0 ? std::clamp(t / duration, 0.0, 1.0) : 1.0;
    if (turn) return Pose2d{from.x, from.y, normalizeAngle(from.yaw + rate * t)};
    return Pose2d{from.x + f * (to.x - from.x), from.y + f * (to.y - from.y), from.yaw};
  }
};

// Background tasks that report in AsyncInterfaceResultStatus, one slot each.
enum Slot {
  kSaveMap,
  kSwitchMap,
  kChangeMode,
  kRelocation,
  kGetGridMap,
  kSendGridMap,
  kGetPngMap,
  kSendPngMap,
  kSetPngAll,
  kGetPngAll,
  kSetGridAll,
  kGetGridAll,
  kPreviewPng,
  kAlignRailway,
  kSlotCount,
};

struct Task {
  Header header;
  FeedbackStatus status = FeedbackStatus::NONE;
  double finish = 0;
  std::function<int()> effect;  // runs when the task finishes; a nonzero code fails it
};

}  // namespace vehicle

// The vehicle's files speak of these pieces by their short names.
using namespace vehicle;

struct Vehicle::State {
  explicit State(VehicleOptions o);

  std::mutex mutex;
  const VehicleOptions options;
  const std::chrono::steady_clock::time_point start;
  double now = 0;           // simulated seconds since start
  std::int64_t epoch_ns;    // the controller clock at now == 0

  // Identity and limits
  AgvDetails details;
  double max_speed = 3.0;
  double max_angular = 3.0;
  double low_battery_percent = 20;
  double full_battery_percent = 95;
  std::string parameters_file;

  // Maps
  std::map<std::string, StoredMap> maps;
  std::string current_map;

  // Motion
  Pose2d pose;
  Speed speed;
  double total_dist = kDistanceBeforeStart;
  double current_dist = 0;
  double run_start = 0;
  std::int8_t location_score = 100;
  RunningMode mode = RunningMode::NAVIGATE;
  bool paused = false;
  Speed manual;
  double manual_until = -1;

  // Navigation
  NavStatus nav_status = FeedbackStatus::NONE;
  NavType nav_type = NavType::NONE;
  AutoChargingType charging_kind = AutoChargingType::NONE;
  Header nav_header;
  StationMark goal_station;
  std::deque<Segment> route;
  bool dock_on_arrival = false;

  // Charging
  double battery = 76.0;  // percent
  bool on_board = false;
  Header leave_target;    // error_code -1 until set

  std::array<Task, kSlotCount> tasks;

  // Maintenance
  std::deque<std::string> log;
  std::vector<std::string> versions{"2.4.3", "2.5.0"};
  struct {
    bool ran = false;
    double begin = 0;
    std::vector<std::string> parts;
    std::vector<std::int32_t*> targets;
    bool applied = true;
  } firmware;
  struct {
    CalibrationStatus status = FeedbackStatus::NONE;
    Header header;
    bool collecting = false;
    double collect_begin = 0;
    std::uint32_t collected = 0;
    double finish = 0;
  } calibration;
  std::map<int, std::int64_t> latched_errors;  // code -> stamp when raised
  ScriptRuntimeState script = ScriptRuntimeState::STOPPED;
  std::string wifi;
  bool hotspot = false;
  std::string priority_name;
  std::string priority_ip;

  // --- time
  std::int64_t stamp() const { return epoch_ns + static_cast<std::int64_t>(std::llround(now * 1e9)); }
  void catchUp();
  void advanceTo(double target);
  double nextEvent() const;
  void integrate(double dt);
  void processDue();
  void note(const std::string& text);

  // --- helpers
  StoredMap* findMap(const std::string& id);
  StoredMap& current() { return maps.at(current_map); }
  const StoredMap& current() const { return maps.at(current_map); }
  const std::string& mapIdOf(const Header& h) const { return h.map_id.empty() ? current_map : h.map_id; }
  bool navigating() const { return nav_status == FeedbackStatus::RUNNING || nav_status == FeedbackStatus::PAUSED; }
  Header reportHeader(const std::string& id) const;
  int startTask(Slot slot, Header header, double seconds, std::function<int()> effect);
  void settleTask(Slot slot, Header header, int code);
  static int checkStation(const StoredMap& map, const StationMark& s);
  static int checkPath(const PathStation& p, const std::vector<StationMark>& stations);
  static int checkArea(const StoredMap& map, const MapVirtualArea& a);
  template <class T, class Check>
  int addTo(std::vector<T> StoredMap::*list, std::vector<T> items, Check check);
  template <class T, class Guard>
  int deleteFrom(std::vector<T> StoredMap::*list, const std::vector<Header>& headers, Guard in_use);
  template <class T>
  Json listOf(const Json& p, std::vector<T> StoredMap::*list);
  Json mapImage(const Json& p, Slot slot, bool png);
  Json sendMap(const Json& p, Slot slot, bool png);
  Json mapAll(const Json& p, Slot slot, bool png);
  Json storeAll(const Json& p, Slot slot, bool png);
  static int checkGrid(const MapInfo& m);
  static int checkPng(const MapInfo& m);
  int checkAll(const MapAllInfo& all, bool png) const;
  MapInfo pngOf(const StoredMap& m) const;
  void planTo(const std::vector<Waypoint>& waypoints, double final_yaw, bool end_rotate, double v, double w);
  int beginGoal(const Header& header, NavType type, const std::vector<Waypoint>& waypoints, const StationMark& goal,
                bool end_rotate, Speed limit);
  int goCharging(const std::string& station_id, AutoChargingType kind, Speed limit);
  int chargeIfLow(const std::string& station_id, AutoChargingType kind, Speed limit);
  int leaveBoard(const std::string& station_id, Speed limit);
  bool routeTo(double x, double y, std::vector<Waypoint>& out) const;
  bool applyParameters(const std::string& text);
  std::vector<Header> activeErrors() const;

  // --- the operations
  Json setSystemClock(const Json& p);
  Json getAgvDetails(const Json& p);
  Json getRunningInfo(const Json& p);
  Json getAgvCurrentPose(const Json& p);
  Json getAsyncInterfaceResultStatus(const Json& p);
  Json getLaserPointCloud(const Json& p);
  Json getAllStations(const Json& p);
  Json getAllStationsOfTargetMap(const Json& p);
  Json addStation(const Json& p);
  Json addStations(const Json& p);
  Json addCPStationUseChargingBoard(const Json& p);
  Json deleteStation(const Json& p);
  Json deleteStations(const Json& p);
  Json getAllPaths(const Json& p);
  Json getAllPathsOfTargetMap(const Json& p);
  Json getCurrentPath(const Json& p);
  Json generatePath(const Json& p);
  Json generatePaths(const Json& p);
  Json deletePath(const Json& p);
  Json deletePaths(const Json& p);
  Json getMapList(const Json& p);
  Json getCurrentMapHeader(const Json& p);
  Json getGridMapFromAgv(const Json& p);
  Json getBase64PngMapFromAgv(const Json& p);
  Json previewPngMapFromAgv(const Json& p);
  Json sendGridMapToAgv(const Json& p);
  Json sendBase64PngMapToAgv(const Json& p);
  Json saveMap(const Json& p);
  Json switchMap(const Json& p);
  Json deleteMap(const Json& p);
  Json deleteMaps(const Json& p);
  Json getAllMapVirtualArea(const Json& p);
  Json getAllMapVirtualAreaOfTargetMap(const Json& p);
  Json addMapVirtualArea(const Json& p);
  Json addMapVirtualAreas(const Json& p);
  Json deleteMapVirtualArea(const Json& p);
  Json deleteMapVirtualAreas(const Json& p);
  Json getGridMapAllInfo(const Json& p);
  Json getPngMapAllInfo(const Json& p);
  Json setGridMapAllInfo(const Json& p);
  Json setPngMapAllInfo(const Json& p);
  Json deleteMapAllInfo(const Json& p);
  Json getWifiList(const Json& p);
  Json connectWifi(const Json& p);
  Json enableHotspot(const Json& p);
  Json getIpAddressList(const Json& p);
  Json changeRunningMode(const Json& p);
  Json setControlSpeed(const Json& p);
  Json setNavGoal(const Json& p);
  Json getNavInfo(const Json& p);
  Json pauseAgvSpeed(const Json& p);
  Json resumeAgvSpeed(const Json& p);
  Json cancelNavigation(const Json& p);
  Json relocation(const Json& p);
  Json getAgvControllerParametersFile(const Json& p);
  Json setAgvControllerParametersFile(const Json& p);
  Json refreshAgvControllerParametersFile(const Json& p);
  Json resetAgvControllerParametersFile(const Json& p);
  Json checkPowerAndAutoCharge(const Json& p);
  Json setLeaveBoardTargetStation(const Json& p);
  Json getLeaveBoardTargetStation(const Json& p);
  Json forcedAgvToChargingBoard(const Json& p);
  Json forcedAgvLeaveChargingBoard(const Json& p);
  Json sendAutoChargingCommand(const Json& p);
  Json getAgvLogMessage(const Json& p);
  Json updateSoftware(const Json& p);
  Json getSoftwareVersionList(const Json& p);
  Json switchSoftwareVersion(const Json& p);
  Json uninstallSoftware(const Json& p);
  Json updateFirmware(const Json& p);
  Json getUpdateFirmwareProcess(const Json& p);
  Json startCollectCalibrationData(const Json& p);
  Json cancelCollectCalibrationData(const Json& p);
  Json startCalibration(const Json& p);
  Json getCalibrationProcessInfo(const Json& p);
  Json restartAgv(const Json& p);
  Json setAgvName(const Json& p);
  Json setPriority(const Json& p);
  Json releasePriority(const Json& p);
  Json scriptPaused(const Json& p);
  Json scriptResume(const Json& p);
  Json scriptStop(const Json& p);
  Json getScriptStatus(const Json& p);
  Json setScriptStatus(const Json& p);
  Json errorCodeDecoder(const Json& p);
  Json getCurrentErrorCodes(const Json& p);
  Json soundLightPrompt(const Json& p);
  Json isObstacleAhead(const Json& p);
  Json getNearestStation(const Json& p);
  Json autoAlignRailway(const Json& p);
};

}  // namespace mavo_sim
