// JSON conversions of navigation goals and state, charging commands, firmware updates and
// calibration progress.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

template <>
struct Members<AdjustParam> {
  static constexpr auto list =
      std::make_tuple(member("enable", &AdjustParam::enable), member("forward_flag", &AdjustParam::forward_flag),
                      member("max_distance", &AdjustParam::max_distance), member("max_angle", &AdjustParam::max_angle));
};

template <>
struct Members<NavGoalType> {
  using N = NavGoalType;
  static constexpr auto list = std::make_tuple(
      member("header", &N::header), member("type", &N::type), member("target_pose", &N::target_pose),
      member("stations_id", &N::stations_id), member("forward_flag", &N::forward_flag),
      member("goal_end_rotate", &N::goal_end_rotate), member("secondary_adjustment", &N::secondary_adjustment),
      member("max_vel", &N::max_vel));
};

// "type" and "nav_type" are read into separate fields and both are required; "type" stays for
// older applications.
template <>
struct Members<NavInfo> {
  using N = NavInfo;
  static constexpr auto list = std::make_tuple(
      member("header", &N::header), member("status", &N::status), member("type", &N::type),
      member("nav_type", &N::nav_type), member("auto_charging_type", &N::auto_charging_type),
      member("goal_station", &N::goal_station), member("current_trajectory", &N::current_trajectory));
};

template <>
struct Members<AutoChargingCommand> {
  using A = AutoChargingCommand;
  static constexpr auto list = std::make_tuple(
      member("header", &A::header), member("auto_charging_type", &A::auto_charging_type),
      member("cp_station_id", &A::cp_station_id), member("leave_to_station_id", &A::leave_to_station_id),
      member("max_speed", &A::max_speed));
};

template <>
struct Members<FirmwareUpdateParam> {
  using F = FirmwareUpdateParam;
  static constexpr auto list =
      std::make_tuple(member("left_motor", &F::left_motor), member("right_motor", &F::right_motor),
                      member("master_board", &F::master_board), member("firmware_file_path", &F::firmware_file_path));
};

template <>
struct Members<FirmwareUpdateProcessInfo> {
  static constexpr auto list = std::make_tuple(member("update_info", &FirmwareUpdateProcessInfo::update_info),
                                               member("update_progress", &FirmwareUpdateProcessInfo::update_progress));
};

template <>
struct Members<CalibrationProcessInfo> {
  using C = CalibrationProcessInfo;
  static constexpr auto list =
      std::make_tuple(member("header", &C::header), member("type", &C::type), member("status", &C::status),
                      member("collected_data_count", &C::collected_data_count));
};

}  // namespace record_json

MAVO_DEFINE_RECORD_JSON(AdjustParam)
MAVO_DEFINE_RECORD_JSON(NavGoalType)
MAVO_DEFINE_RECORD_JSON(NavInfo)
MAVO_DEFINE_RECORD_JSON(AutoChargingCommand)
MAVO_DEFINE_RECORD_JSON(FirmwareUpdateParam)
MAVO_DEFINE_RECORD_JSON(FirmwareUpdateProcessInfo)
MAVO_DEFINE_RECORD_JSON(CalibrationProcessInfo)

}  // namespace mavo_interface
