// JSON conversions of what the controller reports about the vehicle.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

// Read in this order, not the field order: a reply missing several members names the first
// one here (the firmware versions before the battery figures, the error-code table last).
template <>
struct Members<AgvDetails> {
  // These specialisations must come before the MAVO_DEFINE_RECORD_JSON lines below. An explicit
  // specialisation has to be declared before readRecord and writeRecord are instantiated with it.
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
  // All twenty members are required. A reply lacking blocked fails at that key after header
  // through emergency_stop were already written into the record.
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

template <class WorkingStatus>
struct WorkingStatusMembers {
  // Base list for header-plus-status records. The MAVO_WORKING_STATUS_JSON expansions below derive
  // a Members specialisation from it and then emit that record's two conversions.
  static constexpr auto list =
      std::make_tuple(member("header", &WorkingStatus::header), member("status", &WorkingStatus::status));
};

// Read in this order, not the field order: a reply missing several members names the first
// one here. "preview_png_map_status" may be left out.
template <>
struct Members<AsyncInterfaceResultStatus> {
  using A = AsyncInterfaceResultStatus;
  // When preview_png_map_status is absent it becomes Field{} rather than keeping an older value.
  // Every other key here must be present, and the first one missing in this order is the one
  // reported.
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
  // Read in field order, name first; all nine keys are required, and a missing ipv6_gateway is
  // found only after the other eight were written.
  static constexpr auto list =
      std::make_tuple(member("name", &I::name), member("type", &I::type), member("device", &I::device),
                      member("ipv4_ip", &I::ipv4_ip), member("ipv4_gateway", &I::ipv4_gateway),
                      member("ipv4_method", &I::ipv4_method), member("ipv4_dns", &I::ipv4_dns),
                      member("ipv6_ip", &I::ipv6_ip), member("ipv6_gateway", &I::ipv6_gateway));
};

}  // namespace record_json

// Each expansion defines to_json and from_json. to_json builds a fresh object and then replaces j.
// from_json fills the record in list order and throws from j.at at the first absent required key.
// Fields read before that key keep their new values, because nothing is restored.
MAVO_DEFINE_RECORD_JSON(AgvDetails)
MAVO_DEFINE_RECORD_JSON(RunningInfo)
MAVO_DEFINE_RECORD_JSON(AsyncInterfaceResultStatus)
MAVO_DEFINE_RECORD_JSON(IpAddressInfo)

#define MAVO_WORKING_STATUS_JSON(Record)                                                             \
  namespace record_json {                                                                            \
  template <>                                                                                        \
  struct Members<Record> : WorkingStatusMembers<Record> {};                                          \
  }                                                                                                  \
  MAVO_DEFINE_RECORD_JSON(Record)
MAVO_WORKING_STATUS_JSON(SaveMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(SwitchMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(ChangeModeWorkingStatus)
MAVO_WORKING_STATUS_JSON(RelocationWorkingStatus)
MAVO_WORKING_STATUS_JSON(SetPngMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_JSON(GetPngMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_JSON(GetGridMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(SendGridMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(GetPngMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(SendPngMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(SetGridMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_JSON(GetGridMapAllInfoWorkingStatus)
MAVO_WORKING_STATUS_JSON(PreviewPngMapWorkingStatus)
MAVO_WORKING_STATUS_JSON(AutoAlignRailwayWorkingStatus)
#undef MAVO_WORKING_STATUS_JSON

}  // namespace mavo_interface
