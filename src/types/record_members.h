/*
 * Per-record member lists that writeRecord and readRecord in record_json.h fold over. Each tuple
 * entry pairs a JSON key with a pointer to the field it fills and a presence rule. readRecord
 * visits the entries left to right, so the first absent required key is the one j.at reports.
 * Reading has no rollback: members before a failing one already hold new values, and later ones
 * keep their old values. The writer ignores presence and emits every listed key; here only
 * Header's error_code and AsyncInterfaceResultStatus's preview_png_map_status are optional.
 */
#pragma once
// The member lists of the records. They sit in a header because two readers and writers share
// them: the general conversions (the *_types.cpp files) and the direct path of large_records.cpp,
// which must look up exactly the same members.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

template <>
struct Members<Point2d> {
  // Both keys are required, so {"x": 2.9} fails at "y". If a field is integral, a float value such
  // as 2.9 goes through integerFromDouble and is stored as 2, not through the library's cast.
  static constexpr auto list = std::make_tuple(member("x", &Point2d::x), member("y", &Point2d::y));
};

template <>
struct Members<Pose2d> {
  // Read as x, y, yaw; for an object missing y and yaw the error names y, and x has already been
  // overwritten.
  static constexpr auto list =
      std::make_tuple(member("x", &Pose2d::x), member("y", &Pose2d::y), member("yaw", &Pose2d::yaw));
};

template <>
struct Members<Speed> {
  // v is read before w; a JSON value beyond float range lands in a float field as plus or minus
  // infinity instead of failing.
  static constexpr auto list = std::make_tuple(member("v", &Speed::v), member("w", &Speed::w));
};

// The writer emits error_code regardless of its presence rule. Only reading looks it up with find
// and returns without touching the field when it is absent, so a reused header holding 3 stays at
// 3.
template <>
struct Members<Header> {
  // "error_code" may be left out; the header then keeps what it held (-1 when newly made).
  static constexpr auto list =
      std::make_tuple(member("id", &Header::id), member("name", &Header::name), member("stamp", &Header::stamp),
                      member("map_id", &Header::map_id),
                      member("error_code", &Header::error_code, Presence::kOptionalKeep));
};

template <>
struct Members<StationMark> {
  // The nested header and pose reach readValue's last branch, j.get_to, so each must be a JSON
  // object that its own from_json accepts.
  static constexpr auto list = std::make_tuple(member("header", &StationMark::header),
                                               member("type", &StationMark::type), member("pose", &StationMark::pose));
};

template <>
struct Members<PathStation> {
  // Seven required keys. Any vector field here is filled by readArray, which reads into a fresh
  // vector and moves it in only after every element succeeded, so a bad element leaves the old
  // contents in place.
  static constexpr auto list = std::make_tuple(
      member("header", &PathStation::header), member("shape", &PathStation::shape),
      member("use_direction", &PathStation::use_direction), member("max_speed", &PathStation::max_speed),
      member("start_station_id", &PathStation::start_station_id),
      member("end_station_id", &PathStation::end_station_id), member("control_points", &PathStation::control_points));
};

template <>
struct Members<MapInfo> {
  // data comes last, so a reply lacking both width and data is reported as lacking width. A
  // non-array data in a vector field raises the library's "type must be array" error.
  static constexpr auto list =
      std::make_tuple(member("header", &MapInfo::header), member("resolution", &MapInfo::resolution),
                      member("width", &MapInfo::width), member("height", &MapInfo::height),
                      member("origin", &MapInfo::origin), member("format", &MapInfo::format),
                      member("data", &MapInfo::data));
};

template <>
struct Members<MapVirtualArea> {
  // All five keys, width_speed included, must be present, or reading throws at the first one
  // missing.
  static constexpr auto list =
      std::make_tuple(member("header", &MapVirtualArea::header), member("type", &MapVirtualArea::type),
                      member("shape", &MapVirtualArea::shape), member("width_speed", &MapVirtualArea::width_speed),
                      member("vertex", &MapVirtualArea::vertex));
};

