#include "vehicle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <queue>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "mavo_interface/type.h"
#include "png.h"

namespace mavo_sim {

namespace {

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

constexpr double kPi = 3.14159265358979323846;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Below this a segment of motion counts as done; keeps rounding from leaving slivers of time.
constexpr double kTimeEpsilon = 1e-9;
// Closer than this, the vehicle is at a station already and needs no leg to reach it.
constexpr double kAtStation = 0.02;

constexpr int8_t kFree = 0;
constexpr int8_t kWall = 100;
constexpr int8_t kUnexplored = -1;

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
constexpr double kVehicleHalfWidth = 0.3;
constexpr int kPreviewMaxPx = 4096;
constexpr std::size_t kLogLines = 500;
constexpr double kRunningTimeBeforeStart = 1843200.0;  // the odometer of a vehicle in service
constexpr double kDistanceBeforeStart = 48211.5;

const char* const kDefaultParameters =
    "# mavo vehicle controller parameters\n"
    "# \"key = value\" lines in [sections]; a refresh loads the file into the controller.\n"
    "\n"
    "[motion]\n"
    "max_speed = 3.0\n"
    "max_angular = 3.0\n"
    "acceleration = 1.5\n"
    "\n"
    "[battery]\n"
    "low_battery_percent = 20\n"
    "full_battery_percent = 95\n"
    "\n"
    "[safety]\n"
    "obstacle_stop_distance = 0.5\n"
    "laser_range = 10.0\n";

// The controller's error table.
const std::map<int, std::string>& errorTexts() {
  static const std::map<int, std::string> table = {
      {1001, "battery low: send the vehicle charging"},
      {1002, "battery critically low: the vehicle stops"},
      {2001, "emergency stop pressed"},
      {2002, "safety edge triggered"},
      {3001, "localization lost: relocate the vehicle"},
      {3002, "navigation goal unreachable"},
      {4001, "left drive motor fault"},
      {4002, "right drive motor fault"},
      {4003, "master board communication timeout"},
      {5001, "laser scanner window dirty: clean it"},
      {6001, "charging board contact lost"},
  };
  return table;
}
constexpr int kLowBatteryError = 1001;
constexpr int kDirtyLaserError = 5001;

// ---------------------------------------------------------------------------------------------
// Parameters, read strictly

[[noreturn]] void invalidParams(const std::string& why) { throw RpcError{-32602, "Invalid params: " + why}; }

const Json& member(const Json& params, const char* key) {
  if (!params.is_object()) invalidParams(std::string("expected an object of named parameters, got ") + params.type_name());
  const auto it = params.find(key);
  if (it == params.end()) invalidParams(std::string("missing \"") + key + "\"");
  return *it;
}

[[noreturn]] void wrongType(const char* key, const char* wanted, const Json& value) {
  invalidParams(std::string("\"") + key + "\" must be " + wanted + ", not " + value.type_name());
}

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
// Geometry

double normalizeAngle(double a) {
  a = std::fmod(a + kPi, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a - kPi;
}

double distance(double ax, double ay, double bx, double by) { return std::hypot(bx - ax, by - ay); }

bool insidePolygon(const std::vector<Point2d>& v, double x, double y) {
  bool inside = false;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    const double xi = v[i].x, yi = v[i].y, xj = v[j].x, yj = v[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

double distanceToSegment(double px, double py, const Point2d& a, const Point2d& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return distance(px, py, a.x + t * dx, a.y + t * dy);
}

// Whether (x, y) lies in the area: polygons by their outline, circles by the centre (first
// vertex) and a point on the rim (second), lines and arcs as bands of width `width_speed`.
bool insideArea(const MapVirtualArea& area, double x, double y) {
  const auto& v = area.vertex;
  switch (area.shape) {
    case MapVirtualAreaShape::POLYGON:
      return v.size() >= 3 && insidePolygon(v, x, y);
    case MapVirtualAreaShape::CIRCLE:
      return v.size() >= 2 && distance(x, y, v[0].x, v[0].y) <= distance(v[0].x, v[0].y, v[1].x, v[1].y);
    case MapVirtualAreaShape::LINE:
    case MapVirtualAreaShape::ARC: {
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

// Points along a Bezier curve through `control` (start and end included), start excluded.
std::vector<Point2d> sampleBezier(const std::vector<Point2d>& control, int samples) {
  std::vector<Point2d> out;
  for (int i = 1; i <= samples; ++i) {
    const double t = static_cast<double>(i) / samples;
    std::vector<double> xs, ys;
    for (const auto& p : control) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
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

Header objectHeader(const std::string& id, const std::string& name, const std::string& map_id, std::int64_t stamp) {
  Header h;
  h.id = id;
  h.name = name;
  h.stamp = stamp;
  h.map_id = map_id;
  h.error_code = 0;
  return h;
}

// A room of `w` x `h` metres at `resolution`, walled all round; `blocks` are further walls
// (x0, y0, x1, y1 in metres).
MapInfo room(const std::string& id, const std::string& name, double w, double h, double resolution,
             const std::vector<std::array<double, 4>>& blocks, std::int64_t stamp) {
  MapInfo m;
  m.header = objectHeader(id, name, id, stamp);
  m.resolution = resolution;
  m.width = static_cast<std::uint32_t>(std::lround(w / resolution));
  m.height = static_cast<std::uint32_t>(std::lround(h / resolution));
  m.format = MapFormat::OCCUPANCY_GRID;
  m.data.assign(std::size_t{m.width} * m.height, kFree);
  auto fill = [&](double x0, double y0, double x1, double y1) {
    const auto c0 = static_cast<long>(std::floor(x0 / resolution)), c1 = static_cast<long>(std::ceil(x1 / resolution));
    const auto r0 = static_cast<long>(std::floor(y0 / resolution)), r1 = static_cast<long>(std::ceil(y1 / resolution));
    for (long r = std::max(0L, r0); r < std::min<long>(m.height, r1); ++r) {
      for (long c = std::max(0L, c0); c < std::min<long>(m.width, c1); ++c) m.data[r * m.width + c] = kWall;
    }
  };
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
  return StationMark{objectHeader(id, id, map_id, stamp), type, Pose2d{x, y, yaw}};
}

PathStation path(const std::string& id, const std::string& map_id, PathShape shape, const std::string& from,
                 const std::string& to, std::vector<Point2d> control, std::int64_t stamp) {
  PathStation p;
  p.header = objectHeader(id, id, map_id, stamp);
  p.shape = shape;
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
  a.width_speed = type == MapVirtualAreaType::SLOW_DOWN ? 0.5 : 0.0;
  a.vertex = std::move(vertex);
  return a;
}

std::string base64Text(const std::vector<std::int8_t>& data) { return std::string(data.begin(), data.end()); }

// Stores a map's picture. A PNG is kept as it came and not read back into cells: the grid of a
// PNG map is unexplored.
void keepPicture(StoredMap& m, MapInfo map, bool png) {
  m.png_base64 = png ? base64Text(map.data) : std::string();
  if (png) {
    map.format = MapFormat::OCCUPANCY_GRID;
    map.data.assign(std::size_t{map.width} * map.height, kUnexplored);
  }
  map.header.map_id = map.header.id;
  map.header.error_code = kOk;
  m.grid = std::move(map);
}

std::vector<std::int8_t> bytesOf(const std::string& text) { return std::vector<std::int8_t>(text.begin(), text.end()); }

std::uint8_t greyOf(std::int8_t cell) {
  if (cell < 0) return 205;  // unexplored: the usual mid grey
  const int occupied = std::min<int>(cell, 100);
  return static_cast<std::uint8_t>(254 - occupied * 254 / 100);
}

// The grid as a PNG of `w` x `h` pixels (nearest cell), north up: the image's first row is the
// grid's last.
std::string renderPng(const MapInfo& grid, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t gr = grid.height - 1 - static_cast<std::uint32_t>(std::uint64_t{row} * grid.height / h);
    for (std::uint32_t col = 0; col < w; ++col) {
      const auto gc = static_cast<std::uint32_t>(std::uint64_t{col} * grid.width / w);
      pixels[std::size_t{row} * w + col] = greyOf(grid.data[std::size_t{gr} * grid.width + gc]);
    }
  }
  return encodeGreyPng(w, h, pixels);
}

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

// A point a route drives through; `limit` is the speed limit of the leg that ends here (0: none).
struct Waypoint {
  double x = 0;
  double y = 0;
  double limit = 0;
  std::string path_id;  // the stored path the leg belongs to, if any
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

template <class Working>
Working working(const Task& t) {
  Working w;
  w.header = t.header;
  w.status = t.status;
  return w;
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "section.key" -> value, or false when a line is neither blank, a comment, a [section] nor
// "key = value".
bool parseParameters(const std::string& text, std::map<std::string, std::string>& out) {
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return false;
      section = trim(line.substr(1, line.size() - 2));
      if (section.empty()) return false;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) return false;
    out[section.empty() ? key : section + "." + key] = value;
  }
  return true;
}

bool positiveNumber(const std::map<std::string, std::string>& values, const char* key, double& out) {
  const auto it = values.find(key);
  if (it == values.end()) return true;  // absent: the built-in value stays
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  if (end == it->second.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0) return false;
  out = v;
  return true;
}

bool validIp(const std::string& text) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

// "YYYY-MM-DD HH:MM:SS" (UTC) or a count of nanoseconds since the epoch.
bool parseClock(const std::string& text, std::int64_t& ns) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    if (text.size() > 19) return false;
    ns = std::stoll(text);
    return true;
  }
  std::tm tm{};
  char tail = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &tail) != 6) {
    return false;
  }
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return false;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  ns = static_cast<std::int64_t>(timegm(&tm)) * 1000000000LL;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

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
  double cellAt(const StoredMap& m, double x, double y) const;
  bool blockedAt(const StoredMap& m, double x, double y) const;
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

Vehicle::State::State(VehicleOptions o)
    : options(std::move(o)),
      start(options.clock ? options.clock() : std::chrono::steady_clock::now()),
      epoch_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()) {
  // Maps are stamped with a fixed date so that their records do not depend on when the sim
  // started.
  const std::int64_t made = 1717236000LL * 1000000000LL;  // 2024-06-01 10:00:00 UTC

  StoredMap warehouse;
  warehouse.grid = room("warehouse", "Warehouse", 12, 8, 0.1,
                        {{7.0, 0.0, 7.4, 4.5},     // a shelf row from the south wall
                         {3.8, 5.8, 4.2, 6.2}},    // a pillar
                        made);
  warehouse.has_board = true;
  warehouse.board = Pose2d{0.4, 6.5, 0.0};
  warehouse.stations = {
      station("S1", "warehouse", "work", 1.5, 1.5, 0.0, made),
      station("S2", "warehouse", "work", 4.5, 1.5, 0.0, made),
      station("S3", "warehouse", "work", 4.5, 4.0, kPi / 2, made),
      station("S4", "warehouse", "work", 9.5, 2.0, -kPi / 2, made),
      station("CP1", "warehouse", "charging", 1.0, 6.5, kPi, made),
  };
  warehouse.paths = {
      path("P1", "warehouse", PathShape::LINE, "S1", "S2", {}, made),
      path("P2", "warehouse", PathShape::BEZIER, "S2", "S3", {point(5.5, 2.2), point(5.5, 3.2)}, made),
      path("P3", "warehouse", PathShape::BEZIER, "S3", "S4", {point(7.0, 6.5), point(7.6, 6.5)}, made),
  };
  warehouse.areas = {
      polygonArea("A1", "warehouse", MapVirtualAreaType::OBSTACLE,
                  {point(10.0, 5.5), point(11.5, 5.5), point(11.5, 7.5), point(10.0, 7.5)}, made),
  };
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
  dock.grid = room("dock", "Loading dock", 10, 5, 0.1, {}, made);
  dock.stations = {station("D1", "dock", "work", 2.0, 2.5, 0.0, made),
                   station("D2", "dock", "work", 8.0, 2.5, 0.0, made)};
  dock.paths = {path("R1", "dock", PathShape::LINE, "D1", "D2", {}, made)};
  maps["dock"] = std::move(dock);

  current_map = "warehouse";
  pose = maps["warehouse"].stations[0].pose;

  details.name = "mavo-agv-01";
  details.version = "2.5.0";
  details.MFD = "2023-09-14";
  details.SN = "MV1-2309-0042";
  details.communication_version = 3;
  details.battery_version = 2;
  details.loop_times = 128;
  details.left_motor_firmware_version = 105;
  details.right_motor_firmware_version = 105;
  details.master_board_firmware_version = 210;
  details.hardware_abstraction_version = 7;
  details.error_code_version = 4;

  parameters_file = kDefaultParameters;
  applyParameters(parameters_file);
  latched_errors[kDirtyLaserError] = stamp();
  note("controller started on map warehouse");
}

// --- time

void Vehicle::State::catchUp() {
  const auto wall = (options.clock ? options.clock() : std::chrono::steady_clock::now()) - start;
  const double target = std::chrono::duration<double>(wall).count() * options.time_scale;
  // A clock handed in by a test may be moved backwards; the vehicle never is.
  if (target > now) advanceTo(target);
}

void Vehicle::State::advanceTo(double target) {
  // Every event (a finished task, an arrival, a lapsed speed command) is handled at its own
  // time, with the motion brought up to that time first, so answers do not depend on how often
  // the vehicle is asked.
  for (int guard = 0; guard < 100000; ++guard) {
    processDue();
    if (now >= target) return;
    const double horizon = std::min(target, nextEvent());
    integrate(std::max(0.0, horizon - now));
    now = std::max(now, horizon);
  }
}

double Vehicle::State::nextEvent() const {
  double t = kInf;
  for (const auto& task : tasks) {
    if (task.status == FeedbackStatus::RUNNING) t = std::min(t, task.finish);
  }
  if (!firmware.applied) t = std::min(t, firmware.begin + kFirmwarePartSeconds * firmware.parts.size());
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting) t = std::min(t, calibration.finish);
  if (manual_until >= 0) t = std::min(t, manual_until);
  if (nav_status == FeedbackStatus::RUNNING) {
    double left = 0;
    for (const auto& s : route) left += s.duration - s.done;
    t = std::min(t, now + left);
  }
  return t;
}

void Vehicle::State::integrate(double dt) {
  if (dt <= 0) return;
  double moved = 0;
  bool moving = false;
  if (nav_status == FeedbackStatus::RUNNING) {
    double left = dt;
    while (left > 0 && !route.empty()) {
      Segment& s = route.front();
      const double step = std::min(left, s.duration - s.done);
      s.done += step;
      left -= step;
      if (!s.turn) moved += s.rate * step;
      moving = true;
      if (s.duration - s.done <= kTimeEpsilon) {
        pose = s.to;
        route.pop_front();
      } else {
        pose = s.at(s.done);
      }
    }
    if (route.empty()) {
      speed = Speed{};
    } else {
      speed = route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
    }
  } else if (manual_until >= 0 && !paused) {
    const double v = manual.v, w = manual.w;
    const double x0 = pose.x, y0 = pose.y, th = pose.yaw;
    if (std::abs(w) < 1e-9) {
      pose.x = x0 + v * dt * std::cos(th);
      pose.y = y0 + v * dt * std::sin(th);
    } else {
      const double th1 = th + w * dt;
      pose.x = x0 + v / w * (std::sin(th1) - std::sin(th));
      pose.y = y0 - v / w * (std::cos(th1) - std::cos(th));
      pose.yaw = normalizeAngle(th1);
    }
    moved = std::abs(v) * dt;
    moving = v != 0 || w != 0;
    speed = manual;
  }
  total_dist += moved;
  current_dist += moved;
  const double rate = on_board ? kChargePercentPerSecond
                               : -(moving ? kDrainMovingPercentPerSecond : kDrainIdlePercentPerSecond);
  battery = std::clamp(battery + rate * dt, 0.0, 100.0);
}

void Vehicle::State::processDue() {
  for (auto& task : tasks) {
    if (task.status != FeedbackStatus::RUNNING || task.finish > now + kTimeEpsilon) continue;
    const int code = task.effect ? task.effect() : kOk;
    task.effect = nullptr;
    task.status = code == kOk ? FeedbackStatus::FINISHED : FeedbackStatus::FAILED;
    task.header.error_code = code;
  }
  if (!firmware.applied && firmware.begin + kFirmwarePartSeconds * firmware.parts.size() <= now + kTimeEpsilon) {
    for (auto* version : firmware.targets) ++*version;
    firmware.applied = true;
    note("firmware update finished");
  }
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting &&
      calibration.finish <= now + kTimeEpsilon) {
    calibration.status = FeedbackStatus::FINISHED;
    note("laser-odometry calibration finished");
  }
  if (manual_until >= 0 && manual_until <= now + kTimeEpsilon) {
    manual_until = -1;
    manual = Speed{};
    if (!navigating()) speed = Speed{};
  }
  if (nav_status == FeedbackStatus::RUNNING && route.empty()) {
    nav_status = FeedbackStatus::FINISHED;
    speed = Speed{};
    note("navigation goal " + nav_header.id + " reached");
    if (dock_on_arrival) {
      dock_on_arrival = false;
      on_board = true;
      mode = RunningMode::CHARGING;
      note("docked on the charging board");
    }
  }
}

void Vehicle::State::note(const std::string& text) {
  char stampText[32];
  std::snprintf(stampText, sizeof stampText, "[%10.3f] ", now);
  log.push_back(stampText + text);
  while (log.size() > kLogLines) log.pop_front();
}

// --- helpers

StoredMap* Vehicle::State::findMap(const std::string& id) {
  const auto it = maps.find(id);
  return it == maps.end() ? nullptr : &it->second;
}

Header Vehicle::State::reportHeader(const std::string& id) const {
  return objectHeader(id, details.name, current_map, stamp());
}

int Vehicle::State::startTask(Slot slot, Header header, double seconds, std::function<int()> effect) {
  Task& t = tasks[slot];
  if (t.status == FeedbackStatus::RUNNING) return kBusy;
  header.error_code = kOk;
  t = Task{std::move(header), FeedbackStatus::RUNNING, now + seconds, std::move(effect)};
  return kOk;
}

void Vehicle::State::settleTask(Slot slot, Header header, int code) {
  header.error_code = code;
  tasks[slot] = Task{std::move(header), code == kOk ? FeedbackStatus::FINISHED : FeedbackStatus::FAILED, now, nullptr};
}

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

int Vehicle::State::checkGrid(const MapInfo& m) {
  if (m.header.id.empty() || m.format != MapFormat::OCCUPANCY_GRID) return kInvalid;
  if (m.width == 0 || m.height == 0 || !(m.resolution > 0)) return kInvalid;
  if (m.data.size() != std::size_t{m.width} * m.height) return kInvalid;
  for (const auto cell : m.data) {
    if (cell < -1 || cell > 100) return kInvalid;
  }
  return kOk;
}

int Vehicle::State::checkPng(const MapInfo& m) {
  if (m.header.id.empty() || m.format != MapFormat::BASE64_PNG || !(m.resolution > 0)) return kInvalid;
  std::string png;
  std::uint32_t w = 0, h = 0;
  if (!base64Decode(base64Text(m.data), png) || !pngSize(png, w, h)) return kInvalid;
  return w == m.width && h == m.height ? kOk : kInvalid;
}

int Vehicle::State::checkAll(const MapAllInfo& all, bool png) const {
  const int map_code = png ? checkPng(all.map) : checkGrid(all.map);
  if (map_code != kOk) return map_code;
  if (all.map.header.id == current_map) return kInUse;
  // Checked against an empty map of the new size: everything in the record must agree with
  // itself, not with what the map held before.
  StoredMap fresh;
  fresh.grid = all.map;
  auto agree = [&](const auto& items, auto check) {
    std::set<std::string> ids;
    for (const auto& item : items) {
      const int code = check(item);
      if (code != kOk) return code;
      if (!ids.insert(item.header.id).second) return kDuplicate;
    }
    return kOk;
  };
  int code = agree(all.stations, [&](const StationMark& s) { return checkStation(fresh, s); });
  if (code == kOk) code = agree(all.paths, [&](const PathStation& p) { return checkPath(p, all.stations); });
  if (code == kOk) code = agree(all.virtual_areas, [&](const MapVirtualArea& a) { return checkArea(fresh, a); });
  return code;
}

MapInfo Vehicle::State::pngOf(const StoredMap& m) const {
  MapInfo out = m.grid;
  out.format = MapFormat::BASE64_PNG;
  out.data = bytesOf(m.png_base64.empty() ? base64Encode(renderPng(m.grid, m.grid.width, m.grid.height)) : m.png_base64);
  return out;
}

double Vehicle::State::cellAt(const StoredMap& m, double x, double y) const {
  const auto& g = m.grid;
  const double cx = std::floor((x - g.origin.x) / g.resolution), cy = std::floor((y - g.origin.y) / g.resolution);
  if (cx < 0 || cy < 0 || cx >= g.width || cy >= g.height) return kWall;  // beyond the map: nowhere to drive
  return g.data[static_cast<std::size_t>(cy) * g.width + static_cast<std::size_t>(cx)];
}

bool Vehicle::State::blockedAt(const StoredMap& m, double x, double y) const {
  if (cellAt(m, x, y) >= 50) return true;
  return std::any_of(m.areas.begin(), m.areas.end(), [&](const MapVirtualArea& a) {
    return a.type == MapVirtualAreaType::OBSTACLE && insideArea(a, x, y);
  });
}

// Free goals drive around what is in the way: the cheapest route over the map's cells
// (8 neighbours), where cells within the vehicle's half width of a wall cost more so that the
// route keeps its distance where it can, then straightened wherever the way is clear. Cells
// never explored count as free: a map that arrived as a picture has no cells to go by.
bool Vehicle::State::routeTo(double x, double y, std::vector<Waypoint>& out) const {
  const StoredMap& map = current();
  const MapInfo& g = map.grid;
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
    hard[c] = blockedAt(map, px, py);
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
  const long start = cellOf(pose.x, pose.y), goal = cellOf(x, y);
  if (hard[goal]) return false;

  // The way between two points is clear when it crosses no wall, and no wall's margin away
  // from where the route begins and ends (a station may stand close to a wall).
  auto clear = [&](double ax, double ay, double bx, double by) {
    const double len = distance(ax, ay, bx, by);
    const int steps = std::max(1, static_cast<int>(std::ceil(len / (g.resolution / 2))));
    for (int i = 0; i <= steps; ++i) {
      const double px = ax + (bx - ax) * i / steps, py = ay + (by - ay) * i / steps;
      const long c = cellOf(px, py);
      if (hard[c]) return false;
      if (near[c] && distance(px, py, pose.x, pose.y) > kVehicleHalfWidth + g.resolution &&
          distance(px, py, x, y) > kVehicleHalfWidth + g.resolution) {
        return false;
      }
    }
    return true;
  };
  if (clear(pose.x, pose.y, x, y)) {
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
  double ax = pose.x, ay = pose.y;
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

void Vehicle::State::planTo(const std::vector<Waypoint>& waypoints, double final_yaw, bool end_rotate, double v,
                            double w) {
  route.clear();
  Pose2d at = pose;
  auto turnTo = [&](double yaw) {
    const double diff = normalizeAngle(yaw - at.yaw);
    if (std::abs(diff) < 1e-6) return;
    Segment s;
    s.turn = true;
    s.from = at;
    s.to = Pose2d{at.x, at.y, normalizeAngle(yaw)};
    s.rate = diff > 0 ? w : -w;
    s.duration = std::abs(diff) / w;
    route.push_back(s);
    at = s.to;
  };
  for (const Waypoint& p : waypoints) {
    const double d = distance(at.x, at.y, p.x, p.y);
    if (d < 1e-6) continue;
    turnTo(std::atan2(p.y - at.y, p.x - at.x));
    Segment s;
    s.from = at;
    s.to = Pose2d{p.x, p.y, at.yaw};
    s.rate = p.limit > 0 ? std::min(v, p.limit) : v;
    s.duration = d / s.rate;
    s.path_id = p.path_id;
    route.push_back(s);
    at = s.to;
  }
  if (end_rotate) turnTo(final_yaw);
}

int Vehicle::State::beginGoal(const Header& header, NavType type, const std::vector<Waypoint>& waypoints,
                              const StationMark& goal, bool end_rotate, Speed limit) {
  const double v = limit.v > 0 ? std::min(limit.v, max_speed) : max_speed;
  const double w = limit.w > 0 ? std::min(limit.w, max_angular) : max_angular;
  manual_until = -1;
  manual = Speed{};
  planTo(waypoints, goal.pose.yaw, end_rotate, v, w);
  nav_header = header;
  nav_type = type;
  goal_station = goal;
  nav_status = FeedbackStatus::RUNNING;
  charging_kind = AutoChargingType::NONE;
  dock_on_arrival = false;
  current_dist = 0;
  speed = route.empty() ? Speed{} : route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
  note("navigation goal " + header.id + " accepted");
  return kOk;
}

int Vehicle::State::goCharging(const std::string& station_id, AutoChargingType kind, Speed limit) {
  const StoredMap& map = current();
  const auto it = std::find_if(map.stations.begin(), map.stations.end(),
                               [&](const StationMark& s) { return s.header.id == station_id; });
  if (it == map.stations.end()) return kUnknown;
  if (it->type != "charging") return kInvalid;
  if (on_board) return kNotNow;
  if (navigating()) return kBusy;
  if (mode != RunningMode::NAVIGATE || paused) return kNotNow;
  std::vector<Waypoint> route_there;
  if (!routeTo(it->pose.x, it->pose.y, route_there)) return kNoPath;
  Header h = objectHeader("charge-" + station_id, "charging", current_map, stamp());
  beginGoal(h, NavType::FREE_TO_STATION, route_there, *it, true, limit);
  charging_kind = kind;
  dock_on_arrival = true;
  note("going to charging station " + station_id);
  return kOk;
}

int Vehicle::State::chargeIfLow(const std::string& station_id, AutoChargingType kind, Speed limit) {
  const StoredMap& map = current();
  const auto it = std::find_if(map.stations.begin(), map.stations.end(),
                               [&](const StationMark& s) { return s.header.id == station_id; });
  if (it == map.stations.end()) return kUnknown;
  if (it->type != "charging") return kInvalid;
  if (battery >= low_battery_percent) return kOk;  // enough charge: nothing to do
  return goCharging(station_id, kind, limit);
}

int Vehicle::State::leaveBoard(const std::string& station_id, Speed limit) {
  if (!on_board) return kNotNow;
  const std::string target = station_id.empty() ? leave_target.id : station_id;
  if (target.empty()) return kInvalid;
  const StoredMap& map = current();
  const auto it = std::find_if(map.stations.begin(), map.stations.end(),
                               [&](const StationMark& s) { return s.header.id == target; });
  if (it == map.stations.end()) return kUnknown;
  std::vector<Waypoint> route_there;
  if (!routeTo(it->pose.x, it->pose.y, route_there)) return kNoPath;
  on_board = false;
  mode = RunningMode::NAVIGATE;
  note("left the charging board");
  Header h = objectHeader("leave-" + target, "leave charging board", current_map, stamp());
  beginGoal(h, NavType::FREE_TO_STATION, route_there, *it, true, limit);
  charging_kind = AutoChargingType::FORCE_LEAVE_BOARD;
  return kOk;
}

bool Vehicle::State::applyParameters(const std::string& text) {
  std::map<std::string, std::string> values;
  if (!parseParameters(text, values)) return false;
  double speed_limit = 3.0, angular_limit = 3.0, low = 20, full = 95;
  if (!positiveNumber(values, "motion.max_speed", speed_limit) ||
      !positiveNumber(values, "motion.max_angular", angular_limit) ||
      !positiveNumber(values, "battery.low_battery_percent", low) ||
      !positiveNumber(values, "battery.full_battery_percent", full) || low >= full || full > 100) {
    return false;
  }
  max_speed = speed_limit;
  max_angular = angular_limit;
  low_battery_percent = low;
  full_battery_percent = full;
  details.max_speed = static_cast<float>(max_speed);
  details.max_angular = static_cast<float>(max_angular);
  return true;
}

std::vector<Header> Vehicle::State::activeErrors() const {
  std::map<int, std::int64_t> active = latched_errors;
  if (battery < low_battery_percent) active.emplace(kLowBatteryError, stamp());
  std::vector<Header> out;
  for (const auto& [code, raised] : active) {
    Header h = objectHeader(std::to_string(code), errorTexts().at(code), current_map, raised);
    h.error_code = code;
    out.push_back(h);
  }
  return out;
}

// --- status and control

Json Vehicle::State::setSystemClock(const Json& p) {
  const auto text = param<std::string>(p, "stamp");
  std::int64_t ns = 0;
  if (!parseClock(text, ns)) return kInvalid;
  epoch_ns = ns - static_cast<std::int64_t>(std::llround(now * 1e9));
  note("system clock set to " + text);
  return kOk;
}

Json Vehicle::State::getAgvDetails(const Json&) {
  AgvDetails d = details;
  d.surplus_capacity = static_cast<float>(battery);
  return d;
}

Json Vehicle::State::getRunningInfo(const Json&) {
  RunningInfo r;
  r.header = reportHeader("running_info");
  r.running_mode = mode;
  r.current_speed = speed;
  r.location_score = location_score;
  r.total_dist = total_dist;
  r.current_dist = current_dist;
  r.total_running_time = kRunningTimeBeforeStart + now;
  r.current_running_time = now - run_start;
  r.battery_voltage = 44.0 + 10.0 * battery / 100.0;
  const bool moving = speed.v != 0 || speed.w != 0;
  r.battery_current = on_board ? 20.0 : moving ? -8.0 : -1.5;
  r.remaining_voltage = static_cast<std::int8_t>(std::lround(battery));
  r.battery_status = static_cast<std::int8_t>(on_board ? (battery >= 100.0 ? 2 : 1) : 0);
  r.safety_edge_status = 0;
  r.low_battery = battery < low_battery_percent;
  r.pause = paused;
  r.emergency_stop = false;
  r.blocked = false;
  r.localization_loss = location_score < 50;
  r.fault_alarm = !latched_errors.empty();
  r.break_release_flag = false;
  return r;
}

Json Vehicle::State::getAgvCurrentPose(const Json&) { return pose; }

Json Vehicle::State::getAsyncInterfaceResultStatus(const Json&) {
  AsyncInterfaceResultStatus s;
  s.header = reportHeader("async_status");
  s.save_map_status = working<SaveMapWorkingStatus>(tasks[kSaveMap]);
  s.switch_map_status = working<SwitchMapWorkingStatus>(tasks[kSwitchMap]);
  s.change_running_mode_status = working<ChangeModeWorkingStatus>(tasks[kChangeMode]);
  s.relocation_status = working<RelocationWorkingStatus>(tasks[kRelocation]);
  s.get_grid_map_status = working<GetGridMapWorkingStatus>(tasks[kGetGridMap]);
  s.send_grid_map_status = working<SendGridMapWorkingStatus>(tasks[kSendGridMap]);
  s.get_png_map_status = working<GetPngMapWorkingStatus>(tasks[kGetPngMap]);
  s.send_png_map_status = working<SendPngMapWorkingStatus>(tasks[kSendPngMap]);
  s.set_png_all_status = working<SetPngMapAllInfoWorkingStatus>(tasks[kSetPngAll]);
  s.get_png_all_status = working<GetPngMapAllInfoWorkingStatus>(tasks[kGetPngAll]);
  s.set_grid_all_status = working<SetGridMapAllInfoWorkingStatus>(tasks[kSetGridAll]);
  s.get_grid_all_status = working<GetGridMapAllInfoWorkingStatus>(tasks[kGetGridAll]);
  s.preview_png_map_status = working<PreviewPngMapWorkingStatus>(tasks[kPreviewPng]);
  s.align_railway_status = working<AutoAlignRailwayWorkingStatus>(tasks[kAlignRailway]);
  return s;
}

Json Vehicle::State::getLaserPointCloud(const Json&) {
  // 181 beams over 270 degrees, in the vehicle's frame; beams that hit nothing within range
  // return no point, as a real scanner's would.
  const StoredMap& map = current();
  const double step = map.grid.resolution / 2;
  std::vector<Point2d> points;
  for (int i = 0; i <= 180; ++i) {
    const double a = (-135.0 + 1.5 * i) * kPi / 180.0;
    const double dx = std::cos(pose.yaw + a), dy = std::sin(pose.yaw + a);
    for (double r = step; r <= kLaserRange; r += step) {
      if (cellAt(map, pose.x + r * dx, pose.y + r * dy) >= 50) {
        points.push_back(point(r * std::cos(a), r * std::sin(a)));
        break;
      }
    }
  }
  return points;
}

Json Vehicle::State::getWifiList(const Json&) { return std::vector<std::string>{"depot-ap", "depot-ap-5g", "office-guest"}; }

Json Vehicle::State::connectWifi(const Json& p) {
  const auto ssid = param<std::string>(p, "ssid");
  const auto password = param<std::string>(p, "password");
  const auto list = getWifiList(Json::object()).get<std::vector<std::string>>();
  if (std::find(list.begin(), list.end(), ssid) == list.end()) return kUnknown;
  if (password.size() < 8 || password.size() > 63) return kInvalid;  // WPA2 pass phrases
  wifi = ssid;
  note("joined wireless network " + ssid);
  return kOk;
}

Json Vehicle::State::enableHotspot(const Json& p) {
  const auto password = param<std::string>(p, "password");
  if (password.size() < 8 || password.size() > 63) return kInvalid;
  hotspot = true;
  note("hotspot enabled");
  return kOk;
}

Json Vehicle::State::getIpAddressList(const Json&) {
  std::vector<IpAddressInfo> list;
  list.push_back(IpAddressInfo{"Wired connection 1", "ethernet", "eth0", "192.168.10.20/24", "192.168.10.1", "manual",
                               "192.168.10.1", "fe80::a00:27ff:fe4e:66a1/64", ""});
  if (!wifi.empty()) {
    list.push_back(IpAddressInfo{wifi, "wifi", "wlan0", "192.168.20.57/24", "192.168.20.1", "auto", "192.168.20.1",
                                 "fe80::6e2b:59ff:fe10:4c2e/64", ""});
  }
  if (hotspot) {
    list.push_back(IpAddressInfo{"Hotspot", "wifi", "wlan1", "10.42.0.1/24", "", "shared", "", "", ""});
  }
  return list;
}

Json Vehicle::State::changeRunningMode(const Json& p) {
  const auto target = param<RunningMode>(p, "running_mode");
  const auto command = param<Header>(p, "command_header");
  if (target == RunningMode::NONE || target == RunningMode::CHARGING) return kInvalid;  // docking sets CHARGING
  if (navigating()) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kChangeMode, command, kModeChangeSeconds, [this, target] {
    mode = target;
    note(std::string("running mode ") + Json(target).get<std::string>());
    return kOk;
  });
}

Json Vehicle::State::setControlSpeed(const Json& p) {
  const auto command = param<Speed>(p, "speed");
  if (navigating()) return kBusy;
  if (paused || on_board || mode == RunningMode::STOP || mode == RunningMode::CHARGING) return kNotNow;
  if (!std::isfinite(command.v) || !std::isfinite(command.w) || std::abs(command.v) > max_speed ||
      std::abs(command.w) > max_angular) {
    return kInvalid;
  }
  manual = command;
  const bool stop = command.v == 0 && command.w == 0;
  manual_until = stop ? -1 : now + kManualHoldSeconds;
  speed = stop ? Speed{} : command;
  return kOk;
}

Json Vehicle::State::pauseAgvSpeed(const Json&) {
  paused = true;
  if (nav_status == FeedbackStatus::RUNNING) nav_status = FeedbackStatus::PAUSED;
  manual_until = -1;
  manual = Speed{};
  speed = Speed{};
  note("motion paused");
  return kOk;
}

Json Vehicle::State::resumeAgvSpeed(const Json&) {
  if (!paused) return kNotNow;
  paused = false;
  if (nav_status == FeedbackStatus::PAUSED) {
    nav_status = FeedbackStatus::RUNNING;
    if (!route.empty()) speed = route.front().turn ? Speed{0, route.front().rate} : Speed{route.front().rate, 0};
  }
  note("motion resumed");
  return kOk;
}

Json Vehicle::State::restartAgv(const Json&) {
  for (const auto& t : tasks) {
    if (t.status == FeedbackStatus::RUNNING) return kBusy;
  }
  if (!firmware.applied) return kBusy;  // never cut the power of a board being flashed
  if (navigating()) {
    nav_status = FeedbackStatus::CANCELED;
    route.clear();
    dock_on_arrival = false;
  }
  manual_until = -1;
  manual = Speed{};
  speed = Speed{};
  paused = false;
  latched_errors.clear();
  script = ScriptRuntimeState::STOPPED;
  run_start = now;
  current_dist = 0;
  note("controller restarted");
  return kOk;
}

Json Vehicle::State::setAgvName(const Json& p) {
  const auto name = param<std::string>(p, "agv_name");
  if (name.empty() || name.size() > 64) return kInvalid;
  details.name = name;
  note("vehicle renamed to " + name);
  return kOk;
}

Json Vehicle::State::setPriority(const Json& p) {
  const auto name = param<std::string>(p, "name");
  const auto ip = param<std::string>(p, "ip");
  if (name.empty() || !validIp(ip)) return kInvalid;
  if (!priority_name.empty() && (priority_name != name || priority_ip != ip)) return kNotNow;
  priority_name = name;
  priority_ip = ip;
  note("control priority held by " + name + " at " + ip);
  return kOk;
}

Json Vehicle::State::releasePriority(const Json&) {
  // Releasing what nobody holds is harmless: clients call it on their way out.
  if (!priority_name.empty()) note("control priority released by " + priority_name);
  priority_name.clear();
  priority_ip.clear();
  return kOk;
}

Json Vehicle::State::scriptPaused(const Json&) {
  if (script != ScriptRuntimeState::RUNNING) return kNotNow;
  script = ScriptRuntimeState::PAUSED;
  return kOk;
}

Json Vehicle::State::scriptResume(const Json&) {
  if (script != ScriptRuntimeState::PAUSED) return kNotNow;
  script = ScriptRuntimeState::RUNNING;
  return kOk;
}

Json Vehicle::State::scriptStop(const Json&) {
  if (script != ScriptRuntimeState::RUNNING && script != ScriptRuntimeState::PAUSED) return kNotNow;
  script = ScriptRuntimeState::STOPPED;
  return kOk;
}

Json Vehicle::State::getScriptStatus(const Json&) { return script; }

Json Vehicle::State::setScriptStatus(const Json& p) {
  script = param<ScriptRuntimeState>(p, "status");
  return kOk;
}

Json Vehicle::State::errorCodeDecoder(const Json& p) {
  const int code = param<int>(p, "error_code");
  const auto it = errorTexts().find(code);
  return it == errorTexts().end() ? "unknown error code " + std::to_string(code) : it->second;
}

Json Vehicle::State::getCurrentErrorCodes(const Json&) { return activeErrors(); }

Json Vehicle::State::soundLightPrompt(const Json&) {
  note("sound and light prompt");
  return kOk;
}

Json Vehicle::State::isObstacleAhead(const Json& p) {
  const double range = param<double>(p, "detect_distance");
  if (!(range > 0)) invalidParams("\"detect_distance\" must be positive");
  // A corridor as wide as the vehicle: its centre line and both edges.
  const StoredMap& map = current();
  const double step = map.grid.resolution / 2;
  const double dx = std::cos(pose.yaw), dy = std::sin(pose.yaw);
  for (double r = step; r <= range; r += step) {
    for (const double side : {-kVehicleHalfWidth, 0.0, kVehicleHalfWidth}) {
      if (blockedAt(map, pose.x + r * dx - side * dy, pose.y + r * dy + side * dx)) return true;
    }
  }
  return false;
}

Json Vehicle::State::getNearestStation(const Json& p) {
  const double range = param<double>(p, "detect_distance");
  if (!(range > 0)) invalidParams("\"detect_distance\" must be positive");
  const StationMark* best = nullptr;
  double best_d = range;
  for (const auto& s : current().stations) {
    const double d = distance(pose.x, pose.y, s.pose.x, s.pose.y);
    if (d <= best_d) {
      best = &s;
      best_d = d;
    }
  }
  if (best) return *best;
  StationMark none;
  none.header.map_id = current_map;
  none.header.error_code = kUnknown;
  return none;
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
  std::map<std::string, std::vector<T>> staged;
  for (auto& item : items) {
    const std::string map_id = mapIdOf(item.header);
    const StoredMap* m = findMap(map_id);
    if (!m) return kUnknown;
    const auto [it, fresh] = staged.try_emplace(map_id);
    if (fresh) it->second = m->*list;
    const int code = check(*m, item);
    if (code != kOk) return code;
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
  for (const auto& [map_id, id] : doomed) {
    auto& items = maps[map_id].*list;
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
  s.pose = Pose2d{map->board.x + off * std::cos(map->board.yaw), map->board.y + off * std::sin(map->board.yaw),
                  normalizeAngle(map->board.yaw + kPi)};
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
  return deleteFrom(&StoredMap::areas, param<std::vector<Header>>(p, "virtual_areas_header"),
                    [](const StoredMap&, const std::string&, const std::string&) { return false; });
}

// --- maps

Json Vehicle::State::getMapList(const Json&) {
  std::vector<Header> list;
  for (const auto& [id, m] : maps) list.push_back(m.grid.header);
  return list;
}

Json Vehicle::State::getCurrentMapHeader(const Json&) { return current().grid.header; }

// A map's picture, as a grid or a PNG; an unknown map gives its header back with the code.
Json Vehicle::State::mapImage(const Json& p, Slot slot, bool png) {
  const auto header = param<Header>(p, "map_header");
  const StoredMap* m = findMap(header.id);
  settleTask(slot, header, m ? kOk : kUnknown);
  if (m) return png ? pngOf(*m) : m->grid;
  MapInfo none;
  none.header = header;
  none.header.error_code = kUnknown;
  return none;
}

Json Vehicle::State::getGridMapFromAgv(const Json& p) { return mapImage(p, kGetGridMap, false); }

Json Vehicle::State::getBase64PngMapFromAgv(const Json& p) { return mapImage(p, kGetPngMap, true); }

Json Vehicle::State::previewPngMapFromAgv(const Json& p) {
  const auto header = param<Header>(p, "map_header");
  int w = param<int>(p, "image_width_px");
  int h = param<int>(p, "image_height_px");
  const StoredMap* m = findMap(header.id);
  int code = m ? kOk : kUnknown;
  if (code == kOk && (w < 0 || h < 0 || w > kPreviewMaxPx || h > kPreviewMaxPx)) code = kInvalid;
  if (code == kOk) {
    // 0 leaves a side to the map: both 0 is the map's own size, one 0 keeps its proportions.
    const auto gw = static_cast<double>(m->grid.width), gh = static_cast<double>(m->grid.height);
    if (w == 0 && h == 0) {
      w = static_cast<int>(gw);
      h = static_cast<int>(gh);
    } else if (w == 0) {
      w = std::max(1, static_cast<int>(std::lround(h * gw / gh)));
    } else if (h == 0) {
      h = std::max(1, static_cast<int>(std::lround(w * gh / gw)));
    }
    if (w > kPreviewMaxPx || h > kPreviewMaxPx) code = kInvalid;
  }
  settleTask(kPreviewPng, header, code);
  MapInfo out;
  if (code != kOk) {
    out.header = header;
    out.header.error_code = code;
    return out;
  }
  out = m->grid;
  out.format = MapFormat::BASE64_PNG;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.resolution = m->grid.resolution * m->grid.width / w;
  out.data = bytesOf(base64Encode(renderPng(m->grid, out.width, out.height)));
  return out;
}

Json Vehicle::State::sendMap(const Json& p, Slot slot, bool png) {
  auto map = param<MapInfo>(p, "map");
  int code = png ? checkPng(map) : checkGrid(map);
  if (code == kOk && map.header.id == current_map) code = kInUse;
  if (code != kOk) return code;
  map.header.map_id = map.header.id;
  map.header.error_code = kOk;
  return startTask(slot, map.header, kMapTaskSeconds, [this, map, png] {
    keepPicture(maps[map.header.id], map, png);  // a new map, or a new picture of a known one
    note("map picture " + map.header.id + " stored");
    return kOk;
  });
}

Json Vehicle::State::sendGridMapToAgv(const Json& p) { return sendMap(p, kSendGridMap, false); }

Json Vehicle::State::sendBase64PngMapToAgv(const Json& p) { return sendMap(p, kSendPngMap, true); }

Json Vehicle::State::saveMap(const Json& p) {
  auto header = param<Header>(p, "map_header");
  if (header.id.empty()) return kInvalid;
  if (mode != RunningMode::MAPPING) return kNotNow;  // only a map being built can be saved
  return startTask(kSaveMap, header, kMapTaskSeconds, [this, header] {
    // What the vehicle has mapped is the map it stands on; it is stored under the new name.
    MapInfo grid = current().grid;
    grid.header = objectHeader(header.id, header.name.empty() ? header.id : header.name, header.id, stamp());
    StoredMap& m = maps[header.id];
    m.grid = std::move(grid);
    m.png_base64.clear();
    note("map " + header.id + " saved");
    return kOk;
  });
}

Json Vehicle::State::switchMap(const Json& p) {
  const auto header = param<Header>(p, "map_header");
  if (!findMap(header.id)) {
    if (tasks[kSwitchMap].status != FeedbackStatus::RUNNING) settleTask(kSwitchMap, header, kUnknown);
    return kUnknown;
  }
  if (navigating()) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kSwitchMap, header, kMapTaskSeconds, [this, id = header.id] {
    StoredMap* m = findMap(id);
    if (!m) return kUnknown;  // deleted while the switch ran
    current_map = id;
    // The vehicle is relocalised at the new map's first station, or in the middle of it.
    if (!m->stations.empty()) {
      pose = m->stations.front().pose;
    } else {
      pose = Pose2d{m->grid.origin.x + m->grid.width * m->grid.resolution / 2,
                    m->grid.origin.y + m->grid.height * m->grid.resolution / 2, 0.0};
    }
    note("switched to map " + id);
    return kOk;
  });
}

Json Vehicle::State::deleteMap(const Json& p) {
  return deleteMaps(Json{{"map_headers", Json::array({member(p, "map_header")})}});
}

Json Vehicle::State::deleteMaps(const Json& p) {
  const auto headers = param<std::vector<Header>>(p, "map_headers");
  std::set<std::string> doomed;
  for (const auto& h : headers) {
    if (!findMap(h.id) || !doomed.insert(h.id).second) return kUnknown;
    if (h.id == current_map) return kInUse;
  }
  for (const auto& id : doomed) {
    maps.erase(id);
    note("map " + id + " deleted");
  }
  return kOk;
}

Json Vehicle::State::mapAll(const Json& p, Slot slot, bool png) {
  const auto header = param<Header>(p, "map_header");
  const StoredMap* m = findMap(header.id);
  settleTask(slot, header, m ? kOk : kUnknown);
  MapAllInfo all;
  if (!m) {
    all.map.header = header;
    all.map.header.error_code = kUnknown;
    return all;
  }
  all.map = png ? pngOf(*m) : m->grid;
  all.stations = m->stations;
  all.paths = m->paths;
  all.virtual_areas = m->areas;
  return all;
}

Json Vehicle::State::getGridMapAllInfo(const Json& p) { return mapAll(p, kGetGridAll, false); }

Json Vehicle::State::getPngMapAllInfo(const Json& p) { return mapAll(p, kGetPngAll, true); }

namespace {

// Everything in a whole-map record belongs to that map, whatever map_id its sender wrote.
template <class T>
void claim(std::vector<T>& items, const std::string& map_id) {
  for (auto& item : items) {
    item.header.map_id = map_id;
    item.header.error_code = 0;
  }
}

}  // namespace

// A whole map replaces what was stored under its id (or adds it) when the task finishes.
Json Vehicle::State::storeAll(const Json& p, Slot slot, bool png) {
  auto all = param<MapAllInfo>(p, "map_all_info");
  const auto command = param<Header>(p, "command_header");
  const int code = checkAll(all, png);
  if (code != kOk) return code;
  Header report = all.map.header;
  report.stamp = command.stamp;
  return startTask(slot, report, kMapTaskSeconds, [this, all, png]() mutable {
    const std::string id = all.map.header.id;
    StoredMap m;
    keepPicture(m, std::move(all.map), png);
    claim(all.stations, id);
    claim(all.paths, id);
    claim(all.virtual_areas, id);
    m.stations = std::move(all.stations);
    m.paths = std::move(all.paths);
    m.areas = std::move(all.virtual_areas);
    maps[id] = std::move(m);
    note("map " + id + " stored with its stations, paths and areas");
    return kOk;
  });
}

Json Vehicle::State::setGridMapAllInfo(const Json& p) { return storeAll(p, kSetGridAll, false); }

Json Vehicle::State::setPngMapAllInfo(const Json& p) { return storeAll(p, kSetPngAll, true); }

Json Vehicle::State::deleteMapAllInfo(const Json& p) {
  return deleteMaps(Json{{"map_headers", Json::array({member(p, "map_header")})}});
}

// --- navigation

Json Vehicle::State::setNavGoal(const Json& p) {
  const auto goal = param<NavGoalType>(p, "target");
  if (on_board || paused || mode != RunningMode::NAVIGATE) return kNotNow;
  if (!std::isfinite(goal.max_vel.v) || !std::isfinite(goal.max_vel.w) || goal.max_vel.v < 0 || goal.max_vel.w < 0) {
    return kInvalid;
  }
  const StoredMap& map = current();
  auto stationById = [&](const std::string& id) -> const StationMark* {
    for (const auto& s : map.stations) {
      if (s.header.id == id) return &s;
    }
    return nullptr;
  };
  switch (goal.type) {
    case NavType::FREE_TO_POSE: {
      const Pose2d& t = goal.target_pose;
      if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.yaw) || blockedAt(map, t.x, t.y)) {
        return kInvalid;  // off the map, in a wall or in a keep-out area
      }
      StationMark target;
      target.header.map_id = current_map;
      target.pose = t;
      std::vector<Waypoint> route_there;
      if (!routeTo(t.x, t.y, route_there)) return kNoPath;
      return beginGoal(goal.header, goal.type, route_there, target, goal.goal_end_rotate, goal.max_vel);
    }
    case NavType::FREE_TO_STATION: {
      if (goal.stations_id.size() != 1) return kInvalid;
      const StationMark* s = stationById(goal.stations_id.front());
      if (!s) return kUnknown;
      std::vector<Waypoint> route_there;
      if (!routeTo(s->pose.x, s->pose.y, route_there)) return kNoPath;
      return beginGoal(goal.header, goal.type, route_there, *s, goal.goal_end_rotate, goal.max_vel);
    }
    case NavType::PATH_TO_STATION: {
      if (goal.stations_id.empty()) return kInvalid;
      std::vector<const StationMark*> stops;
      for (const auto& id : goal.stations_id) {
        const StationMark* s = stationById(id);
        if (!s) return kUnknown;
        stops.push_back(s);
      }
      // A leg to the first station when the vehicle is not on it yet, then the stored paths.
      std::vector<Waypoint> waypoints;
      if (distance(pose.x, pose.y, stops.front()->pose.x, stops.front()->pose.y) > kAtStation &&
          !routeTo(stops.front()->pose.x, stops.front()->pose.y, waypoints)) {
        return kNoPath;
      }
      for (std::size_t i = 1; i < stops.size(); ++i) {
        const std::string& a = stops[i - 1]->header.id;
        const std::string& b = stops[i]->header.id;
        const PathStation* leg = nullptr;
        bool reversed = false;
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
        if (!leg) return kNoPath;
        std::vector<Point2d> control = leg->control_points;
        if (reversed) std::reverse(control.begin(), control.end());
        const Pose2d& from = stops[i - 1]->pose;
        const Pose2d& to = stops[i]->pose;
        std::vector<Point2d> points;
        if (leg->shape == PathShape::BEZIER) {
          std::vector<Point2d> all{point(from.x, from.y)};
          all.insert(all.end(), control.begin(), control.end());
          all.push_back(point(to.x, to.y));
          points = sampleBezier(all, 16);
        } else {
          if (leg->shape != PathShape::LINE) points = control;  // arcs drive through their points
          points.push_back(point(to.x, to.y));
        }
        for (std::size_t k = 0; k < points.size(); ++k) {
          // The last point is the station itself, exactly, not its float copy.
          const bool last = k + 1 == points.size();
          waypoints.push_back(Waypoint{last ? to.x : points[k].x, last ? to.y : points[k].y, leg->max_speed,
                                       leg->header.id});
        }
      }
      return beginGoal(goal.header, goal.type, waypoints, *stops.back(), goal.goal_end_rotate, goal.max_vel);
    }
    default:
      return kInvalid;
  }
}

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
  if (navigating()) {
    n.current_trajectory.push_back(point(pose.x, pose.y));
    for (const auto& s : route) {
      if (!s.turn) n.current_trajectory.push_back(point(s.to.x, s.to.y));
    }
  }
  return n;
}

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

Json Vehicle::State::relocation(const Json& p) {
  const auto init = param<Pose2d>(p, "init_pose");
  const auto command = param<Header>(p, "command_header");
  if (navigating()) return kBusy;
  if (!std::isfinite(init.x) || !std::isfinite(init.y) || !std::isfinite(init.yaw) ||
      cellAt(current(), init.x, init.y) >= 50) {
    return kInvalid;  // nobody stands inside a wall
  }
  return startTask(kRelocation, command, kRelocationSeconds, [this, init] {
    pose = Pose2d{init.x, init.y, normalizeAngle(init.yaw)};
    location_score = 100;
    note("relocated");
    return kOk;
  });
}

Json Vehicle::State::autoAlignRailway(const Json& p) {
  const auto command = param<Header>(p, "command_header");
  if (navigating() || manual_until >= 0) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kAlignRailway, command, kAlignSeconds, [this] {
    // The rails run along the map's axes.
    pose.yaw = normalizeAngle(std::round(pose.yaw / (kPi / 2)) * (kPi / 2));
    note("aligned to the railway");
    return kOk;
  });
}

// --- parameter file

Json Vehicle::State::getAgvControllerParametersFile(const Json&) { return parameters_file; }

Json Vehicle::State::setAgvControllerParametersFile(const Json& p) {
  const auto text = param<std::string>(p, "agv_parameters");
  std::map<std::string, std::string> values;
  if (text.empty() || !parseParameters(text, values)) return kInvalid;
  parameters_file = text;
  note("parameter file replaced");
  return kOk;
}

Json Vehicle::State::refreshAgvControllerParametersFile(const Json&) {
  // The values are checked when they are loaded; a bad file leaves the running values alone.
  if (!applyParameters(parameters_file)) return kInvalid;
  note("parameter file loaded");
  return kOk;
}

Json Vehicle::State::resetAgvControllerParametersFile(const Json&) {
  parameters_file = kDefaultParameters;
  applyParameters(parameters_file);
  note("parameter file reset to its defaults");
  return kOk;
}

// --- charging

Json Vehicle::State::checkPowerAndAutoCharge(const Json& p) {
  (void)param<Header>(p, "check_power_header");
  return chargeIfLow(param<std::string>(p, "nav_board_charge_station_id"), AutoChargingType::LOW_POWER_TO_BOARD,
                     Speed{});
}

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
      if (on_board && battery < full_battery_percent) return kNotNow;  // not charged enough yet
      return leaveBoard(c.leave_to_station_id, c.max_speed);
    case AutoChargingType::FORCE_LEAVE_BOARD:
      return leaveBoard(c.leave_to_station_id, c.max_speed);
    default:
      return kInvalid;
  }
}

