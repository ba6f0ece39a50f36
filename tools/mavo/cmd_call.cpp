// call: any vehicle operation by its remote name, parameters as JSON text, the result as JSON.
// The library offers no raw request, so the names map onto the ninety operations of
// MavoInterface here; a method outside them cannot be sent.
//
// Parameters are a JSON object keyed by the operation's parameter names (as they travel on the
// wire), or an array in parameter order. A record given in part is completed from a newly made
// record, so {"map_header": {"id": "dock"}} is enough; a parameter left out is a newly made one.

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands.h"

namespace mavo_cli {

using namespace mavo_interface;
using nlohmann::json;

namespace {

// Keys in table() carry no prefix. run() strips it from the given method, --list adds it back, and
// an unknown name without a dot gets it before sending.
constexpr const char* kPrefix = "MavoInterface.";

// Converts a newly made T to JSON and lays the given object over it with merge_patch. Given keys
// replace defaults, nested objects merge key by key and absent keys keep their defaults, so {"id":
// "dock"} for a Header changes only id.
template <class T>
struct Complete {
  // A record or an enumeration: what was given over what a newly made one holds.
  static json apply(const json& given) {
    json value = T{};
    if (value.is_object() && given.is_object()) {
      value.merge_patch(given);
      return value;
    }
    // Reached when either side is not an object, such as an enumeration's string or a number. The
    // given value is then used as it stands.
    return given;
  }
};

// Completes a list item by item, so each element may also be given in part. Nested vectors go
// through this same specialization again.
template <class E>
struct Complete<std::vector<E>> {
  static json apply(const json& given) {
    if (!given.is_array()) return given;  // the conversion names the mistake
    json items = json::array();
    for (const auto& item : given) items.push_back(Complete<E>::apply(item));
    return items;
  }
};

// Looks the parameter up by name when params is an object and by position when it is an array.
// Anything not found, including a position past the array's end, becomes V{}. A conversion error
// becomes Failure -11 that names the parameter.
template <class A>
std::decay_t<A> argument(const json& params, const char* name, std::size_t index) {
  using V = std::decay_t<A>;
  const json* given = nullptr;
  if (params.is_array() && index < params.size()) given = &params[index];
  if (params.is_object() && params.contains(name)) given = &params[name];
  try {
    return given ? Complete<V>::apply(*given).template get<V>() : V{};
  } catch (const json::exception& e) {
    throw Failure(-11, std::string("parameter ") + name + ": " + e.what(), "see `mavo call --list` for the parameters");
  }
}

// params holds the wire names in declaration order, used for lookup, for the unknown-key check and
// for listing. invoke converts the parameters and makes the call.
struct Operation {
  std::vector<std::string> params;
  std::function<json(RpcClient&, const json&)> invoke;
};

template <class R, class... A, std::size_t... I>
Operation makeOperation(R (MavoInterface::*f)(A...), std::array<const char*, sizeof...(A)> names, std::index_sequence<I...>) {
  Operation op;
  op.params = {names.begin(), names.end()};
  op.invoke = [f, names](RpcClient& rpc, const json& params) -> json {
    (void)params, (void)names;  // operations without parameters use neither
    // When several parameters are wrong, the first in order is the one reported.
    std::tuple<std::decay_t<A>...> args{argument<A>(params, names[I], I)...};  // braces: left to right
    // Applying a MavoInterface member pointer to RpcClient requires RpcClient to be, or derive
    // from, MavoInterface. The returned R becomes JSON through its conversion.
    return (rpc.*f)(std::get<I>(args)...);
  };
  return op;
}

class Table {
 public:
  template <class R, class... A, class... Names>
  Table& op(const char* name, R (MavoInterface::*f)(A...), Names... names) {
    static_assert(sizeof...(Names) == sizeof...(A), "one name per parameter");
    ops_[name] = makeOperation(f, std::array<const char*, sizeof...(A)>{names...}, std::index_sequence_for<A...>{});
    return *this;
  }
  const std::map<std::string, Operation>& ops() const { return ops_; }

