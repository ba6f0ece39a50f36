#pragma once
// The records and enumerations that vehicle operations exchange with the controller, and their
// JSON forms.
//
// Records are plain aggregates: public fields, no base, no behaviour besides the two JSON
// conversions. A newly made record (`T{}` or `T t;`) has empty strings and vectors, numbers 0,
// flags false, enumerations at their value-0 enumerator and every contained Header with
// `error_code` -1.
//
// JSON form of a record: one object, one member per field, keyed by the field's name exactly
// (`AgvDetails::MFD` is "MFD"). The object keeps its keys sorted, so it is emitted in byte order
// of the keys whatever the field order is. Writing replaces the target value whole. Reading
// looks the members up in a fixed order per record and stops at the first member that is
// missing or of the wrong JSON type, raising the JSON library's own error
// (nlohmann::json::exception: "key 'x' not found", "type must be number, but is null",
// "cannot use at() with null", ...); members that are not looked for are ignored. Exceptions:
// - `Point2d` never fails: sampled geometry arrives in bulk, and one bad point must not cost a
//   whole trajectory. A failed point keeps what it held for the coordinates not yet read.
// - "error_code" of a Header may be absent (the field keeps what it held), and so may
//   "preview_png_map_status" of AsyncInterfaceResultStatus (the field is then reset to a newly
//   made value, so a stale preview status never survives a read). Present but null still fails.
// Numbers: a 32-bit float is written as the exact double of that float (0.1f goes out as
// 0.10000000149011612). A number read into an integer field is cut toward zero and then
// converted as C++ converts integers, modulo the field's width (200 into an 8-bit field reads
// as -56, -1 into an unsigned field as its largest value); a boolean is not a number.
//
// Enumerations are written as the enumerator's upper-case name. Each has one table; its first
// entry is the fallback in both directions: an enumerator without an entry is written as the
// first string, and any JSON value that equals no string of the table (a number, null, another
// case) reads as the first enumerator. Enumeration reads never fail.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_interface/export.h"
#include "mavo_interface/error.h"