// --- log, software, firmware

Json Vehicle::State::getAgvLogMessage(const Json&) {
  std::string text;
  for (const auto& line : log) text += line + "\n";
  return text;
}

Json Vehicle::State::updateSoftware(const Json& p) {
  const auto path = param<std::string>(p, "upgrade_pack_path");
  // An upgrade package is named "<anything>-<version>.pkg".
  const auto slash = path.find_last_of('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dash = file.find_last_of('-');
  const std::string suffix = ".pkg";
  if (dash == std::string::npos || file.size() <= suffix.size() ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return kInvalid;
  }
  const std::string version = file.substr(dash + 1, file.size() - suffix.size() - dash - 1);
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return kInvalid;
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return kDuplicate;
  versions.push_back(version);
  note("software " + version + " installed from " + path);
  return kOk;
}

Json Vehicle::State::getSoftwareVersionList(const Json&) { return versions; }

Json Vehicle::State::switchSoftwareVersion(const Json& p) {
  const auto version = param<std::string>(p, "software_version");
  if (std::find(versions.begin(), versions.end(), version) == versions.end()) return kUnknown;
  details.version = version;
  note("software " + version + " running");
  return kOk;
}

Json Vehicle::State::uninstallSoftware(const Json& p) {
  const auto version = param<std::string>(p, "software_version");
  const auto it = std::find(versions.begin(), versions.end(), version);
  if (it == versions.end()) return kUnknown;
  if (version == details.version) return kInUse;
  versions.erase(it);
  note("software " + version + " removed");
  return kOk;
}

Json Vehicle::State::updateFirmware(const Json& p) {
  const auto f = param<FirmwareUpdateParam>(p, "update_firmware");
  if (!firmware.applied) return kBusy;
  if (navigating() || manual_until >= 0) return kBusy;
  if (f.firmware_file_path.empty()) return kInvalid;
  auto wanted = [](FirmwareUpdateMode m) { return m == FirmwareUpdateMode::UPDATE || m == FirmwareUpdateMode::FORCED_UPDATE; };
  firmware.parts.clear();
  firmware.targets.clear();
  if (wanted(f.left_motor)) {
    firmware.parts.push_back("left motor");
    firmware.targets.push_back(&details.left_motor_firmware_version);
  }
  if (wanted(f.right_motor)) {
    firmware.parts.push_back("right motor");
    firmware.targets.push_back(&details.right_motor_firmware_version);
  }
  if (wanted(f.master_board)) {
    firmware.parts.push_back("master board");
    firmware.targets.push_back(&details.master_board_firmware_version);
  }
  if (firmware.parts.empty()) return kInvalid;  // nothing to update
  firmware.ran = true;
  firmware.applied = false;
  firmware.begin = now;
  note("firmware update from " + f.firmware_file_path + " started");
  return kOk;
}

Json Vehicle::State::getUpdateFirmwareProcess(const Json&) {
  FirmwareUpdateProcessInfo info;
  if (!firmware.ran) {
    info.update_info = "no firmware update has run";
    return info;
  }
  if (firmware.applied) {
    info.update_info = "firmware update finished";
    info.update_progress = 100.0;
    return info;
  }
  const double total = kFirmwarePartSeconds * firmware.parts.size();
  const double elapsed = std::clamp(now - firmware.begin, 0.0, total);
  const auto part = std::min(firmware.parts.size() - 1, static_cast<std::size_t>(elapsed / kFirmwarePartSeconds));
  info.update_info = "updating " + firmware.parts[part] + " firmware";
  info.update_progress = std::floor(100.0 * elapsed / total * 10) / 10;
  return info;
}

// --- calibration

Json Vehicle::State::startCollectCalibrationData(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  const auto command = param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  if (calibration.status == FeedbackStatus::RUNNING) return kBusy;
  calibration.status = FeedbackStatus::RUNNING;
  calibration.header = command;
  calibration.collecting = true;
  calibration.collect_begin = now;
  calibration.collected = 0;
  note("collecting laser-odometry calibration data");
  return kOk;
}

namespace {

std::uint32_t samplesSince(double begin, double now) {
  return static_cast<std::uint32_t>(std::floor((now - begin) * kCalibrationSamplesPerSecond + 1e-9));
}

}  // namespace

Json Vehicle::State::cancelCollectCalibrationData(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  (void)param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  if (!calibration.collecting) return kNotNow;
  calibration.collected = samplesSince(calibration.collect_begin, now);
  calibration.collecting = false;
  calibration.status = FeedbackStatus::CANCELED;
  note("calibration data collection stopped");
  return kOk;
}

Json Vehicle::State::startCalibration(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  const auto command = param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting) return kBusy;
  const std::uint32_t samples =
      calibration.collecting ? samplesSince(calibration.collect_begin, now) : calibration.collected;
  if (samples < kCalibrationMinSamples) return kNotNow;
  calibration.collected = samples;
  calibration.collecting = false;
  calibration.status = FeedbackStatus::RUNNING;
  calibration.header = command;
  calibration.finish = now + kCalibrationSeconds;
  note("laser-odometry calibration started with " + std::to_string(samples) + " samples");
  return kOk;
}

