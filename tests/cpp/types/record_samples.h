/*
 * Builds one object and the JSON it should convert to for each record type of mavo_interface, so a
 * test can convert either way and compare the two. Sample<T> exposes static object() and wire().
 * The primary template serves records made of a header and a status, and explicit specializations
 * cover the rest. header() and headerWire() build a matching pair from one tag, and each sample
 * passes its own tag, so a header nested under the wrong field shows. Composite samples such as
 * MapAllInfo, NavGoalType and NavInfo are built from the other specializations' object() and
 * wire(), so a change to a nested sample carries into them on both sides.
 */
#pragma once
// One full sample per record: the object, and its wire form written out by hand. Every field
// holds a value that no other field of the record holds, so a field written under another
// field's key shows. Floats hold values that a float represents exactly, except where a test
// is about the float-to-double widening.

#include <string>

#include <nlohmann/json.hpp>

#include "mavo_interface/type.h"

namespace mavo_interface {
namespace samples {

using nlohmann::json;

constexpr std::int64_t kStamp = 1700000000123456789;  // beyond 32 bits on purpose

// The three string fields come from tag: tag "run" gives "run-id", "run-name" and "run-map". stamp
// and error_code are the same in every sample, so only the tag tells two headers apart.
inline Header header(const std::string& tag) {
  Header h;
  h.id = tag + "-id";
  h.name = tag + "-name";
  h.stamp = kStamp;
  h.map_id = tag + "-map";
  h.error_code = 3;
  return h;
}

// Must match header() key for key. A field added to one of the two and not the other makes every
// sample that has a header fail to compare.
inline json headerWire(const std::string& tag) {
  return {{"id", tag + "-id"}, {"name", tag + "-name"}, {"stamp", kStamp}, {"map_id", tag + "-map"}, {"error_code", 3}};
}

// The primary template is the sample of the fourteen working-status records, which share it.
template <class T>
struct Sample {
  // Needs T to have header and status members. The tag is the same for every record that uses this
  // template, so these samples only tell fields apart within one record.
  static T object() {
    T w;
    w.header = header("task");
    w.status = FeedbackStatus::PAUSED;
    return w;
  }
  // Enumerations travel as their names, so PAUSED is written as the string.
  static json wire() { return {{"header", headerWire("task")}, {"status", "PAUSED"}}; }
};

template <>
struct Sample<Point2d> {
  // Both values are exact in a float, so the wire side can be written as plain doubles.
  static Point2d object() { return {0.5f, -1.25f}; }
  static json wire() { return {{"x", 0.5}, {"y", -1.25}}; }
};

template <>
struct Sample<Pose2d> {
  // Aggregate order is x, y, yaw, and all three values differ.
  static Pose2d object() { return {1.5, -2.25, 0.75}; }
  static json wire() { return {{"x", 1.5}, {"y", -2.25}, {"yaw", 0.75}}; }
};

template <>
struct Sample<Speed> {
  // Aggregate order is v, w. The negative w also shows a lost sign.
  static Speed object() { return {0.5, -0.25}; }
  static json wire() { return {{"v", 0.5}, {"w", -0.25}}; }
};

template <>
struct Sample<Header> {
  // The tag "station" differs from the "st" that StationMark's sample uses, so these two headers
  // cannot stand in for each other.
  static Header object() { return header("station"); }
  static json wire() { return headerWire("station"); }
};

template <>
struct Sample<StationMark> {
  // Aggregate in member order: header, type, pose. The pose values differ from Pose2d's sample.
  static StationMark object() { return {header("st"), "charger", {3.5, 4.5, -1.5}}; }
  static json wire() {
    return {{"header", headerWire("st")}, {"type", "charger"}, {"pose", {{"x", 3.5}, {"y", 4.5}, {"yaw", -1.5}}}};
  }
};

template <>
struct Sample<PathStation> {
  static PathStation object() {
    PathStation p;
    p.header = header("path");
    p.shape = PathShape::BEZIER;
    p.use_direction = true;
    p.max_speed = 1.5;
    p.start_station_id = "st-a";
    p.end_station_id = "st-b";
    p.control_points = {{0.1f, 1.0f}, {1.5f, 2.5f}, {3.0f, -0.5f}};
    return p;
  }
  // The first x is written as 0.1f widened to double, not as the decimal 0.1, because 0.1f is not
  // exact. The comparison therefore holds only when the conversion carries the widened float.
  static json wire() {
    return {{"header", headerWire("path")},
            {"shape", "BEZIER"},
            {"use_direction", true},
            {"max_speed", 1.5},
            {"start_station_id", "st-a"},
            {"end_station_id", "st-b"},
            {"control_points",
             {{{"x", static_cast<double>(0.1f)}, {"y", 1.0}}, {{"x", 1.5}, {"y", 2.5}}, {{"x", 3.0}, {"y", -0.5}}}}};
  }
};

template <>
struct Sample<MapInfo> {
  static MapInfo object() {
    MapInfo m;
    m.header = header("map");
    m.resolution = 0.05;
    m.width = 640;
    m.height = 480;
    m.origin = {-1.5, 2.0, 0.25};
    m.format = MapFormat::OCCUPANCY_GRID;
    // Covers zero, a negative value and the two ends of the signed 8-bit range.
    m.data = {0, -1, 100, 127, -128};
    return m;
  }
  static json wire() {
    // The u suffix makes width and height unsigned numbers in the expected JSON.
    return {{"header", headerWire("map")},
            {"resolution", 0.05},
            {"width", 640u},
            {"height", 480u},
            {"origin", {{"x", -1.5}, {"y", 2.0}, {"yaw", 0.25}}},
            {"format", "OCCUPANCY_GRID"},
            {"data", {0, -1, 100, 127, -128}}};
  }
};

template <>
struct Sample<MapVirtualArea> {
  static MapVirtualArea object() {
    // Aggregate order: header, type, shape, width_speed, vertex. The four vertices trace a 2 by
    // 1.5 rectangle.
    return {header("area"),
            MapVirtualAreaType::SLOW_DOWN,
            MapVirtualAreaShape::POLYGON,
            0.3,
            {{0.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 1.5f}, {0.0f, 1.5f}}};
  }
  static json wire() {
    return {{"header", headerWire("area")},
            {"type", "SLOW_DOWN"},
            {"shape", "POLYGON"},
            {"width_speed", 0.3},
            {"vertex",
             {{{"x", 0.0}, {"y", 0.0}}, {{"x", 2.0}, {"y", 0.0}}, {{"x", 2.0}, {"y", 1.5}}, {{"x", 0.0}, {"y", 1.5}}}}};
  }
};

// A map with two stations, a path with three control points and a polygon area.
template <>
struct Sample<MapAllInfo> {
  static MapAllInfo object() {
    // The second station differs from the first in header tag and yaw, so a list writer that
    // repeats the first element shows.
    StationMark second = Sample<StationMark>::object();
    second.header = header("st2");
    second.pose.yaw = 0.5;
    return {Sample<MapInfo>::object(),
            {Sample<StationMark>::object(), second},
            {Sample<PathStation>::object()},
            {Sample<MapVirtualArea>::object()}};
  }
  static json wire() {
    // Derived the same way as in object(), so edits to StationMark's sample carry into both lists.
    json second = Sample<StationMark>::wire();
    second["header"] = headerWire("st2");
    second["pose"]["yaw"] = 0.5;
    // json::array spells out the one-element lists for paths and virtual_areas as arrays.
    return {{"map", Sample<MapInfo>::wire()},
            {"stations", {Sample<StationMark>::wire(), second}},
            {"paths", json::array({Sample<PathStation>::wire()})},
            {"virtual_areas", json::array({Sample<MapVirtualArea>::wire()})}};
  }
};

template <>
struct Sample<AgvDetails> {
  // The integer fields take 11 to 18 in declaration order, so each differs from the others. The
  // float fields 87.5, 1.5 and 0.75 are all exact.
  static AgvDetails object() {
    AgvDetails d;
    d.name = "agv-7";
    d.version = "2.4.1";
    d.MFD = "2023-05-01";
    d.SN = "SN0042";
    d.communication_version = 11;
    d.battery_version = 12;
    d.loop_times = 13;
    d.surplus_capacity = 87.5f;
    d.left_motor_firmware_version = 14;
    d.right_motor_firmware_version = 15;
    d.master_board_firmware_version = 16;
    d.hardware_abstraction_version = 17;
    d.error_code_version = 18;
    d.max_speed = 1.5f;
    d.max_angular = 0.75f;
    return d;
  }
  static json wire() {
    return {{"name", "agv-7"},
            {"version", "2.4.1"},
            {"MFD", "2023-05-01"},
            {"SN", "SN0042"},
            {"communication_version", 11},
            {"battery_version", 12},
            {"loop_times", 13},
            {"surplus_capacity", 87.5},
            {"left_motor_firmware_version", 14},
            {"right_motor_firmware_version", 15},
            {"master_board_firmware_version", 16},
            {"hardware_abstraction_version", 17},
            {"error_code_version", 18},
            {"max_speed", 1.5},
            {"max_angular", 0.75}};
  }
};

template <>
struct Sample<RunningInfo> {
  static RunningInfo object() {
    RunningInfo r;
    // The booleans alternate starting from false, so each differs from its neighbours.
    // safety_edge_status and battery_current are negative to show a lost sign.
    r.header = header("run");
    r.running_mode = RunningMode::NAVIGATE;
    r.current_speed = {0.5, -0.25};
    r.location_score = 91;
    r.total_dist = 1200.5;
    r.current_dist = 30.25;
    r.total_running_time = 86400.5;
    r.current_running_time = 600.75;
    r.battery_voltage = 48.5;
    r.battery_current = -3.25;
    r.remaining_voltage = 77;
    r.battery_status = 2;
    r.safety_edge_status = -3;
    r.low_battery = false;
    r.pause = true;
    r.emergency_stop = false;
    r.blocked = true;
    r.localization_loss = false;
    r.fault_alarm = true;
    r.break_release_flag = false;
    return r;
  }
  static json wire() {
    return {{"header", headerWire("run")},
            {"running_mode", "NAVIGATE"},
            {"current_speed", {{"v", 0.5}, {"w", -0.25}}},
            {"location_score", 91},
            {"total_dist", 1200.5},
            {"current_dist", 30.25},
            {"total_running_time", 86400.5},
            {"current_running_time", 600.75},
            {"battery_voltage", 48.5},
            {"battery_current", -3.25},
            {"remaining_voltage", 77},
            {"battery_status", 2},
            {"safety_edge_status", -3},
            {"low_battery", false},
            {"pause", true},
            {"emergency_stop", false},
            {"blocked", true},
            {"localization_loss", false},
            {"fault_alarm", true},
            {"break_release_flag", false}};
  }
};

// Each slot carries its own key as the header tag, so a slot written under another key shows.
template <>
struct Sample<AsyncInterfaceResultStatus> {
  // The order must match the order of the fill calls in object(). The wire keys are these strings
  // themselves, so each must equal its field's name.
  static constexpr const char* kSlots[] = {
      "save_map_status",     "switch_map_status",   "change_running_mode_status", "relocation_status",
      "get_grid_map_status", "send_grid_map_status", "get_png_map_status",        "send_png_map_status",
      "set_png_all_status",  "get_png_all_status",  "set_grid_all_status",        "get_grid_all_status",
      "preview_png_map_status", "align_railway_status"};
  // Only five statuses exist for fourteen slots, so they repeat every five slots. The header tag
  // is what tells slots apart.
  static constexpr FeedbackStatus kStatuses[] = {FeedbackStatus::FINISHED, FeedbackStatus::FAILED,
                                                 FeedbackStatus::RUNNING, FeedbackStatus::PAUSED,
                                                 FeedbackStatus::CANCELED};
  // Same order as kStatuses, so index i names kStatuses[i].
  static constexpr const char* kStatusNames[] = {"FINISHED", "FAILED", "RUNNING", "PAUSED", "CANCELED"};