namespace mavo_interface {

// ---------------------------------------------------------------------------------------------
// Enumerations

enum class RunningMode : std::int32_t {
  NONE = 0,
  START = 1,
  MAPPING = 2,
  NAVIGATE = 3,
  CHARGING = 4,
  MAINTAIN = 5,  // the controller has no string for it: written as "NONE"
  STOP = 6,
};

enum class PathShape : std::int32_t { NONE = 0, LINE = 1, ARC = 2, BEZIER = 3 };

enum class MapFormat : std::int32_t { NONE = 0, OCCUPANCY_GRID = 1, BASE64_PNG = 2 };

enum class MapVirtualAreaType : std::int32_t { NONE = 0, OBSTACLE = 1, SLOW_DOWN = 2, INFLATE = 3 };

enum class MapVirtualAreaShape : std::int32_t { NONE = 0, LINE = 1, ARC = 2, CIRCLE = 3, POLYGON = 4 };

enum class NavType : std::int32_t { NONE = 0, FREE_TO_POSE = 1, FREE_TO_STATION = 2, PATH_TO_STATION = 3 };

enum class AutoChargingType : std::int32_t {
  NONE = 0,
  LOW_POWER_TO_BOARD = 1,
  HIGH_POWER_LEAVE_BOARD = 2,
  FORCE_TO_BOARD = 3,
  FORCE_LEAVE_BOARD = 4,
};

// Progress of an asynchronous controller task; the aliases below name it per task.
enum class FeedbackStatus : std::int32_t { NONE = 0, FINISHED = 1, FAILED = 2, RUNNING = 3, PAUSED = 4, CANCELED = 5 };

enum class FirmwareUpdateMode : std::int32_t { NONE = 0, UPDATE = 1, FORCED_UPDATE = 2, NOT_UPDATE = 3 };

// No NONE here: a script that reports nothing readable counts as RUNNING.
enum class ScriptRuntimeState : std::int32_t { RUNNING = 0, PAUSED = 1, STOPPED = 2, ABORTING = 3 };

enum class CalibrationType : std::int32_t { NONE = 0, LASER_ODOM = 1 };

using NavStatus = FeedbackStatus;
using SaveMapStatus = FeedbackStatus;
using SwitchMapStatus = FeedbackStatus;
using ChangeRunningModeStatus = FeedbackStatus;
using RelocationStatus = FeedbackStatus;
using SetPngMapAllInfoStatus = FeedbackStatus;
using GetPngMapAllInfoStatus = FeedbackStatus;
using GetGridMapStatus = FeedbackStatus;
using SendGridMapStatus = FeedbackStatus;
using GetPngMapStatus = FeedbackStatus;
using SendPngMapStatus = FeedbackStatus;
using SetGridMapAllInfoStatus = FeedbackStatus;
using GetGridMapAllInfoStatus = FeedbackStatus;
using PreviewPngMapStatus = FeedbackStatus;
using AutoAlignRailwayStatus = FeedbackStatus;
using CalibrationStatus = FeedbackStatus;

// The tables. The first pair is the fallback; the rest are scanned in the order given.
NLOHMANN_JSON_SERIALIZE_ENUM(RunningMode, {
                                              {RunningMode::NONE, "NONE"},
                                              {RunningMode::START, "START"},
                                              {RunningMode::MAPPING, "MAPPING"},
                                              {RunningMode::NAVIGATE, "NAVIGATE"},
                                              {RunningMode::CHARGING, "CHARGING"},
                                              {RunningMode::STOP, "STOP"},
                                          })
NLOHMANN_JSON_SERIALIZE_ENUM(PathShape, {
                                            {PathShape::NONE, "NONE"},
                                            {PathShape::LINE, "LINE"},
                                            {PathShape::ARC, "ARC"},
                                            {PathShape::BEZIER, "BEZIER"},
                                        })
NLOHMANN_JSON_SERIALIZE_ENUM(MapFormat, {
                                            {MapFormat::NONE, "NONE"},
                                            {MapFormat::OCCUPANCY_GRID, "OCCUPANCY_GRID"},
                                            {MapFormat::BASE64_PNG, "BASE64_PNG"},
                                        })
NLOHMANN_JSON_SERIALIZE_ENUM(MapVirtualAreaType, {
                                                     {MapVirtualAreaType::NONE, "NONE"},
                                                     {MapVirtualAreaType::OBSTACLE, "OBSTACLE"},
                                                     {MapVirtualAreaType::SLOW_DOWN, "SLOW_DOWN"},
                                                     {MapVirtualAreaType::INFLATE, "INFLATE"},
                                                 })
NLOHMANN_JSON_SERIALIZE_ENUM(MapVirtualAreaShape, {
                                                      {MapVirtualAreaShape::NONE, "NONE"},
                                                      {MapVirtualAreaShape::LINE, "LINE"},
                                                      {MapVirtualAreaShape::ARC, "ARC"},
                                                      {MapVirtualAreaShape::CIRCLE, "CIRCLE"},
                                                      {MapVirtualAreaShape::POLYGON, "POLYGON"},
                                                  })
NLOHMANN_JSON_SERIALIZE_ENUM(NavType, {
                                          {NavType::NONE, "NONE"},
                                          {NavType::FREE_TO_POSE, "FREE_TO_POSE"},
                                          {NavType::FREE_TO_STATION, "FREE_TO_STATION"},
                                          {NavType::PATH_TO_STATION, "PATH_TO_STATION"},
                                      })
NLOHMANN_JSON_SERIALIZE_ENUM(AutoChargingType, {
                                                   {AutoChargingType::NONE, "NONE"},
                                                   {AutoChargingType::LOW_POWER_TO_BOARD, "LOW_POWER_TO_BOARD"},
                                                   {AutoChargingType::HIGH_POWER_LEAVE_BOARD, "HIGH_POWER_LEAVE_BOARD"},
                                                   {AutoChargingType::FORCE_TO_BOARD, "FORCE_TO_BOARD"},
                                                   {AutoChargingType::FORCE_LEAVE_BOARD, "FORCE_LEAVE_BOARD"},
                                               })
NLOHMANN_JSON_SERIALIZE_ENUM(FeedbackStatus, {
                                                 {FeedbackStatus::NONE, "NONE"},
                                                 {FeedbackStatus::FINISHED, "FINISHED"},
                                                 {FeedbackStatus::RUNNING, "RUNNING"},
                                                 {FeedbackStatus::FAILED, "FAILED"},
                                                 {FeedbackStatus::PAUSED, "PAUSED"},
                                                 {FeedbackStatus::CANCELED, "CANCELED"},
                                             })
NLOHMANN_JSON_SERIALIZE_ENUM(FirmwareUpdateMode, {
                                                     {FirmwareUpdateMode::NONE, "NONE"},
                                                     {FirmwareUpdateMode::UPDATE, "UPDATE"},
                                                     {FirmwareUpdateMode::NOT_UPDATE, "NOT_UPDATE"},
                                                     {FirmwareUpdateMode::FORCED_UPDATE, "FORCED_UPDATE"},
                                                 })
NLOHMANN_JSON_SERIALIZE_ENUM(ScriptRuntimeState, {
                                                     {ScriptRuntimeState::RUNNING, "RUNNING"},
                                                     {ScriptRuntimeState::PAUSED, "PAUSED"},
                                                     {ScriptRuntimeState::STOPPED, "STOPPED"},
                                                     {ScriptRuntimeState::ABORTING, "ABORTING"},
                                                 })
NLOHMANN_JSON_SERIALIZE_ENUM(CalibrationType, {
                                                  {CalibrationType::NONE, "NONE"},
                                                  {CalibrationType::LASER_ODOM, "LASER_ODOM"},
                                              })

// A failed getScriptStatus must not look like a running script.
template <>
struct ReturnValue<ScriptRuntimeState> {
  ScriptRuntimeState operator()() const { return ScriptRuntimeState::STOPPED; }
};

// ---------------------------------------------------------------------------------------------
// Core records

// A point of sampled geometry (point clouds, control points, area vertices, trajectories), in
// metres. Its reader never fails (see above).
struct Point2d {
  float x = 0.0f;
  float y = 0.0f;
};

// A position with heading on the map plane: metres, and radians for `yaw`.
struct Pose2d {
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
};

// A velocity command or limit: `v` in m/s, `w` in rad/s.
struct Speed {
  double v = 0.0;
  double w = 0.0;
};

// The identity of a stored object (station, path, map, area), of a command, or of a report.
struct Header {
  std::string id;
  std::string name;        // the device name, for records that describe the vehicle
  std::int64_t stamp = 0;  // nanoseconds
  std::string map_id;      // for status records: the current map
  std::int32_t error_code = -1;
};

// ---------------------------------------------------------------------------------------------
// Map records

struct StationMark {
  Header header;
  std::string type;  // free text defined by the controller
  Pose2d pose;
};

struct PathStation {
  Header header;
  PathShape shape = PathShape::NONE;
  bool use_direction = false;
  double max_speed = 0.0;
  std::string start_station_id;  // Header::id of the start station
  std::string end_station_id;
  std::vector<Point2d> control_points;
};

struct MapInfo {
  Header header;
  double resolution = 0.0;  // size of one cell
  std::uint32_t width = 0;   // cells (pixels)
  std::uint32_t height = 0;
  Pose2d origin;
  MapFormat format = MapFormat::NONE;
  // Grid cells or PNG bytes, one JSON integer per byte; never checked against width, height or
  // format.
  std::vector<std::int8_t> data;
};

struct MapVirtualArea {
  Header header;
  MapVirtualAreaType type = MapVirtualAreaType::NONE;
  MapVirtualAreaShape shape = MapVirtualAreaShape::NONE;
  double width_speed = 0.0;  // a width or a speed, according to `type`
  std::vector<Point2d> vertex;
};

struct MapAllInfo {
  MapInfo map;
  std::vector<StationMark> stations;
  std::vector<PathStation> paths;
  std::vector<MapVirtualArea> virtual_areas;
};

// ---------------------------------------------------------------------------------------------
// Vehicle status records. Units are the controller's, passed through unchanged.

// Read in the order name, version, MFD, SN, the four firmware versions, communication_version,
// battery_version, loop_times, surplus_capacity, max_speed, max_angular, error_code_version.
struct AgvDetails {
  std::string name;
  std::string version;
  std::string MFD;  // manufacturing date, as text
  std::string SN;
  std::int32_t communication_version = 0;
  std::int32_t battery_version = 0;
  std::int32_t loop_times = 0;
  float surplus_capacity = 0.0f;
  std::int32_t left_motor_firmware_version = 0;
  std::int32_t right_motor_firmware_version = 0;
  std::int32_t master_board_firmware_version = 0;
  std::int32_t hardware_abstraction_version = 0;
  std::int32_t error_code_version = 0;
  float max_speed = 0.0f;
  float max_angular = 0.0f;
};

struct RunningInfo {
  Header header;  // map_id: the current map
  RunningMode running_mode = RunningMode::NONE;
  Speed current_speed;
  std::int8_t location_score = 0;
  double total_dist = 0.0;
  double current_dist = 0.0;
  double total_running_time = 0.0;
  double current_running_time = 0.0;
  double battery_voltage = 0.0;
  double battery_current = 0.0;
  std::int8_t remaining_voltage = 0;
  std::int8_t battery_status = 0;
  std::int8_t safety_edge_status = 0;
  // The flags must arrive as JSON booleans: a 0 or 1 fails the read.
  bool low_battery = false;
  bool pause = false;
  bool emergency_stop = false;
  bool blocked = false;
  bool localization_loss = false;
  bool fault_alarm = false;
  bool break_release_flag = false;
};

// The progress of one background task: fourteen distinct records of the same shape, one per
// task, so that a status cannot be filed under the wrong task.
#define MAVO_WORKING_STATUS(Record, Status) \
  struct Record {                           \
    Header header;                          \
    Status status = Status::NONE;           \
  };
MAVO_WORKING_STATUS(SaveMapWorkingStatus, SaveMapStatus)
MAVO_WORKING_STATUS(SwitchMapWorkingStatus, SwitchMapStatus)
MAVO_WORKING_STATUS(ChangeModeWorkingStatus, ChangeRunningModeStatus)
MAVO_WORKING_STATUS(RelocationWorkingStatus, RelocationStatus)
MAVO_WORKING_STATUS(SetPngMapAllInfoWorkingStatus, SetPngMapAllInfoStatus)
MAVO_WORKING_STATUS(GetPngMapAllInfoWorkingStatus, GetPngMapAllInfoStatus)
MAVO_WORKING_STATUS(GetGridMapWorkingStatus, GetGridMapStatus)
MAVO_WORKING_STATUS(SendGridMapWorkingStatus, SendGridMapStatus)
MAVO_WORKING_STATUS(GetPngMapWorkingStatus, GetPngMapStatus)
MAVO_WORKING_STATUS(SendPngMapWorkingStatus, SendPngMapStatus)
MAVO_WORKING_STATUS(SetGridMapAllInfoWorkingStatus, SetGridMapAllInfoStatus)
MAVO_WORKING_STATUS(GetGridMapAllInfoWorkingStatus, GetGridMapAllInfoStatus)
MAVO_WORKING_STATUS(PreviewPngMapWorkingStatus, PreviewPngMapStatus)
MAVO_WORKING_STATUS(AutoAlignRailwayWorkingStatus, AutoAlignRailwayStatus)
#undef MAVO_WORKING_STATUS

// One snapshot of every background task. Read in the order header, save_map_status,
// switch_map_status, change_running_mode_status, relocation_status, set_png_all_status,
// get_png_all_status, send_grid_map_status, get_grid_map_status, send_png_map_status,
// get_png_map_status, set_grid_all_status, get_grid_all_status, preview_png_map_status (may be
// absent), align_railway_status.
struct AsyncInterfaceResultStatus {
  Header header;
  SaveMapWorkingStatus save_map_status;
  SwitchMapWorkingStatus switch_map_status;
  ChangeModeWorkingStatus change_running_mode_status;
  RelocationWorkingStatus relocation_status;
  GetGridMapWorkingStatus get_grid_map_status;
  SendGridMapWorkingStatus send_grid_map_status;
  GetPngMapWorkingStatus get_png_map_status;
  SendPngMapWorkingStatus send_png_map_status;
  SetPngMapAllInfoWorkingStatus set_png_all_status;
  GetPngMapAllInfoWorkingStatus get_png_all_status;
  SetGridMapAllInfoWorkingStatus set_grid_all_status;
  GetGridMapAllInfoWorkingStatus get_grid_all_status;
  PreviewPngMapWorkingStatus preview_png_map_status;
  AutoAlignRailwayWorkingStatus align_railway_status;
};

// One network connection of the vehicle. Every member is required as a string: an absent
// address travels as "".
struct IpAddressInfo {
  std::string name;
  std::string type;
  std::string device;
  std::string ipv4_ip;
  std::string ipv4_gateway;
  std::string ipv4_method;
  std::string ipv4_dns;
  std::string ipv6_ip;
  std::string ipv6_gateway;
};

// ---------------------------------------------------------------------------------------------
// Navigation, charging and maintenance records

// The fine adjustment at the end of a navigation.
struct AdjustParam {
  bool enable = false;
  bool forward_flag = false;
  double max_distance = 0.0;
  double max_angle = 0.0;
};

// A navigation goal. Every member is written whatever `type` is.
struct NavGoalType {
  Header header;
  NavType type = NavType::NONE;
  Pose2d target_pose;                    // for FREE_TO_POSE
  std::vector<std::string> stations_id;  // Header::id of each station, for the station goals
  bool forward_flag = false;
  bool goal_end_rotate = false;
  AdjustParam secondary_adjustment;
  Speed max_vel;
};

struct NavInfo {
  Header header;
  NavStatus status = NavStatus::NONE;
  NavType type = NavType::NONE;  // older member, kept for older applications; use nav_type
  NavType nav_type = NavType::NONE;
  AutoChargingType auto_charging_type = AutoChargingType::NONE;
  StationMark goal_station;
  std::vector<Point2d> current_trajectory;
};

struct AutoChargingCommand {
  Header header;
  AutoChargingType auto_charging_type = AutoChargingType::NONE;
  std::string cp_station_id;        // the charging-point station
  std::string leave_to_station_id;  // where to drive after leaving the charging board
  Speed max_speed;
};

struct FirmwareUpdateParam {
  FirmwareUpdateMode left_motor = FirmwareUpdateMode::NONE;
  FirmwareUpdateMode right_motor = FirmwareUpdateMode::NONE;
  FirmwareUpdateMode master_board = FirmwareUpdateMode::NONE;
  std::string firmware_file_path;  // on the controller
};

struct FirmwareUpdateProcessInfo {
  std::string update_info;
  double update_progress = 0.0;
};

struct CalibrationProcessInfo {
  Header header;
  CalibrationType type = CalibrationType::NONE;
  CalibrationStatus status = CalibrationStatus::NONE;
  std::uint32_t collected_data_count = 0;
};

// ---------------------------------------------------------------------------------------------
// JSON conversions, found by nlohmann::json's conversion hooks: `json j = record;`,
// `j.get<Record>()`, and vectors and nested members of records.

#define MAVO_RECORD_JSON(Record)                                 \
  MAVO_SDK_API void to_json(nlohmann::json& j, const Record& value); \
  MAVO_SDK_API void from_json(const nlohmann::json& j, Record& value);
MAVO_RECORD_JSON(Point2d)
MAVO_RECORD_JSON(Pose2d)
MAVO_RECORD_JSON(Speed)
MAVO_RECORD_JSON(Header)
MAVO_RECORD_JSON(StationMark)
MAVO_RECORD_JSON(PathStation)
MAVO_RECORD_JSON(MapInfo)
MAVO_RECORD_JSON(MapVirtualArea)
MAVO_RECORD_JSON(MapAllInfo)
MAVO_RECORD_JSON(AgvDetails)
MAVO_RECORD_JSON(RunningInfo)
MAVO_RECORD_JSON(SaveMapWorkingStatus)
MAVO_RECORD_JSON(SwitchMapWorkingStatus)
MAVO_RECORD_JSON(ChangeModeWorkingStatus)
MAVO_RECORD_JSON(RelocationWorkingStatus)
MAVO_RECORD_JSON(SetPngMapAllInfoWorkingStatus)
MAVO_RECORD_JSON(GetPngMapAllInfoWorkingStatus)
MAVO_RECORD_JSON(GetGridMapWorkingStatus)
MAVO_RECORD_JSON(SendGridMapWorkingStatus)
MAVO_RECORD_JSON(GetPngMapWorkingStatus)
MAVO_RECORD_JSON(SendPngMapWorkingStatus)
MAVO_RECORD_JSON(SetGridMapAllInfoWorkingStatus)
MAVO_RECORD_JSON(GetGridMapAllInfoWorkingStatus)
MAVO_RECORD_JSON(PreviewPngMapWorkingStatus)
MAVO_RECORD_JSON(AutoAlignRailwayWorkingStatus)
MAVO_RECORD_JSON(AsyncInterfaceResultStatus)
MAVO_RECORD_JSON(IpAddressInfo)
MAVO_RECORD_JSON(AdjustParam)
MAVO_RECORD_JSON(NavGoalType)
MAVO_RECORD_JSON(NavInfo)
MAVO_RECORD_JSON(AutoChargingCommand)
MAVO_RECORD_JSON(FirmwareUpdateParam)
MAVO_RECORD_JSON(FirmwareUpdateProcessInfo)
MAVO_RECORD_JSON(CalibrationProcessInfo)
#undef MAVO_RECORD_JSON

}  // namespace mavo_interface