 private:
  std::map<std::string, Operation> ops_;
};

// Names and parameter names as the operations send them.
const Table& table() {
  using M = MavoInterface;
  // Built once, on the first call, as a function-local static. std::map orders the entries by
  // name, which is the order --list prints them in.
  static const Table t = Table()
      .op("setSystemClock", &M::setSystemClock, "stamp")
      .op("getAgvDetails", &M::getAgvDetails)
      .op("getRunningInfo", &M::getRunningInfo)
      .op("getAgvCurrentPose", &M::getAgvCurrentPose)
      .op("getAsyncInterfaceResultStatus", &M::getAsyncInterfaceResultStatus)
      .op("getLaserPointCloud", &M::getLaserPointCloud)
      .op("getAllStations", &M::getAllStations)
      .op("getAllStationsOfTargetMap", &M::getAllStationsOfTargetMap, "map_header")
      .op("addStation", &M::addStation, "station")
      .op("addStations", &M::addStations, "stations")
      .op("addCPStationUseChargingBoard", &M::addCPStationUseChargingBoard, "station_header", "dis_station_post")
      .op("deleteStation", &M::deleteStation, "station_header")
      .op("deleteStations", &M::deleteStations, "stations_header")
      .op("getAllPaths", &M::getAllPaths)
      .op("getAllPathsOfTargetMap", &M::getAllPathsOfTargetMap, "map_header")
      .op("getCurrentPath", &M::getCurrentPath)
      .op("generatePath", &M::generatePath, "path_station")
      .op("generatePaths", &M::generatePaths, "paths_station")
      .op("deletePath", &M::deletePath, "path_header")
      .op("deletePaths", &M::deletePaths, "paths_header")
      .op("getMapList", &M::getMapList)
      .op("getCurrentMapHeader", &M::getCurrentMapHeader)
      .op("getGridMapFromAgv", &M::getGridMapFromAgv, "map_header")
      .op("getBase64PngMapFromAgv", &M::getBase64PngMapFromAgv, "map_header")
      .op("previewPngMapFromAgv", &M::previewPngMapFromAgv, "map_header", "image_width_px", "image_height_px")
      .op("sendGridMapToAgv", &M::sendGridMapToAgv, "map")
      .op("sendBase64PngMapToAgv", &M::sendBase64PngMapToAgv, "map")
      .op("saveMap", &M::saveMap, "map_header")
      .op("switchMap", &M::switchMap, "map_header")
      .op("deleteMap", &M::deleteMap, "map_header")
      .op("deleteMaps", &M::deleteMaps, "map_headers")
      .op("getAllMapVirtualArea", &M::getAllMapVirtualArea)
      .op("getAllMapVirtualAreaOfTargetMap", &M::getAllMapVirtualAreaOfTargetMap, "map_header")
      .op("addMapVirtualArea", &M::addMapVirtualArea, "map_virtual_area")
      .op("addMapVirtualAreas", &M::addMapVirtualAreas, "map_virtual_areas")
      .op("deleteMapVirtualArea", &M::deleteMapVirtualArea, "virtual_area_header")
      .op("deleteMapVirtualAreas", &M::deleteMapVirtualAreas, "virtual_areas_header")
      .op("getGridMapAllInfo", &M::getGridMapAllInfo, "map_header")
      .op("getPngMapAllInfo", &M::getPngMapAllInfo, "map_header")
      .op("setGridMapAllInfo", &M::setGridMapAllInfo, "map_all_info", "command_header")
      .op("setPngMapAllInfo", &M::setPngMapAllInfo, "map_all_info", "command_header")
      .op("deleteMapAllInfo", &M::deleteMapAllInfo, "map_header")
      .op("getWifiList", &M::getWifiList)
      .op("connectWifi", &M::connectWifi, "ssid", "password")
      .op("enableHotspot", &M::enableHotspot, "password")
      .op("getIpAddressList", &M::getIpAddressList)
      .op("changeRunningMode", &M::changeRunningMode, "running_mode", "command_header")
      .op("setControlSpeed", &M::setControlSpeed, "speed")
      .op("setNavGoal", &M::setNavGoal, "target")
      .op("getNavInfo", &M::getNavInfo)
      .op("pauseAgvSpeed", &M::pauseAgvSpeed)
      .op("resumeAgvSpeed", &M::resumeAgvSpeed)
      .op("cancelNavigation", &M::cancelNavigation)
      .op("relocation", &M::relocation, "init_pose", "command_header")
      .op("getAgvControllerParametersFile", &M::getAgvControllerParametersFile)
      .op("setAgvControllerParametersFile", &M::setAgvControllerParametersFile, "agv_parameters")
      .op("refreshAgvControllerParametersFile", &M::refreshAgvControllerParametersFile)
      .op("resetAgvControllerParametersFile", &M::resetAgvControllerParametersFile)
      .op("checkPowerAndAutoCharge", &M::checkPowerAndAutoCharge, "check_power_header", "nav_board_charge_station_id")
      .op("setLeaveBoardTargetStation", &M::setLeaveBoardTargetStation, "leave_board_target_station_header")
      .op("getLeaveBoardTargetStation", &M::getLeaveBoardTargetStation)
      .op("forcedAgvToChargingBoard", &M::forcedAgvToChargingBoard, "forced_charge_header", "nav_board_charge_station_id")
      .op("forcedAgvLeaveChargingBoard", &M::forcedAgvLeaveChargingBoard, "forced_leave_header",
          "leave_board_target_station_id")
      .op("sendAutoChargingCommand", &M::sendAutoChargingCommand, "auto_charging_command")
      .op("getAgvLogMessage", &M::getAgvLogMessage)
      .op("updateSoftware", &M::updateSoftware, "upgrade_pack_path")
      .op("getSoftwareVersionList", &M::getSoftwareVersionList)
      .op("switchSoftwareVersion", &M::switchSoftwareVersion, "software_version")
      .op("uninstallSoftware", &M::uninstallSoftware, "software_version")
      .op("updateFirmware", &M::updateFirmware, "update_firmware")
      .op("getUpdateFirmwareProcess", &M::getUpdateFirmwareProcess)
      .op("startCollectCalibrationData", &M::startCollectCalibrationData, "type", "command_header")
      .op("cancelCollectCalibrationData", &M::cancelCollectCalibrationData, "type", "command_header")
      .op("startCalibration", &M::startCalibration, "type", "command_header")
      .op("getCalibrationProcessInfo", &M::getCalibrationProcessInfo, "type")
      .op("restartAgv", &M::restartAgv)
      .op("setAgvName", &M::setAgvName, "agv_name")
      .op("setPriority", &M::setPriority, "name", "ip")
      .op("releasePriority", &M::releasePriority)
      .op("scriptPaused", &M::scriptPaused)
      .op("scriptResume", &M::scriptResume)
      .op("scriptStop", &M::scriptStop)
      .op("getScriptStatus", &M::getScriptStatus)
      .op("setScriptStatus", &M::setScriptStatus, "status")
      .op("errorCodeDecoder", &M::errorCodeDecoder, "error_code")
      .op("getCurrentErrorCodes", &M::getCurrentErrorCodes)
      .op("soundLightPrompt", &M::soundLightPrompt)
      .op("isObstacleAhead", &M::isObstacleAhead, "detect_distance")
      .op("getNearestStation", &M::getNearestStation, "detect_distance")
      .op("autoAlignRailway", &M::autoAlignRailway, "command_header");
  return t;
}

// Whether a method only reads, by the naming of the controller's methods: get..., is..., and the
// two that answer from what they are given.
bool readsOnly(const std::string& method) {
  // Strips everything up to the last dot: "MavoInterface.getNavInfo" gives "getNavInfo", and a
  // name without a dot stays whole.
  const std::string name = method.substr(method.rfind('.') == std::string::npos ? 0 : method.rfind('.') + 1);
  for (const char* prefix : {"get", "is"}) {
    // rfind at position 0 is a starts-with test, so "isObstacleAhead" and "getNavInfo" both count
    // as reads.
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return name == "previewPngMapFromAgv" || name == "errorCodeDecoder";
}

// For example, "connectWifi" with params ssid and password gives "connectWifi(ssid, password)".
std::string signature(const std::string& name, const Operation& op) {
  std::string text = name + "(";
  for (std::size_t i = 0; i < op.params.size(); ++i) text += (i ? ", " : "") + op.params[i];
  return text + ")";
}

struct CallOptions {
  std::string method;
  std::string params;
  bool list = false;
};

void run(Context& ctx, const CallOptions& o) {
  const auto& ops = table().ops();
  // --list prints a JSON object mapping prefixed names to their parameter lists, then one
  // signature per line, and calls nothing.
  if (o.list) {
    json names = json::object();
    for (const auto& [name, op] : ops) names[kPrefix + name] = op.params;
    ctx.out().document(names);
    for (const auto& [name, op] : ops) ctx.out().line(signature(name, op));
    return;
  }
  if (o.method.empty()) throw CLI::ValidationError("call", "give a METHOD, or --list to see them");
  std::string name = o.method;
  // Strips the prefix once: "MavoInterface.getNavInfo" becomes the table key "getNavInfo".
  if (name.rfind(kPrefix, 0) == 0) name.erase(0, std::char_traits<char>::length(kPrefix));
  const auto found = ops.find(name);
  // Without PARAMS this stays an empty object, so every parameter of the operation is newly made.
  json params = json::object();
  if (!o.params.empty()) {
    try {
      params = json::parse(o.params);
    } catch (const json::exception& e) {
      throw Failure(-14, "the parameters are not JSON: " + std::string(e.what()),
                    R"(quote them for the shell, e.g. '{"map_header": {"id": "dock"}}')");
    }
  }
  // Read-only names go through ctx.rpc() and the rest through ctx.changing(). The lambda defers
  // that choice until the parameters have parsed and, for known operations, been checked.
  auto rpc = [&]() -> RpcClient& { return readsOnly(name) ? ctx.rpc() : ctx.changing(); };
  if (found == ops.end()) {
    // Not one of the SDK's operations: sent as it is, for a controller that has more. A name
    // without a dot is taken as one of the vehicle's methods.
    const std::string method = o.method.find('.') == std::string::npos ? kPrefix + o.method : o.method;
    const json result = rpc().callMethod(method, params);
    // Indents by 2 and leaves non-ASCII unescaped. Invalid UTF-8 is replaced rather than making
    // the dump throw.
    std::puts(result.dump(2, ' ', false, json::error_handler_t::replace).c_str());
    return;
  }
  const Operation& op = found->second;
  // Every key of an object must be one of the operation's names, so a misspelt key fails instead
  // of leaving that parameter newly made.
  if (params.is_object()) {
    for (const auto& [key, value] : params.items()) {
      if (std::find(op.params.begin(), op.params.end(), key) == op.params.end()) {
        throw Failure(-11, "unknown parameter '" + key + "' for " + signature(name, op),
                      "see `mavo call --list` for the parameters");
      }
    }
  } else if (!params.is_array() || params.size() > op.params.size()) {
    // Reached for a scalar, or for an array longer than the parameter list. A shorter array leaves
    // the trailing parameters newly made.
    throw Failure(-11, "the parameters of " + signature(name, op) + " are a JSON object or an array of at most " +
                           std::to_string(op.params.size()),
                  "see `mavo call --list` for the parameters");
  }
  const json result = op.invoke(rpc(), params);
  std::puts(result.dump(2, ' ', false, json::error_handler_t::replace).c_str());
}

}  // namespace

void addCallCommand(CLI::App& app, Context& ctx) {
  // The callback holds the shared_ptr, so the options outlive this function until parsing. ctx is
  // captured by reference and must outlive parsing too.
  auto o = std::make_shared<CallOptions>();
  CLI::App* call = app.add_subcommand("call", "Call any remote method by name; parameters and result as JSON");
  // In CLI11 terms, options this subcommand does not know pass on to the parent app.
  call->fallthrough();
  call->footer(
      "METHOD takes the \"MavoInterface.\" prefix or not. PARAMS is a JSON object keyed by the parameter names,\n"
      "or an array in their order; records may be given in part (the rest as a new record has it).\n"
      "A method the SDK does not know is sent as it is (with the prefix when its name has no dot), PARAMS\n"
      "unchanged: the escape hatch for what a controller offers beyond the SDK.\n"
      "Example: mavo call getAllStationsOfTargetMap '{\"map_header\": {\"id\": \"dock\"}}'");
  // Positional, taken in the order METHOD then PARAMS.
  call->add_option("METHOD", o->method, "Operation name, e.g. getNavInfo");
  call->add_option("PARAMS", o->params, "Parameters as JSON text");
  call->add_flag("--list", o->list, "List the operations with their parameter names");
  call->callback([&ctx, o] { run(ctx, *o); });
}

}  // namespace mavo_cli
