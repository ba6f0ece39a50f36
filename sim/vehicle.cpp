// The vehicle's front: it builds the state and hands each remote operation name to its handler,
// under the state's lock and after bringing the vehicle up to the present. The rest lives by
// area: vehicle_state.h (the state and what its files share), geometry and route_planner (the
// map's shapes and the way around walls), vehicle_motion.cpp (time, routes and tasks),
// vehicle_ops_*.cpp (the operations), seed_maps.cpp (the maps of a fresh vehicle).
#include "vehicle.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "vehicle_state.h"

namespace mavo_sim {

namespace vehicle {

// Every refused parameter ends here. The thrown RpcError carries JSON-RPC code -32602 and a
// message that starts "Invalid params: " followed by the reason, so the caller sees which member
// failed.
[[noreturn]] void invalidParams(const std::string& why) { throw RpcError{-32602, "Invalid params: " + why}; }

// Looks up one named parameter. It never returns a default: params must be a JSON object that
// holds key, or the call throws through invalidParams. The reference it returns points into
// params, so it is only good while the caller's Json lives.
const Json& member(const Json& params, const char* key) {
  if (!params.is_object()) invalidParams(std::string("expected an object of named parameters, got ") + params.type_name());
  const auto it = params.find(key);
  if (it == params.end()) invalidParams(std::string("missing \"") + key + "\"");
  return *it;
}

// Used when a member is present but has the wrong JSON type; the message names the key, the wanted
// kind and the actual value's type name.
[[noreturn]] void wrongType(const char* key, const char* wanted, const Json& value) {
  invalidParams(std::string("\"") + key + "\" must be " + wanted + ", not " + value.type_name());
}

// Builds the header that records carry. error_code starts at 0, which means the record is good; a
// handler that refuses a value overwrites it with one of the negative codes.
Header objectHeader(const std::string& id, const std::string& name, const std::string& map_id, std::int64_t stamp) {
  Header h;
  h.id = id;
  h.name = name;
  h.stamp = stamp;
  h.map_id = map_id;
  h.error_code = 0;
  return h;
}

}  // namespace vehicle

// start reads the member options rather than o, because o has already been moved into it. start
// must come from the same source that catchUp reads later, since catchUp subtracts start from it;
// epoch_ns comes from the system clock and does not depend on the injected clock.
Vehicle::State::State(VehicleOptions o)
    : options(std::move(o)),
      start(options.clock ? options.clock() : std::chrono::steady_clock::now()),
      epoch_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()) {
  // The seeded maps must hold "warehouse" with at least one station: the next two lines index it
  // directly, and the vehicle begins on the pose of its first station.
  maps = seedMaps();
  current_map = "warehouse";
  pose = maps["warehouse"].stations[0].pose;

  // details.name is the name that reportHeader puts into every report, and details.version is the
  // running software version that switchSoftwareVersion changes and uninstallSoftware refuses to
  // remove.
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

  // Applying the default text sets max_speed, max_angular and the battery limits before any call
  // arrives; applyParameters also mirrors the speed limits into details.
  parameters_file = kDefaultParameters;
  applyParameters(parameters_file);
  // The one error that is active at start, stamped with the present time.
  latched_errors[kDirtyLaserError] = stamp();
  note("controller started on map warehouse");
}

// The result is null for an unknown id, so every caller must check it before use.
StoredMap* Vehicle::State::findMap(const std::string& id) {
  const auto it = maps.find(id);
  return it == maps.end() ? nullptr : &it->second;
}

// Header for reports the vehicle makes about itself: the given id, the vehicle's name, the current
// map and the present stamp.
Header Vehicle::State::reportHeader(const std::string& id) const {
  return objectHeader(id, details.name, current_map, stamp());
}

// ---------------------------------------------------------------------------------------------

Vehicle::Vehicle(VehicleOptions options) {
  // The negated comparison also rejects NaN, because any comparison with NaN is false. isfinite
  // rejects infinity. For example, a time_scale of 0, -1, NaN or infinity throws here before any
  // State exists.
  if (!(options.time_scale > 0) || !std::isfinite(options.time_scale)) {
    throw std::invalid_argument("Vehicle: time_scale must be a positive number");
  }
  // The state is shared so that handlers returned by methods() keep it alive after this Vehicle is
  // gone.
  state_ = std::make_shared<State>(std::move(options));
}

Vehicle::~Vehicle() = default;

Sim::MethodTable Vehicle::methods() const {
  Sim::MethodTable table;
  auto add = [&](const char* op, Json (State::*fn)(const Json&)) {
    // The handler captures a copy of the shared pointer, not this, so it never refers to a
    // destroyed Vehicle. fn is a pointer to a State member that takes the params and returns the
    // result.
    table[std::string("MavoInterface.") + op] = [state = state_, fn](const Json& params) {
      // The order matters. The lock is taken first so that no two calls interleave. catchUp then
      // runs every event due up to the present. Only then does the operation act. Without catchUp,
      // an answer would reflect the time of the previous call.
      std::lock_guard<std::mutex> lock(state->mutex);
      state->catchUp();
      // ->* calls the member function on the raw State pointer; the shared copy in the lambda
      // keeps that pointer valid.
      return (state.get()->*fn)(params);
    };
  };
  // Each remote name is the operation's name prefixed with "MavoInterface.", for example
  // "MavoInterface.setSystemClock". Adding a name twice would keep only the later handler.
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

// A fresh table is built on each call, so every installed handler shares this vehicle's one state.
void Vehicle::install(Sim& sim) const { sim.setMethods(methods()); }

}  // namespace mavo_sim