template <>
struct Members<MapAllInfo> {
  // All four parts are required. A failure inside stations leaves map already replaced and paths
  // and virtual_areas untouched.
  static constexpr auto list =
      std::make_tuple(member("map", &MapAllInfo::map), member("stations", &MapAllInfo::stations),
                      member("paths", &MapAllInfo::paths), member("virtual_areas", &MapAllInfo::virtual_areas));
};

// Read in this order, not the field order: a reply missing several members names the first
// one here (the firmware versions before the battery figures, the error-code table last).
template <>
struct Members<AgvDetails> {
  // Keys are matched exactly as written, so "MFD" and "SN" must be in capitals; a lower-case "sn"
  // counts as missing.
  static constexpr auto list = std::make_tuple(
      member("name", &AgvDetails::name), member("version", &AgvDetails::version), member("MFD", &AgvDetails::MFD),
      member("SN", &AgvDetails::SN), member("left_motor_firmware_version", &AgvDetails::left_motor_firmware_version),
      member("right_motor_firmware_version", &AgvDetails::right_motor_firmware_version),
      member("master_board_firmware_version", &AgvDetails::master_board_firmware_version),
      member("hardware_abstraction_version", &AgvDetails::hardware_abstraction_version),
      member("communication_version", &AgvDetails::communication_version),
      member("battery_version", &AgvDetails::battery_version), member("loop_times", &AgvDetails::loop_times),
      member("surplus_capacity", &AgvDetails::surplus_capacity), member("max_speed", &AgvDetails::max_speed),
      member("max_angular", &AgvDetails::max_angular), member("error_code_version", &AgvDetails::error_code_version));
};

template <>
struct Members<RunningInfo> {
  // All twenty keys are required. A field declared bool is read by get_to, not readNumber, so a 0
  // or 1 sent for a flag is refused with the library's type error.
  static constexpr auto list = std::make_tuple(
      member("header", &RunningInfo::header), member("running_mode", &RunningInfo::running_mode),
      member("current_speed", &RunningInfo::current_speed), member("location_score", &RunningInfo::location_score),
      member("total_dist", &RunningInfo::total_dist), member("current_dist", &RunningInfo::current_dist),
      member("total_running_time", &RunningInfo::total_running_time),
      member("current_running_time", &RunningInfo::current_running_time),
      member("battery_voltage", &RunningInfo::battery_voltage),
      member("battery_current", &RunningInfo::battery_current),
      member("remaining_voltage", &RunningInfo::remaining_voltage),
      member("battery_status", &RunningInfo::battery_status),
      member("safety_edge_status", &RunningInfo::safety_edge_status),
      member("low_battery", &RunningInfo::low_battery), member("pause", &RunningInfo::pause),
      member("emergency_stop", &RunningInfo::emergency_stop), member("blocked", &RunningInfo::blocked),
      member("localization_loss", &RunningInfo::localization_loss),
      member("fault_alarm", &RunningInfo::fault_alarm), member("break_release_flag", &RunningInfo::break_release_flag));
};

// This is the shared list for records that are only a header plus a status. Specialisations
// inherit from it, so Members<X>::list names this static member and both keys are required.
template <class WorkingStatus>
struct WorkingStatusMembers {
  static constexpr auto list =
      std::make_tuple(member("header", &WorkingStatus::header), member("status", &WorkingStatus::status));
};

// Read in this order, not the field order: a reply missing several members names the first
// one here. "preview_png_map_status" may be left out.
template <>
struct Members<AsyncInterfaceResultStatus> {
  using A = AsyncInterfaceResultStatus;
  // When preview_png_map_status is absent it is reset to a value-initialised Field{}, unlike
  // Header's error_code. A reused record therefore carries no old preview status into a reply that
  // lacks it.
  static constexpr auto list = std::make_tuple(
      member("header", &A::header), member("save_map_status", &A::save_map_status),
      member("switch_map_status", &A::switch_map_status),
      member("change_running_mode_status", &A::change_running_mode_status),
      member("relocation_status", &A::relocation_status), member("set_png_all_status", &A::set_png_all_status),
      member("get_png_all_status", &A::get_png_all_status), member("send_grid_map_status", &A::send_grid_map_status),
      member("get_grid_map_status", &A::get_grid_map_status), member("send_png_map_status", &A::send_png_map_status),
      member("get_png_map_status", &A::get_png_map_status), member("set_grid_all_status", &A::set_grid_all_status),
      member("get_grid_all_status", &A::get_grid_all_status),
      member("preview_png_map_status", &A::preview_png_map_status, Presence::kOptionalReset),
      member("align_railway_status", &A::align_railway_status));
};