Json Vehicle::State::getCalibrationProcessInfo(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  CalibrationProcessInfo info;
  info.type = type;
  if (type == CalibrationType::NONE) {
    info.header = reportHeader("calibration");
    info.header.error_code = kInvalid;
    return info;
  }
  info.header = calibration.header;
  info.header.stamp = stamp();
  info.header.error_code = kOk;
  info.status = calibration.status;
  info.collected_data_count =
      calibration.collecting ? samplesSince(calibration.collect_begin, now) : calibration.collected;
  return info;
}

// ---------------------------------------------------------------------------------------------

Vehicle::Vehicle(VehicleOptions options) {
  if (!(options.time_scale > 0) || !std::isfinite(options.time_scale)) {
    throw std::invalid_argument("Vehicle: time_scale must be a positive number");
  }
  state_ = std::make_shared<State>(std::move(options));
}

Vehicle::~Vehicle() = default;

Sim::MethodTable Vehicle::methods() const {
  Sim::MethodTable table;
  auto add = [&](const char* op, Json (State::*fn)(const Json&)) {
    table[std::string("MavoInterface.") + op] = [state = state_, fn](const Json& params) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->catchUp();
      return (state.get()->*fn)(params);
    };
  };
  add("setSystemClock", &State::setSystemClock);
  add("getAgvDetails", &State::getAgvDetails);
  add("getRunningInfo", &State::getRunningInfo);
  add("getAgvCurrentPose", &State::getAgvCurrentPose);
  add("getAsyncInterfaceResultStatus", &State::getAsyncInterfaceResultStatus);
  add("getLaserPointCloud", &State::getLaserPointCloud);
  add("getAllStations", &State::getAllStations);
  add("getAllStationsOfTargetMap", &State::getAllStationsOfTargetMap);
  add("addStation", &State::addStation);
  add("addStations", &State::addStations);
  add("addCPStationUseChargingBoard", &State::addCPStationUseChargingBoard);
  add("deleteStation", &State::deleteStation);
  add("deleteStations", &State::deleteStations);
  add("getAllPaths", &State::getAllPaths);
  add("getAllPathsOfTargetMap", &State::getAllPathsOfTargetMap);
  add("getCurrentPath", &State::getCurrentPath);
  add("generatePath", &State::generatePath);
  add("generatePaths", &State::generatePaths);
  add("deletePath", &State::deletePath);
  add("deletePaths", &State::deletePaths);
  add("getMapList", &State::getMapList);
  add("getCurrentMapHeader", &State::getCurrentMapHeader);
  add("getGridMapFromAgv", &State::getGridMapFromAgv);
  add("getBase64PngMapFromAgv", &State::getBase64PngMapFromAgv);
  add("previewPngMapFromAgv", &State::previewPngMapFromAgv);
  add("sendGridMapToAgv", &State::sendGridMapToAgv);
  add("sendBase64PngMapToAgv", &State::sendBase64PngMapToAgv);
  add("saveMap", &State::saveMap);
  add("switchMap", &State::switchMap);
  add("deleteMap", &State::deleteMap);
  add("deleteMaps", &State::deleteMaps);
  add("getAllMapVirtualArea", &State::getAllMapVirtualArea);
  add("getAllMapVirtualAreaOfTargetMap", &State::getAllMapVirtualAreaOfTargetMap);
  add("addMapVirtualArea", &State::addMapVirtualArea);
  add("addMapVirtualAreas", &State::addMapVirtualAreas);
  add("deleteMapVirtualArea", &State::deleteMapVirtualArea);
  add("deleteMapVirtualAreas", &State::deleteMapVirtualAreas);
  add("getGridMapAllInfo", &State::getGridMapAllInfo);
  add("getPngMapAllInfo", &State::getPngMapAllInfo);
  add("setGridMapAllInfo", &State::setGridMapAllInfo);
  add("setPngMapAllInfo", &State::setPngMapAllInfo);
  add("deleteMapAllInfo", &State::deleteMapAllInfo);
  add("getWifiList", &State::getWifiList);
  add("connectWifi", &State::connectWifi);
  add("enableHotspot", &State::enableHotspot);
  add("getIpAddressList", &State::getIpAddressList);
  add("changeRunningMode", &State::changeRunningMode);
  add("setControlSpeed", &State::setControlSpeed);
  add("setNavGoal", &State::setNavGoal);
  add("getNavInfo", &State::getNavInfo);
  add("pauseAgvSpeed", &State::pauseAgvSpeed);
  add("resumeAgvSpeed", &State::resumeAgvSpeed);
  add("cancelNavigation", &State::cancelNavigation);
  add("relocation", &State::relocation);
  add("getAgvControllerParametersFile", &State::getAgvControllerParametersFile);
  add("setAgvControllerParametersFile", &State::setAgvControllerParametersFile);
  add("refreshAgvControllerParametersFile", &State::refreshAgvControllerParametersFile);
  add("resetAgvControllerParametersFile", &State::resetAgvControllerParametersFile);
  add("checkPowerAndAutoCharge", &State::checkPowerAndAutoCharge);
  add("setLeaveBoardTargetStation", &State::setLeaveBoardTargetStation);
  add("getLeaveBoardTargetStation", &State::getLeaveBoardTargetStation);
  add("forcedAgvToChargingBoard", &State::forcedAgvToChargingBoard);
  add("forcedAgvLeaveChargingBoard", &State::forcedAgvLeaveChargingBoard);
  add("sendAutoChargingCommand", &State::sendAutoChargingCommand);
  add("getAgvLogMessage", &State::getAgvLogMessage);
  add("updateSoftware", &State::updateSoftware);
  add("getSoftwareVersionList", &State::getSoftwareVersionList);
  add("switchSoftwareVersion", &State::switchSoftwareVersion);
  add("uninstallSoftware", &State::uninstallSoftware);
  add("updateFirmware", &State::updateFirmware);
  add("getUpdateFirmwareProcess", &State::getUpdateFirmwareProcess);
  add("startCollectCalibrationData", &State::startCollectCalibrationData);
  add("cancelCollectCalibrationData", &State::cancelCollectCalibrationData);
  add("startCalibration", &State::startCalibration);
  add("getCalibrationProcessInfo", &State::getCalibrationProcessInfo);
  add("restartAgv", &State::restartAgv);
  add("setAgvName", &State::setAgvName);
  add("setPriority", &State::setPriority);
  add("releasePriority", &State::releasePriority);
  add("scriptPaused", &State::scriptPaused);
  add("scriptResume", &State::scriptResume);
  add("scriptStop", &State::scriptStop);
  add("getScriptStatus", &State::getScriptStatus);
  add("setScriptStatus", &State::setScriptStatus);
  add("errorCodeDecoder", &State::errorCodeDecoder);
  add("getCurrentErrorCodes", &State::getCurrentErrorCodes);
  add("soundLightPrompt", &State::soundLightPrompt);
  add("isObstacleAhead", &State::isObstacleAhead);
  add("getNearestStation", &State::getNearestStation);
  add("autoAlignRailway", &State::autoAlignRailway);
  return table;
}

void Vehicle::install(Sim& sim) const { sim.setMethods(methods()); }

}  // namespace mavo_sim