  static AsyncInterfaceResultStatus object() {
    AsyncInterfaceResultStatus a;
    a.header = header("async");
    int slot = 0;
    // Generic over the status field's type. slot is captured by reference, so each call takes the
    // next kSlots entry. On the seventh call slot is 6: the tag is "get_png_map_status" and 6 % 5
    // = 1 gives FAILED.
    auto fill = [&slot](auto& status) {
      status.header = header(kSlots[slot]);
      status.status = kStatuses[slot % 5];
      ++slot;
    };
    // These calls must follow kSlots order. A swapped pair would pair a field with another slot's
    // tag and status.
    fill(a.save_map_status);
    fill(a.switch_map_status);
    fill(a.change_running_mode_status);
    fill(a.relocation_status);
    fill(a.get_grid_map_status);
    fill(a.send_grid_map_status);
    fill(a.get_png_map_status);
    fill(a.send_png_map_status);
    fill(a.set_png_all_status);
    fill(a.get_png_all_status);
    fill(a.set_grid_all_status);
    fill(a.get_grid_all_status);
    fill(a.preview_png_map_status);
    fill(a.align_railway_status);
    return a;
  }
  static json wire() {
    json j = {{"header", headerWire("async")}};
    // 14 is the number of kSlots entries. wire() repeats the pairing of object() through the same
    // slot % 5.
    for (int slot = 0; slot < 14; ++slot) {
      j[kSlots[slot]] = {{"header", headerWire(kSlots[slot])}, {"status", kStatusNames[slot % 5]}};
    }
    return j;
  }
};

template <>
struct Sample<IpAddressInfo> {
  static IpAddressInfo object() {
    // Nine strings in member order, each distinct, so any two swapped fields show.
    return {"wired-1", "ethernet", "eth0", "192.0.2.10/24", "192.0.2.1", "manual", "192.0.2.53", "2001:db8::10/64",
            "2001:db8::1"};
  }
  static json wire() {
    return {{"name", "wired-1"},           {"type", "ethernet"},        {"device", "eth0"},
            {"ipv4_ip", "192.0.2.10/24"},  {"ipv4_gateway", "192.0.2.1"}, {"ipv4_method", "manual"},
            {"ipv4_dns", "192.0.2.53"},    {"ipv6_ip", "2001:db8::10/64"}, {"ipv6_gateway", "2001:db8::1"}};
  }
};

template <>
struct Sample<AdjustParam> {
  // Order: enable, forward_flag, max_distance, max_angle.
  static AdjustParam object() { return {true, false, 0.25, 0.5}; }
  static json wire() { return {{"enable", true}, {"forward_flag", false}, {"max_distance", 0.25}, {"max_angle", 0.5}}; }
};

template <>
struct Sample<NavGoalType> {
  static NavGoalType object() {
    // forward_flag is true here while the nested AdjustParam's forward_flag is false, so the two
    // cannot be mixed up unnoticed.
    return {header("goal"), NavType::FREE_TO_STATION, {1.0, 2.0, 0.5}, {"st-a", "st-b"}, true, false,
            Sample<AdjustParam>::object(), {0.75, 0.125}};
  }
  static json wire() {
    return {{"header", headerWire("goal")},
            {"type", "FREE_TO_STATION"},
            {"target_pose", {{"x", 1.0}, {"y", 2.0}, {"yaw", 0.5}}},
            {"stations_id", {"st-a", "st-b"}},
            {"forward_flag", true},
            {"goal_end_rotate", false},
            {"secondary_adjustment", Sample<AdjustParam>::wire()},
            {"max_vel", {{"v", 0.75}, {"w", 0.125}}}};
  }
};

template <>
struct Sample<NavInfo> {
  static NavInfo object() {
    // type and nav_type take different NavType values, so a swap between them shows.
    return {header("nav"),
            FeedbackStatus::RUNNING,
            NavType::FREE_TO_STATION,
            NavType::PATH_TO_STATION,
            AutoChargingType::FORCE_TO_BOARD,
            Sample<StationMark>::object(),
            {{0.5f, 1.0f}, {1.5f, 2.0f}}};
  }
  static json wire() {
    return {{"header", headerWire("nav")},
            {"status", "RUNNING"},
            {"type", "FREE_TO_STATION"},
            {"nav_type", "PATH_TO_STATION"},
            {"auto_charging_type", "FORCE_TO_BOARD"},
            {"goal_station", Sample<StationMark>::wire()},
            {"current_trajectory", {{{"x", 0.5}, {"y", 1.0}}, {{"x", 1.5}, {"y", 2.0}}}}};
  }
};

template <>
struct Sample<AutoChargingCommand> {
  static AutoChargingCommand object() {
    // max_speed differs from the Speed sample, so borrowing that sample by mistake would show.
    return {header("charge"), AutoChargingType::LOW_POWER_TO_BOARD, "cp-1", "st-park", {0.25, 0.125}};
  }
  static json wire() {
    return {{"header", headerWire("charge")},
            {"auto_charging_type", "LOW_POWER_TO_BOARD"},
            {"cp_station_id", "cp-1"},
            {"leave_to_station_id", "st-park"},
            {"max_speed", {{"v", 0.25}, {"w", 0.125}}}};
  }
};

template <>
struct Sample<FirmwareUpdateParam> {
  static FirmwareUpdateParam object() {
    // Each of the three motor fields gets a different mode, so a field written under another's key
    // shows.
    return {FirmwareUpdateMode::UPDATE, FirmwareUpdateMode::NOT_UPDATE, FirmwareUpdateMode::FORCED_UPDATE,
            "/data/firmware/fw-3.2.bin"};
  }
  static json wire() {
    return {{"left_motor", "UPDATE"},
            {"right_motor", "NOT_UPDATE"},
            {"master_board", "FORCED_UPDATE"},
            {"firmware_file_path", "/data/firmware/fw-3.2.bin"}};
  }
};

template <>
struct Sample<FirmwareUpdateProcessInfo> {
  // 42.5 is exact, so the wire side holds the same number.
  static FirmwareUpdateProcessInfo object() { return {"flashing master board", 42.5}; }
  static json wire() { return {{"update_info", "flashing master board"}, {"update_progress", 42.5}}; }
};

template <>
struct Sample<CalibrationProcessInfo> {
  // A count beyond the signed 32-bit range: the field is unsigned on the wire too.
  static CalibrationProcessInfo object() {
    return {header("calib"), CalibrationType::LASER_ODOM, FeedbackStatus::FAILED, 4000000000u};
  }
  // The u suffix keeps the expected count an unsigned JSON number.
  static json wire() {
    return {{"header", headerWire("calib")},
            {"type", "LASER_ODOM"},
            {"status", "FAILED"},
            {"collected_data_count", 4000000000u}};
  }
};

}  // namespace samples
}  // namespace mavo_interface
