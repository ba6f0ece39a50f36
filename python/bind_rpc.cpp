// RpcClient for Python: the connection methods, and every exposed vehicle operation under its
// snake_case alias (kept for older scripts, with a deprecation notice in its docstring) and its
// primary camelCase name. The keyword names are the ones Python callers have always used; a few
// differ from the library's parameter names, never from what goes on the wire.

#include <Python.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "bindings.h"
#include "python_callback.h"
#include "mavo_interface/rpc.h"

namespace py = pybind11;

namespace mavo_interface::python {

namespace {

using Client = py::class_<RpcClient, std::shared_ptr<RpcClient>>;

// Any object is taken: one that cannot be called reports each event as an exception.
void setEventHandlerAdapter(RpcClient& client, py::object callable) {
  PythonCallback callback(std::move(callable));
  client.setEventHandler([callback](int event) { callback([&] { return py::make_tuple(event); }); });
}

void setLogHandlerAdapter(RpcClient& client, py::function callable) {
  PythonCallback callback(std::move(callable));
  client.setLogHandler([callback](int level, const char* file, int line, const std::string& message) {
    callback([&] { return py::make_tuple(level, text(file), line, text(message)); });
  });
}

// The vehicle operations are members of MavoInterface; Python calls them on an RpcClient.
template <class F>
auto unlocked(F f) {
  return python::unlocked<RpcClient>(f);
}

// A free adapter over the client, without the lock as well.
template <class R, class... A>
auto unlocked(R (*f)(RpcClient&, A...)) {
  return [f](RpcClient& client, std::decay_t<A>... args) -> R {
    return withoutLock([&]() -> R { return f(client, args...); });
  };
}

// Teardown logs out and disconnects, which waits for the connection lock and may call the
// handlers: it must not hold the interpreter lock that a running request's handler waits for.
void destroyClient(RpcClient* client) {
  if (PyGILState_Check() && !_Py_IsFinalizing()) {
    withoutLock([client] { delete client; });
  } else {
    delete client;
  }
}

std::string deprecatedSince(const char* version, const char* replacement) {
  return std::string("自 ") + version + " 起废弃，请使用新的 " + replacement + " 接口。";
}

// One vehicle operation: the alias with its notice first, then the primary name without.
// pybind11 copies docstrings, so the built text may go when def() returns.
template <class F, class... Extra>
void op(Client& cls, const char* camel, const char* snake, F f, const Extra&... extra) {
  const std::string doc = deprecatedSince("0.9.0", camel);
  cls.def(snake, unlocked(f), doc.c_str(), extra...);
  cls.def(camel, unlocked(f), extra...);
}

// An operation that sendAutoChargingCommand replaces: the notice stands on both names.
template <class F, class... Extra>
void superseded(Client& cls, const char* camel, const char* snake, F f, const Extra&... extra) {
  const std::string doc = deprecatedSince("0.7.0", "sendAutoChargingCommand(const AutoChargingCommand&)");
  cls.def(snake, unlocked(f), doc.c_str(), extra...);
  cls.def(camel, unlocked(f), doc.c_str(), extra...);
}

// What a command sends when the caller names no header of its own.
py::arg_v commandHeader(const char* name) {
  Header header;
  header.id = "99999";
  header.name = "99999";
  header.stamp = 1;
  header.map_id = "99999";
  header.error_code = -1;
  return py::arg_v(name, header, "Header(id='99999', name='99999', stamp=1, map_id='99999', error_code=-1)");
}

}  // namespace

void bindRpc(py::module_& m) {
  // pybind11's own translation decodes the text strictly, and a controller reply quoting bytes
  // that are not UTF-8 would surface as UnicodeDecodeError instead of the RuntimeError that
  // callers catch.
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const MavoException& e) {
      PyErr_SetObject(PyExc_RuntimeError, text(e.what()).ptr());
    }
  });

  using py::arg;
  using C = RpcClient;
  Client rpc(m, "RpcClient");
  // Always TCP: the Unix-socket transport is not offered to Python.
  rpc.def(py::init([] { return std::shared_ptr<RpcClient>(new RpcClient(0), &destroyClient); }));

  rpc.def("setLogHandler", &setLogHandlerAdapter);
  rpc.def("connect", unlocked(&C::connect), arg("ip"), arg("port"));
  rpc.def("disconnect", unlocked(&C::disconnect));
  rpc.def("hasConnected", unlocked(&C::hasConnected));
  rpc.def("login", unlocked(&C::login), arg("username"), arg("password"));
  rpc.def("logout", unlocked(&C::logout));
  rpc.def("hasLogined", &C::hasLogined);
  rpc.def("setRequestTimeout", &C::setRequestTimeout);
  rpc.def("setMaxReplySize", &C::setMaxReplySize);
  rpc.def("setEventHandler", &setEventHandlerAdapter);
  rpc.def("setExceptionFree", &C::setExceptionFree, arg("enable"));
  rpc.def("errorCode", &C::errorCode);

  // The primary name takes its text positionally only; the alias has always named it.
  rpc.def("set_system_clock", unlocked(&C::setSystemClock), deprecatedSince("0.9.0", "setSystemClock").c_str(),
          arg("stamp"));
  rpc.def("setSystemClock", unlocked(&C::setSystemClock));
  op(rpc, "getAgvDetails", "get_agv_details", &C::getAgvDetails);
  op(rpc, "getRunningInfo", "get_running_info", &C::getRunningInfo);
  op(rpc, "getAgvCurrentPose", "get_agv_current_pose", &C::getAgvCurrentPose);
  op(rpc, "getLaserPointCloud", "get_laser_point_cloud", &C::getLaserPointCloud);
  op(rpc, "getAsyncInterfaceResultStatus", "get_async_interface_result_status", &C::getAsyncInterfaceResultStatus);

  op(rpc, "getAllStations", "get_all_stations", &C::getAllStations);
  op(rpc, "getAllStationsOfTargetMap", "get_all_stations_of_target_map", &C::getAllStationsOfTargetMap, arg("map_header"));
  op(rpc, "addStation", "add_station", &C::addStation, arg("station"));
  op(rpc, "addStations", "add_stations", &C::addStations, arg("stations"));
  op(rpc, "addCPStationUseChargingBoard", "add_cp_station_use_charging_board", &C::addCPStationUseChargingBoard,
     arg("station_header"), arg("dis_station_board") = 1.5);
  op(rpc, "deleteStation", "delete_station", &C::deleteStation, arg("station_header"));
  op(rpc, "deleteStations", "delete_stations", &C::deleteStations, arg("station_headers"));

  op(rpc, "getAllPaths", "get_all_paths", &C::getAllPaths);
  op(rpc, "getAllPathsOfTargetMap", "get_all_paths_of_target_map", &C::getAllPathsOfTargetMap, arg("map_header"));
  op(rpc, "getCurrentPath", "get_current_path", &C::getCurrentPath);
  op(rpc, "generatePath", "generate_path", &C::generatePath, arg("path_station"));
  op(rpc, "generatePaths", "generate_paths", &C::generatePaths, arg("paths_station"));
  op(rpc, "deletePath", "delete_path", &C::deletePath, arg("path_header"));
  op(rpc, "deletePaths", "delete_paths", &C::deletePaths, arg("paths_header"));

  op(rpc, "getMapList", "get_map_list", &C::getMapList);
  op(rpc, "getCurrentMapHeader", "get_current_map_header", &C::getCurrentMapHeader);
  op(rpc, "getGridMapFromAgv", "get_grid_map_from_agv", &C::getGridMapFromAgv, arg("map_header"));
  op(rpc, "getBase64PngMapFromAgv", "get_base64_png_map_from_agv", &C::getBase64PngMapFromAgv, arg("map_header"));
  op(rpc, "previewPngMapFromAgv", "preview_png_map_from_agv", &C::previewPngMapFromAgv, arg("map_header"),
     arg("image_width_px") = 0, arg("image_height_px") = 0);
  op(rpc, "sendGridMapToAgv", "send_grid_map_to_agv", &C::sendGridMapToAgv, arg("map"));
  op(rpc, "sendBase64PngMapToAgv", "send_base64_png_map_to_agv", &C::sendBase64PngMapToAgv, arg("map"));
  op(rpc, "saveMap", "save_map", &C::saveMap, arg("map_header"));
  op(rpc, "switchMap", "switch_map", &C::switchMap, arg("map_header"));
  op(rpc, "deleteMap", "delete_map", &C::deleteMap, arg("map_header"));
  op(rpc, "deleteMaps", "delete_maps", &C::deleteMaps, arg("map_headers"));

  op(rpc, "getAllMapVirtualArea", "get_all_map_virtual_area", &C::getAllMapVirtualArea);
  op(rpc, "getAllMapVirtualAreaOfTargetMap", "get_all_map_virtual_area_of_target_map",
     &C::getAllMapVirtualAreaOfTargetMap, arg("map_header"));
  op(rpc, "addMapVirtualArea", "add_map_virtual_area", &C::addMapVirtualArea, arg("map_virtual_area"));
  op(rpc, "addMapVirtualAreas", "add_map_virtual_areas", &C::addMapVirtualAreas, arg("map_virtual_areas"));
  op(rpc, "deleteMapVirtualArea", "delete_map_virtual_area", &C::deleteMapVirtualArea, arg("virtual_area_header"));
  op(rpc, "deleteMapVirtualAreas", "delete_map_virtual_areas", &C::deleteMapVirtualAreas,
     arg("virtual_areas_header"));

  op(rpc, "getGridMapAllInfo", "get_grid_map_all_info", &C::getGridMapAllInfo, arg("map_header"));
  op(rpc, "getPngMapAllInfo", "get_png_map_all_info", &C::getPngMapAllInfo, arg("map_header"));
  op(rpc, "setGridMapAllInfo", "set_grid_map_all_info", &C::setGridMapAllInfo, arg("map_all_info"),
     commandHeader("command_header"));
  op(rpc, "setPngMapAllInfo", "set_png_map_all_info", &C::setPngMapAllInfo, arg("map_all_info"),
     commandHeader("command_header"));
  op(rpc, "deleteMapAllInfo", "delete_map_all_info", &C::deleteMapAllInfo, arg("map_header"));

  op(rpc, "changeRunningMode", "change_running_mode", &C::changeRunningMode, arg("running_mode"),
     commandHeader("command_header"));
  // Tried in this order: a Speed record first, then its two numbers.
  op(rpc, "setControlSpeed", "set_control_speed", &C::setControlSpeed, arg("speed"));
  op(rpc, "setControlSpeed", "set_control_speed",
     +[](C& client, double v, double w) { return client.setControlSpeed(Speed{v, w}); }, arg("v"), arg("w"));
  op(rpc, "setNavGoal", "set_nav_goal", &C::setNavGoal, arg("target"));
  op(rpc, "getNavInfo", "get_nav_info", &C::getNavInfo);
  op(rpc, "pauseAgvSpeed", "pause_agv_speed", &C::pauseAgvSpeed);
  op(rpc, "resumeAgvSpeed", "resume_agv_speed", &C::resumeAgvSpeed);
  op(rpc, "cancelNavigation", "cancel_navigation", &C::cancelNavigation);
  // Alias and primary name coincide: the name gets two overloads, and the first (with the
  // notice) answers every call.
  op(rpc, "relocation", "relocation", &C::relocation, arg("init_pose"), commandHeader("command_header"));

  op(rpc, "getAgvControllerParametersFile", "get_agv_controller_parameters_file", &C::getAgvControllerParametersFile);
  op(rpc, "setAgvControllerParametersFile", "set_agv_controller_parameters_file", &C::setAgvControllerParametersFile,
     arg("agv_parameters"));
  op(rpc, "refreshAgvControllerParametersFile", "refresh_agv_controller_parameters_file",
     &C::refreshAgvControllerParametersFile);
  op(rpc, "resetAgvControllerParametersFile", "reset_agv_controller_parameters_file",
     &C::resetAgvControllerParametersFile);

  superseded(rpc, "checkPowerAndAutoCharge", "check_power_and_auto_charge", &C::checkPowerAndAutoCharge,
             commandHeader("cheader_power_header"), arg("nav_board_charge_station_id") = "99999");
  superseded(rpc, "setLeaveBoardTargetStation", "set_leave_board_target_station", &C::setLeaveBoardTargetStation,
             arg("leave_board_target_station_header"));
  superseded(rpc, "getLeaveBoardTargetStation", "get_leave_board_target_station", &C::getLeaveBoardTargetStation);
  superseded(rpc, "forcedAgvToChargingBoard", "forced_agv_to_charging_board", &C::forcedAgvToChargingBoard,
             commandHeader("forced_charge_header"), arg("nav_board_charge_station_id") = "99999");
  op(rpc, "forcedAgvLeaveChargingBoard", "forced_agv_leave_charging_board", &C::forcedAgvLeaveChargingBoard,
     commandHeader("forced_leave_charge_header"), arg("leave_board_target_station_id") = "99999");
  op(rpc, "sendAutoChargingCommand", "send_auto_charging_command", &C::sendAutoChargingCommand,
     arg("auto_charging_command"));

  op(rpc, "getAgvLogMessage", "get_agv_log_message", &C::getAgvLogMessage);
  op(rpc, "updateSoftware", "update_software", &C::updateSoftware, arg("upgrade_pack_path"));
  op(rpc, "getSoftwareVersionList", "get_software_version_list", &C::getSoftwareVersionList);
  op(rpc, "switchSoftwareVersion", "switch_software_version", &C::switchSoftwareVersion, arg("software_version"));
  op(rpc, "uninstallSoftware", "uninstall_software", &C::uninstallSoftware, arg("software_version"));
  op(rpc, "updateFirmware", "update_firmware", &C::updateFirmware, arg("update_firmware"));
  op(rpc, "getUpdateFirmwareProcess", "get_update_firmware_process", &C::getUpdateFirmwareProcess);

  op(rpc, "startCollectCalibrationData", "start_collect_calibration_data", &C::startCollectCalibrationData,
     arg("type"), commandHeader("command_header"));
  op(rpc, "cancelCollectCalibrationData", "cancel_collect_calibration_data", &C::cancelCollectCalibrationData,
     arg("type"), commandHeader("command_header"));
  op(rpc, "startCalibration", "start_calibration", &C::startCalibration, arg("type"), commandHeader("command_header"));
  op(rpc, "getCalibrationProcessInfo", "get_calibration_process_info", &C::getCalibrationProcessInfo, arg("type"));

  op(rpc, "restartAgv", "restart_agv", &C::restartAgv);
  op(rpc, "setAgvName", "set_agv_name", &C::setAgvName, arg("agv_name"));
  op(rpc, "setPriority", "set_priority", &C::setPriority, arg("name"), arg("ip"));
  op(rpc, "releasePriority", "release_priority", &C::releasePriority);
  op(rpc, "scriptPaused", "script_paused", &C::scriptPaused);
  op(rpc, "scriptResume", "script_resume", &C::scriptResume);
  op(rpc, "scriptStop", "script_stop", &C::scriptStop);
  op(rpc, "getScriptStatus", "get_script_status", &C::getScriptStatus);
  op(rpc, "setScriptStatus", "set_script_status", &C::setScriptStatus, arg("status"));
  op(rpc, "errorCodeDecoder", "error_code_decoder", &C::errorCodeDecoder, arg("error_code"));
  op(rpc, "getCurrentErrorCodes", "get_current_error_codes", &C::getCurrentErrorCodes);
  op(rpc, "soundLightPrompt", "sound_light_prompt", &C::soundLightPrompt);
  op(rpc, "isObstacleAhead", "is_obstacle_ahead", &C::isObstacleAhead, arg("detect_distance") = 1.0);
  op(rpc, "getNearestStation", "get_nearest_station", &C::getNearestStation, arg("detect_distance") = 1.0);
  op(rpc, "autoAlignRailway", "auto_align_railway", &C::autoAlignRailway, commandHeader("command_header"));
}

}  // namespace mavo_interface::python
