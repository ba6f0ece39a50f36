// The records and enumerations of the vehicle API as Python classes.
//
// Attributes are strict: a value of the wrong Python type, or an int outside the field's native
// range, raises TypeError before anything is written, so a failed assignment leaves the record
// as it was. Nested records read as views into their parent (changes go through, and the view
// keeps the parent alive); sequences read as new lists of copies, so no Python object ever
// points into a vector that a later assignment may reallocate.

#include <Python.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bindings.h"
#include "mavo_interface/type.h"

namespace py = pybind11;

namespace mavo_interface::python {

namespace {

[[noreturn]] void reject(const char* attribute, const std::string& expected, py::handle value) {
  const auto given = py::str("{!r:.60}").format(value).cast<std::string>();  // long values cut short
  throw py::type_error(std::string(attribute) + " must be " + expected + ", got " + given);
}

// Python's bool is an int subclass; a flag written into a number is a mistake, not a number.
bool isInt(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

// How one native field type reads into Python and what it accepts on write. The primary
// template covers records.
template <class T, class Enable = void>
struct Attr {
  static py::object get(T& field, py::handle owner) {
    return py::cast(&field, py::return_value_policy::reference_internal, owner);
  }
  static T load(py::handle value, const char* name) {
    if (!py::isinstance<T>(value)) {
      reject(name, "a " + py::type::of<T>().attr("__name__").template cast<std::string>(), value);
    }
    return value.cast<const T&>();
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_enum_v<T>>> {
  static py::object get(T& field, py::handle) { return py::cast(field); }
  static T load(py::handle value, const char* name) {
    // Only members of this enumeration: a plain int or another enumeration's member is refused.
    if (!py::isinstance<T>(value)) {
      reject(name, "a " + py::type::of<T>().attr("__name__").template cast<std::string>() + " member", value);
    }
    return value.cast<T>();
  }
};

template <>
struct Attr<bool> {
  static py::object get(bool& field, py::handle) { return py::bool_(field); }
  static bool load(py::handle value, const char* name) {
    if (!PyBool_Check(value.ptr())) reject(name, "a bool", value);
    return value.ptr() == Py_True;
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static py::object get(T& field, py::handle) { return py::int_(field); }
  static T load(py::handle value, const char* name) {
    using Limits = std::numeric_limits<T>;
    int overflow = 0;
    long long number = 0;
    if (isInt(value)) number = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (!isInt(value) || overflow != 0 || number < static_cast<long long>(Limits::min()) ||
        number > static_cast<long long>(Limits::max())) {
      reject(name,
             "an int from " + std::to_string(+Limits::min()) + " to " + std::to_string(+Limits::max()),
             value);
    }
    return static_cast<T>(number);
  }
};

template <class T>
struct Attr<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  // A float field gives back what it stores: 0.1 written to a single-precision field reads as
  // 0.10000000149011612.
  static py::object get(T& field, py::handle) { return py::float_(static_cast<double>(field)); }
  static T load(py::handle value, const char* name) {
    if (!PyFloat_Check(value.ptr()) && !isInt(value)) reject(name, "a float or an int", value);
    const double number = PyFloat_AsDouble(value.ptr());
    if (number == -1.0 && PyErr_Occurred()) {  // an int too large for a double
      PyErr_Clear();
      reject(name, "a float or an int within the range of a double", value);
    }
    // A double beyond a float's range has no float value (the plain cast is undefined): it
    // saturates to an infinity, as the JSON reader does for such numbers.
    if constexpr (std::is_same_v<T, float>) {
      constexpr double kMax = std::numeric_limits<float>::max();
      if (number > kMax) return std::numeric_limits<float>::infinity();
      if (number < -kMax) return -std::numeric_limits<float>::infinity();
    }
    return static_cast<T>(number);
  }
};

template <>
struct Attr<std::string> {
  static py::object get(std::string& field, py::handle) { return py::str(field); }
  static std::string load(py::handle value, const char* name) {
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_Check(value.ptr()) ? PyUnicode_AsUTF8AndSize(value.ptr(), &size) : nullptr;
    if (!utf8) {
      PyErr_Clear();  // a str with lone surrogates has no UTF-8 form
      reject(name, "a str", value);
    }
    return std::string(utf8, static_cast<std::size_t>(size));
  }
};

template <class E>
struct Attr<std::vector<E>> {
  static py::object get(std::vector<E>& field, py::handle) {
    return py::cast(field, py::return_value_policy::copy);
  }
  // Every element is checked before the field is touched.
  static std::vector<E> load(py::handle value, const char* name) {
    PyObject* p = value.ptr();
    if (!PySequence_Check(p) || PyUnicode_Check(p) || PyBytes_Check(p) || PyByteArray_Check(p)) {
      reject(name, "a sequence", value);
    }
    std::vector<E> items;
    for (py::handle item : py::reinterpret_borrow<py::sequence>(value)) {
      items.push_back(Attr<E>::load(item, name));
    }
    return items;
  }
};

template <class C>
class Record : public py::class_<C> {
 public:
  // Without a constructor the class exists for reading and writing only; calling it raises
  // TypeError.
  Record(py::module_& m, const char* name, bool constructible = true) : py::class_<C>(m, name) {
    if (constructible) this->def(py::init<>());
  }

  template <class T>
  Record& field(const char* name, T C::*member, const char* doc = nullptr) {
    this->def_property(
        name, [member](py::object self) { return Attr<T>::get(self.cast<C&>().*member, self); },
        [member, name](C& self, py::handle value) { self.*member = Attr<T>::load(value, name); }, doc);
    return *this;
  }
};

template <class E>
void enumeration(py::module_& m, const char* name, std::initializer_list<std::pair<const char*, E>> members,
                 bool exported = true) {
  py::enum_<E> e(m, name);
  for (const auto& [member, value] : members) e.value(member, value);
  // Members of later enumerations overwrite module attributes of the same name.
  if (exported) e.export_values();
}

template <class W>
void workingStatus(py::module_& m, const char* name, bool constructible = true) {
  Record<W>(m, name, constructible).field("header", &W::header).field("status", &W::status);
}

const char* const kFeedbackStatusAliases[] = {
    "NavStatus",          "SaveMapStatus",           "SwitchMapStatus",         "ChangeRunningModeStatus",
    "RelocationStatus",   "SetPngMapAllInfoStatus",  "GetPngMapAllInfoStatus",  "GetGridMapStatus",
    "SendGridMapStatus",  "GetPngMapStatus",         "SendPngMapStatus",        "SetGridMapAllInfoStatus",
    "GetGridMapAllInfoStatus", "CalibrationStatus",  "PreviewPngMapStatus",     "AutoAlignRailwayStatus",
};

}  // namespace

void bindTypes(py::module_& m) {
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

  Record<Speed>(m, "Speed").field("v", &Speed::v, "线速度 (m/s)").field("w", &Speed::w, "角速度 (rad/s)");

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

  Record<Pose2d>(m, "Pose2d")
      .field("x", &Pose2d::x, "x坐标 (m)")
      .field("y", &Pose2d::y, "y坐标 (m)")
      .field("yaw", &Pose2d::yaw, "角度 (rad)");

  Record<Point2d>(m, "Point2d").field("x", &Point2d::x, "x坐标 (m)").field("y", &Point2d::y, "y坐标 (m)");

  enumeration<FeedbackStatus>(m, "FeedbackStatus",
                              {{"NONE", FeedbackStatus::NONE},
                               {"FINISHED", FeedbackStatus::FINISHED},
                               {"FAILED", FeedbackStatus::FAILED},
                               {"RUNNING", FeedbackStatus::RUNNING},
                               {"PAUSED", FeedbackStatus::PAUSED},
                               {"CANCELED", FeedbackStatus::CANCELED}});
  // The per-task names of the library are one and the same class here.
  for (const char* alias : kFeedbackStatusAliases) m.attr(alias) = m.attr("FeedbackStatus");

  enumeration<MapFormat>(m, "MapFormat",
                         {{"NONE", MapFormat::NONE},
                          {"OCCUPANCY_GRID", MapFormat::OCCUPANCY_GRID},
                          {"BASE64_PNG", MapFormat::BASE64_PNG}},
                         /*exported=*/false);

  Record<MapInfo>(m, "MapInfo")
      .field("header", &MapInfo::header)
      .field("resolution", &MapInfo::resolution)
      .field("width", &MapInfo::width)
      .field("height", &MapInfo::height)
      .field("origin", &MapInfo::origin)
      .field("format", &MapInfo::format)
      .field("data", &MapInfo::data);
  m.attr("OccupancyGridMap") = m.attr("MapInfo");
  m.attr("Base64PngMap") = m.attr("MapInfo");

  Record<MapAllInfo>(m, "MapAllInfo")
      .field("map", &MapAllInfo::map)
      .field("stations", &MapAllInfo::stations)
      .field("paths", &MapAllInfo::paths)
      .field("virtual_areas", &MapAllInfo::virtual_areas);

  workingStatus<SaveMapWorkingStatus>(m, "SaveMapWorkingStatus");
  workingStatus<SwitchMapWorkingStatus>(m, "SwitchMapWorkingStatus");
  workingStatus<ChangeModeWorkingStatus>(m, "ChangeModeWorkingStatus");
  workingStatus<RelocationWorkingStatus>(m, "RelocationWorkingStatus");
  workingStatus<GetGridMapWorkingStatus>(m, "GetGridMapWorkingStatus");
  workingStatus<SendGridMapWorkingStatus>(m, "SendGridMapWorkingStatus");
  workingStatus<GetPngMapWorkingStatus>(m, "GetPngMapWorkingStatus");
  workingStatus<SendPngMapWorkingStatus>(m, "SendPngMapWorkingStatus");
  workingStatus<SetPngMapAllInfoWorkingStatus>(m, "SetPngMapAllInfoWorkingStatus");
  workingStatus<GetPngMapAllInfoWorkingStatus>(m, "GetPngMapAllInfoWorkingStatus");
  // Reached only through AsyncInterfaceResultStatus.
  workingStatus<SetGridMapAllInfoWorkingStatus>(m, "SetGridMapAllInfoWorkingStatus", /*constructible=*/false);
  workingStatus<GetGridMapAllInfoWorkingStatus>(m, "GetGridMapAllInfoWorkingStatus", /*constructible=*/false);
  workingStatus<PreviewPngMapWorkingStatus>(m, "PreviewPngMapWorkingStatus");
  workingStatus<AutoAlignRailwayWorkingStatus>(m, "AutoAlignRailwayWorkingStatus");

  using A = AsyncInterfaceResultStatus;
  Record<A>(m, "AsyncInterfaceResultStatus")
      .field("header", &A::header)
      .field("save_map_status", &A::save_map_status)
      .field("switch_map_status", &A::switch_map_status)
      .field("change_running_mode_status", &A::change_running_mode_status)
      .field("relocation_status", &A::relocation_status)
      .field("get_grid_map_status", &A::get_grid_map_status)
      .field("send_grid_map_status", &A::send_grid_map_status)
      .field("get_png_map_status", &A::get_png_map_status)
      .field("send_png_map_status", &A::send_png_map_status)
      .field("set_png_all_status", &A::set_png_all_status)
      .field("get_png_all_status", &A::get_png_all_status)
      .field("set_grid_all_status", &A::set_grid_all_status)
      .field("get_grid_all_status", &A::get_grid_all_status)
      .field("preview_png_map_status", &A::preview_png_map_status)
      .field("align_railway_status", &A::align_railway_status);

  Record<StationMark>(m, "StationMark")
      .field("header", &StationMark::header)
      .field("type", &StationMark::type)
      .field("pose", &StationMark::pose);

  enumeration<PathShape>(
      m, "PathShape",
      {{"NONE", PathShape::NONE}, {"LINE", PathShape::LINE}, {"ARC", PathShape::ARC}, {"BEZIER", PathShape::BEZIER}});

  Record<PathStation>(m, "PathStation")
      .field("header", &PathStation::header)
      .field("shape", &PathStation::shape)
      .field("use_direction", &PathStation::use_direction)
      .field("max_speed", &PathStation::max_speed)
      .field("start_station_id", &PathStation::start_station_id)
      .field("end_station_id", &PathStation::end_station_id)
      .field("control_points", &PathStation::control_points);

  enumeration<MapVirtualAreaType>(m, "MapVirtualAreaType",
                                  {{"NONE", MapVirtualAreaType::NONE},
                                   {"OBSTACLE", MapVirtualAreaType::OBSTACLE},
                                   {"SLOW_DOWN", MapVirtualAreaType::SLOW_DOWN},
                                   {"INFLATE", MapVirtualAreaType::INFLATE}});
  enumeration<MapVirtualAreaShape>(m, "MapVirtualAreaShape",
                                   {{"NONE", MapVirtualAreaShape::NONE},
                                    {"LINE", MapVirtualAreaShape::LINE},
                                    {"ARC", MapVirtualAreaShape::ARC},
                                    {"CIRCLE", MapVirtualAreaShape::CIRCLE},
                                    {"POLYGON", MapVirtualAreaShape::POLYGON}});

  Record<MapVirtualArea>(m, "MapVirtualArea")
      .field("header", &MapVirtualArea::header)
      .field("type", &MapVirtualArea::type)
      .field("shape", &MapVirtualArea::shape)
      .field("width_speed", &MapVirtualArea::width_speed)
      .field("vertex", &MapVirtualArea::vertex);

  Record<IpAddressInfo>(m, "IpAddressInfo")
      .field("name", &IpAddressInfo::name)
      .field("type", &IpAddressInfo::type)
      .field("device", &IpAddressInfo::device)
      .field("ipv4_ip", &IpAddressInfo::ipv4_ip)
      .field("ipv4_gateway", &IpAddressInfo::ipv4_gateway)
      .field("ipv4_method", &IpAddressInfo::ipv4_method)
      .field("ipv4_dns", &IpAddressInfo::ipv4_dns)
      .field("ipv6_ip", &IpAddressInfo::ipv6_ip)
      .field("ipv6_gateway", &IpAddressInfo::ipv6_gateway);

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
        if (PyErr_WarnEx(PyExc_DeprecationWarning, "NavInfo.type 已弃用，请使用 nav_type 替代", 1) != 0) {
          throw py::error_already_set();  // warnings configured as errors
        }
        return info.nav_type;
      },
      "Deprecated since 0.7.0: 请使用 `nav_type` 替代。此属性返回 nav_type 的值。");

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

  enumeration<CalibrationType>(m, "CalibrationType",
                               {{"NONE", CalibrationType::NONE}, {"LASER_ODOM", CalibrationType::LASER_ODOM}});

  Record<CalibrationProcessInfo>(m, "CalibrationProcessInfo")
      .field("header", &CalibrationProcessInfo::header)
      .field("type", &CalibrationProcessInfo::type)
      .field("status", &CalibrationProcessInfo::status)
      .field("collected_data_count", &CalibrationProcessInfo::collected_data_count);

  enumeration<ScriptRuntimeState>(m, "ScriptRuntimeState",
                                  {{"RUNNING", ScriptRuntimeState::RUNNING},
                                   {"PAUSED", ScriptRuntimeState::PAUSED},
                                   {"STOPPED", ScriptRuntimeState::STOPPED},
                                   {"ABORTING", ScriptRuntimeState::ABORTING}});
}

}  // namespace mavo_interface::python
