// The records and enumerations of the vehicle API as Python classes, registered area by area
// from files of their own, so that the heavy template code compiles on several cores.

#include "bind_records.h"

namespace mavo_interface::python {

namespace {

// Sixteen per-task status names that bindCoreTypes binds to the one FeedbackStatus class object. A
// name added here becomes one more module attribute whose members are FeedbackStatus's own, so
// NavStatus.RUNNING is FeedbackStatus.RUNNING.
const char* const kFeedbackStatusAliases[] = {
    "NavStatus",          "SaveMapStatus",           "SwitchMapStatus",         "ChangeRunningModeStatus",
    "RelocationStatus",   "SetPngMapAllInfoStatus",  "GetPngMapAllInfoStatus",  "GetGridMapStatus",
    "SendGridMapStatus",  "GetPngMapStatus",         "SendPngMapStatus",        "SetGridMapAllInfoStatus",
    "GetGridMapAllInfoStatus", "CalibrationStatus",  "PreviewPngMapStatus",     "AutoAlignRailwayStatus",
};

}  // namespace

// Must stay first in bindTypes because RunningMode and FeedbackStatus register their member names
// here. Any later enumeration with the same name, such as PathShape's or NavType's NONE, replaces
// that name at module level when both are exported.
void bindCoreTypes(py::module_& m) {
  Record<AgvDetails>(m, "AgvDetails")
      .field("name", &AgvDetails::name)
      .field("version", &AgvDetails::version)
      .field("MFD", &AgvDetails::MFD)
      .field("SN", &AgvDetails::SN)
      .field("communication_version", &AgvDetails::communication_version)
      .field("battery_version", &AgvDetails::battery_version)
      .field("loop_times", &AgvDetails::loop_times)
      .field("surplus_capacity", &AgvDetails::surplus_capacity)
      .field("left_motor_firmware_version", &AgvDetails::left_motor_firmware_version)
      .field("right_motor_firmware_version", &AgvDetails::right_motor_firmware_version)
      .field("master_board_firmware_version", &AgvDetails::master_board_firmware_version)
      .field("hardware_abstraction_version", &AgvDetails::hardware_abstraction_version)
      .field("max_speed", &AgvDetails::max_speed)
      .field("max_angular", &AgvDetails::max_angular)
      .field("error_code_version", &AgvDetails::error_code_version);

  // The two-number setControlSpeed overload on RpcClient builds this record as Speed{v, w}, so
  // Python callers can pass either a Speed or its two numbers.
  Record<Speed>(m, "Speed").field("v", &Speed::v, "线速度 (m/s)").field("w", &Speed::w, "角速度 (rad/s)");

  // These are the same five fields that commandHeader fills for a command's default header in the
  // client bindings, and that default's printed text spells them out by name. Renaming one here
  // leaves that text describing a field that no longer exists.
  Record<Header>(m, "Header")
      .field("id", &Header::id, "唯一标识符")
      .field("name", &Header::name, "设备名称")
      .field("stamp", &Header::stamp, "纳秒时间戳")
      .field("map_id", &Header::map_id, "当前地图ID")
      .field("error_code", &Header::error_code, "错误码");

  enumeration<RunningMode>(m, "RunningMode",
                           {{"NONE", RunningMode::NONE},
                            {"START", RunningMode::START},
                            {"MAPPING", RunningMode::MAPPING},
                            {"NAVIGATE", RunningMode::NAVIGATE},
                            {"CHARGING", RunningMode::CHARGING},
                            {"MAINTAIN", RunningMode::MAINTAIN},
                            {"STOP", RunningMode::STOP}});

  Record<RunningInfo>(m, "RunningInfo")
      .field("header", &RunningInfo::header)
      .field("running_mode", &RunningInfo::running_mode)
      .field("current_speed", &RunningInfo::current_speed)
      .field("location_score", &RunningInfo::location_score)
      .field("total_dist", &RunningInfo::total_dist)
      .field("current_dist", &RunningInfo::current_dist)
      .field("total_running_time", &RunningInfo::total_running_time)
      .field("current_running_time", &RunningInfo::current_running_time)
      .field("battery_voltage", &RunningInfo::battery_voltage)
      .field("battery_current", &RunningInfo::battery_current)
      .field("remaining_voltage", &RunningInfo::remaining_voltage)
      .field("battery_status", &RunningInfo::battery_status)
      .field("safety_edge_status", &RunningInfo::safety_edge_status)
      .field("low_battery", &RunningInfo::low_battery)
      .field("pause", &RunningInfo::pause)
      .field("emergency_stop", &RunningInfo::emergency_stop)
      .field("blocked", &RunningInfo::blocked)
      .field("localization_loss", &RunningInfo::localization_loss)
      .field("fault_alarm", &RunningInfo::fault_alarm)
      .field("break_release_flag", &RunningInfo::break_release_flag);

  // Pose2d carries a heading in yaw, while Point2d below has only a position. The unit notes
  // travel as the fields' docstrings.
  Record<Pose2d>(m, "Pose2d")
      .field("x", &Pose2d::x, "x坐标 (m)")
      .field("y", &Pose2d::y, "y坐标 (m)")
      .field("yaw", &Pose2d::yaw, "角度 (rad)");

  Record<Point2d>(m, "Point2d").field("x", &Point2d::x, "x坐标 (m)").field("y", &Point2d::y, "y坐标 (m)");

  // The aliases below read m.attr("FeedbackStatus"), so this class must already be on the module;
  // moving the loop above this call would fail that lookup.
  enumeration<FeedbackStatus>(m, "FeedbackStatus",
                              {{"NONE", FeedbackStatus::NONE},
                               {"FINISHED", FeedbackStatus::FINISHED},
                               {"FAILED", FeedbackStatus::FAILED},
                               {"RUNNING", FeedbackStatus::RUNNING},
                               {"PAUSED", FeedbackStatus::PAUSED},
                               {"CANCELED", FeedbackStatus::CANCELED}});
  // The per-task names of the library are one and the same class here.
  for (const char* alias : kFeedbackStatusAliases) m.attr(alias) = m.attr("FeedbackStatus");
}

// Exported enumeration members share module attributes ("NONE", "RUNNING", "LINE"...): the
// member of the enumeration registered last wins, so the areas go in this order.
void bindTypes(py::module_& m) {
  // The last-wins rule above depends on this fixed order. With bindNavTypes last,
  // ScriptRuntimeState's RUNNING and PAUSED take those bare names from FeedbackStatus.
  // CalibrationType, the last enumeration with a NONE, takes NONE whenever the members are
  // exported.
  bindCoreTypes(m);
  bindStatusTypes(m);
  bindMapTypes(m);
  bindNavTypes(m);
}

}  // namespace mavo_interface::python