template <>
struct Members<IpAddressInfo> {
  using I = IpAddressInfo;
  // Nine members, all required and read in field order. readValue does no format check on the
  // address strings.
  static constexpr auto list =
      std::make_tuple(member("name", &I::name), member("type", &I::type), member("device", &I::device),
                      member("ipv4_ip", &I::ipv4_ip), member("ipv4_gateway", &I::ipv4_gateway),
                      member("ipv4_method", &I::ipv4_method), member("ipv4_dns", &I::ipv4_dns),
                      member("ipv6_ip", &I::ipv6_ip), member("ipv6_gateway", &I::ipv6_gateway));
};


// Gives a record the shared header/status list without restating it. The macro is undefined right
// after its fourteen uses, so it does not reach files that include this header.
#define MAVO_WORKING_STATUS_MEMBERS(Record) \
  template <>                               \
  struct Members<Record> : WorkingStatusMembers<Record> {};
MAVO_WORKING_STATUS_MEMBERS(SaveMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(SwitchMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(ChangeModeWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(RelocationWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(SetPngMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(GetPngMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(GetGridMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(SendGridMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(GetPngMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(SendPngMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(SetGridMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(GetGridMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(PreviewPngMapWorkingStatus)
MAVO_WORKING_STATUS_MEMBERS(AutoAlignRailwayWorkingStatus)
#undef MAVO_WORKING_STATUS_MEMBERS

template <>
struct Members<AdjustParam> {
  // Inside a NavGoalType, an AdjustParam object missing max_angle fails only after its first three
  // fields are overwritten.
  static constexpr auto list =
      std::make_tuple(member("enable", &AdjustParam::enable), member("forward_flag", &AdjustParam::forward_flag),
                      member("max_distance", &AdjustParam::max_distance), member("max_angle", &AdjustParam::max_angle));
};

template <>
struct Members<NavGoalType> {
  using N = NavGoalType;
  // Eight required keys. An exception from a nested object's own read propagates out of readRecord
  // and fails the whole goal.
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
  // status is read before type, so a reply missing both reports status.
  static constexpr auto list = std::make_tuple(
      member("header", &N::header), member("status", &N::status), member("type", &N::type),
      member("nav_type", &N::nav_type), member("auto_charging_type", &N::auto_charging_type),
      member("goal_station", &N::goal_station), member("current_trajectory", &N::current_trajectory));
};

template <>
struct Members<AutoChargingCommand> {
  using A = AutoChargingCommand;
  // Five required keys. to_json always writes all five, so a command it wrote reads back.
  static constexpr auto list = std::make_tuple(
      member("header", &A::header), member("auto_charging_type", &A::auto_charging_type),
      member("cp_station_id", &A::cp_station_id), member("leave_to_station_id", &A::leave_to_station_id),
      member("max_speed", &A::max_speed));
};

template <>
struct Members<FirmwareUpdateParam> {
  using F = FirmwareUpdateParam;
  // firmware_file_path is read last, after the three component entries.
  static constexpr auto list =
      std::make_tuple(member("left_motor", &F::left_motor), member("right_motor", &F::right_motor),
                      member("master_board", &F::master_board), member("firmware_file_path", &F::firmware_file_path));
};

template <>
struct Members<FirmwareUpdateProcessInfo> {
  // Two required members and no header.
  static constexpr auto list = std::make_tuple(member("update_info", &FirmwareUpdateProcessInfo::update_info),
                                               member("update_progress", &FirmwareUpdateProcessInfo::update_progress));
};

template <>
struct Members<CalibrationProcessInfo> {
  using C = CalibrationProcessInfo;
  // If collected_data_count is integral, a JSON float such as 12.0 is stored as 12 through
  // integerFromDouble.
  static constexpr auto list =
      std::make_tuple(member("header", &C::header), member("type", &C::type), member("status", &C::status),
                      member("collected_data_count", &C::collected_data_count));
};

}  // namespace record_json
}  // namespace mavo_interface
