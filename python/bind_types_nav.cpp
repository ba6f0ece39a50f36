// Records of navigation, charging, firmware, calibration and scripts.

#include "bind_records.h"

namespace mavo_interface::python {

void bindNavTypes(py::module_& m) {
  enumeration<NavType>(m, "NavType",
                       {{"NONE", NavType::NONE},
                        {"FREE_TO_POSE", NavType::FREE_TO_POSE},
                        {"FREE_TO_STATION", NavType::FREE_TO_STATION},
                        {"PATH_TO_STATION", NavType::PATH_TO_STATION}});

  Record<AdjustParam>(m, "AdjustParam")
      .field("enable", &AdjustParam::enable)
      .field("forward_flag", &AdjustParam::forward_flag)
      .field("max_distance", &AdjustParam::max_distance)
      .field("max_angle", &AdjustParam::max_angle);

  Record<NavGoalType>(m, "NavGoalType")
      .field("header", &NavGoalType::header)
      .field("type", &NavGoalType::type)
      .field("target_pose", &NavGoalType::target_pose)
      .field("stations_id", &NavGoalType::stations_id)
      .field("forward_flag", &NavGoalType::forward_flag)
      .field("goal_end_rotate", &NavGoalType::goal_end_rotate)
      .field("secondary_adjustment", &NavGoalType::secondary_adjustment)
      .field("max_vel", &NavGoalType::max_vel);

  enumeration<AutoChargingType>(m, "AutoChargingType",
                                {{"NONE", AutoChargingType::NONE},
                                 {"LOW_POWER_TO_BOARD", AutoChargingType::LOW_POWER_TO_BOARD},
                                 {"HIGH_POWER_LEAVE_BOARD", AutoChargingType::HIGH_POWER_LEAVE_BOARD},
                                 {"FORCE_TO_BOARD", AutoChargingType::FORCE_TO_BOARD},
                                 {"FORCE_LEAVE_BOARD", AutoChargingType::FORCE_LEAVE_BOARD}});

  // Kept in a variable instead of ending in the field chain, so that the deprecated property can
  // be added to the same class afterwards.
  Record<NavInfo> nav_info(m, "NavInfo");
  nav_info.field("header", &NavInfo::header)
      .field("status", &NavInfo::status)
      .field("nav_type", &NavInfo::nav_type, "当前导航类型")
      .field("auto_charging_type", &NavInfo::auto_charging_type)
      .field("goal_station", &NavInfo::goal_station)
      .field("current_trajectory", &NavInfo::current_trajectory);
  // The record's own `type` member stays out of reach: old scripts that read `type` get
  // `nav_type`, with a warning that they should move.
  nav_info.def_property_readonly(
      "type",
      [](const NavInfo& info) {
        // PyErr_WarnEx returns nonzero when a warnings filter turns the warning into an exception.
        // Stacklevel 1 attributes the warning to the Python line that read .type, and under
        // Python's default filters a DeprecationWarning shows only when that line is in __main__.
        if (PyErr_WarnEx(PyExc_DeprecationWarning, "NavInfo.type 已弃用，请使用 nav_type 替代", 1) != 0) {
          // Throwing error_already_set hands the pending exception back to pybind11, which
          // re-raises it in Python. Returning normally with the error still set is not allowed by
          // the C API.
          throw py::error_already_set();  // warnings configured as errors
        }
        // The property returns the same value as nav_type, so info.type == info.nav_type. It has
        // no setter, so assigning to info.type fails instead of reaching the record.
        return info.nav_type;
      },
      "Deprecated since 0.7.0: 请使用 `nav_type` 替代。此属性返回 nav_type 的值。");

  // This is the record that sendAutoChargingCommand takes, per the notice its superseded charging
  // operations carry. One command record replaces the separate check-power, forced-to-board and
  // leave-target-station calls.
  Record<AutoChargingCommand>(m, "AutoChargingCommand")
      .field("header", &AutoChargingCommand::header)
      .field("auto_charging_type", &AutoChargingCommand::auto_charging_type)
      .field("cp_station_id", &AutoChargingCommand::cp_station_id)
      .field("leave_to_station_id", &AutoChargingCommand::leave_to_station_id)
      .field("max_speed", &AutoChargingCommand::max_speed);

  enumeration<FirmwareUpdateMode>(m, "FirmwareUpdateMode",
                                  {{"NONE", FirmwareUpdateMode::NONE},
                                   {"UPDATE", FirmwareUpdateMode::UPDATE},
                                   {"FORCED_UPDATE", FirmwareUpdateMode::FORCED_UPDATE},
                                   {"NOT_UPDATE", FirmwareUpdateMode::NOT_UPDATE}});

  Record<FirmwareUpdateParam>(m, "FirmwareUpdateParam")
      .field("left_motor", &FirmwareUpdateParam::left_motor)
      .field("right_motor", &FirmwareUpdateParam::right_motor)
      .field("master_board", &FirmwareUpdateParam::master_board)
      .field("firmware_file_path", &FirmwareUpdateParam::firmware_file_path);

  Record<FirmwareUpdateProcessInfo>(m, "FirmwareUpdateProcessInfo")
      .field("update_info", &FirmwareUpdateProcessInfo::update_info)
      .field("update_progress", &FirmwareUpdateProcessInfo::update_progress);

  // This is the last enumeration in bindTypes' order with a NONE member, since ScriptRuntimeState
  // has none. By the last-wins rule, a bare exported NONE resolves to CalibrationType.NONE.
  enumeration<CalibrationType>(m, "CalibrationType",
                               {{"NONE", CalibrationType::NONE}, {"LASER_ODOM", CalibrationType::LASER_ODOM}});

  Record<CalibrationProcessInfo>(m, "CalibrationProcessInfo")
      .field("header", &CalibrationProcessInfo::header)
      .field("type", &CalibrationProcessInfo::type)
      .field("status", &CalibrationProcessInfo::status)
      .field("collected_data_count", &CalibrationProcessInfo::collected_data_count);

  // Registered last of all; its RUNNING and PAUSED share names with FeedbackStatus. Under the
  // last-wins rule, an exported bare RUNNING or PAUSED is therefore the script state, not the task
  // status.
  enumeration<ScriptRuntimeState>(m, "ScriptRuntimeState",
                                  {{"RUNNING", ScriptRuntimeState::RUNNING},
                                   {"PAUSED", ScriptRuntimeState::PAUSED},
                                   {"STOPPED", ScriptRuntimeState::STOPPED},
                                   {"ABORTING", ScriptRuntimeState::ABORTING}});
}

}  // namespace mavo_interface::python
