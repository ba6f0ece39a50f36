/*
 * Defines each vehicle operation of MavoInterfaceImpl as one request. The operation's own name,
 * prefixed by _getName, becomes the remote method, and its arguments become a params object keyed
 * by their parameter names. Results are converted to the declared return type inside
 * JsonRpcClient, which also turns every failure into a library code. Operations that carry a map
 * record pass a ParamsWriter from written instead of a JSON object, so the record is written
 * straight into the request text.
 */
#include "rpc/mavo_interface_impl.h"

namespace mavo_interface {

// connector_ is declared before rpc_, so it is filled first, and rpc_ then binds to the connector
// it now holds. The connector must not be null, since it is dereferenced here. Swapping the two
// field declarations would bind rpc_ through an empty pointer. The client speaks version 2.
MavoInterfaceImpl::MavoInterfaceImpl(std::shared_ptr<IClientConnector> connector, bool dry_run)
    : connector_(std::move(connector)), rpc_(*connector_, version::v2), dry_run_(dry_run) {}

// Sends no request and changes no state: it holds mutex_ for the length of the function and
// returns 0.
int MavoInterfaceImpl::logout() {
  std::lock_guard<std::mutex> guard(mutex_);
  return 0;
}

// clang-format off
int MavoInterfaceImpl::setSystemClock(const std::string& stamp) { return call<int>(__func__, {{"stamp", stamp}}); }
// __func__ is the bare function name, so the remote method here is "MavoInterface.getAgvDetails".
// Renaming any of these member functions therefore renames its method on the wire. With no
// arguments, call's default empty object is used as the params.
AgvDetails MavoInterfaceImpl::getAgvDetails() { return call<AgvDetails>(__func__); }
RunningInfo MavoInterfaceImpl::getRunningInfo() { return call<RunningInfo>(__func__); }
Pose2d MavoInterfaceImpl::getAgvCurrentPose() { return call<Pose2d>(__func__); }
AsyncInterfaceResultStatus MavoInterfaceImpl::getAsyncInterfaceResultStatus() { return call<AsyncInterfaceResultStatus>(__func__); }
std::vector<Point2d> MavoInterfaceImpl::getLaserPointCloud() { return call<std::vector<Point2d>>(__func__); }
std::vector<StationMark> MavoInterfaceImpl::getAllStations() { return call<std::vector<StationMark>>(__func__); }
// A braced list cannot deduce call's Params, so the default nlohmann::json is used.
// {{"map_header", map_header}} then becomes the object {"map_header": <header>} through Header's
// JSON conversion.
std::vector<StationMark> MavoInterfaceImpl::getAllStationsOfTargetMap(const Header& map_header) { return call<std::vector<StationMark>>(__func__, {{"map_header", map_header}}); }
// call<int> goes through the client's intResult. A result of 3 or 3.0 gives 3, while "3", 2.5 or
// 2147483648 is a type error. The client maps that error to -14, with the message
// "MavoInterface.addStation-" followed by the error text.
int MavoInterfaceImpl::addStation(const StationMark& station) { return call<int>(__func__, {{"station", station}}); }
// The whole vector goes as one JSON array under "stations" in a single request; an empty vector
// still sends the call, with an empty array.
int MavoInterfaceImpl::addStations(const std::vector<StationMark>& stations) { return call<int>(__func__, {{"stations", stations}}); }
// The object orders its keys itself, so dis_station_post is written before station_header whatever
// the order in this list. The double is sent as a JSON number.
int MavoInterfaceImpl::addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_post) { return call<int>(__func__, {{"station_header", station_header}, {"dis_station_post", dis_station_post}}); }
int MavoInterfaceImpl::deleteStation(const Header& station_header) { return call<int>(__func__, {{"station_header", station_header}}); }
int MavoInterfaceImpl::deleteStations(const std::vector<Header>& stations_header) { return call<int>(__func__, {{"stations_header", stations_header}}); }
std::vector<PathStation> MavoInterfaceImpl::getAllPaths() { return call<std::vector<PathStation>>(__func__); }
std::vector<PathStation> MavoInterfaceImpl::getAllPathsOfTargetMap(const Header& map_header) { return call<std::vector<PathStation>>(__func__, {{"map_header", map_header}}); }
// One PathStation comes back. Any exception from converting the result becomes -14 in the client.
PathStation MavoInterfaceImpl::getCurrentPath() { return call<PathStation>(__func__); }
int MavoInterfaceImpl::generatePath(const PathStation& path_station) { return call<int>(__func__, {{"path_station", path_station}}); }
int MavoInterfaceImpl::generatePaths(const std::vector<PathStation>& paths_station) { return call<int>(__func__, {{"paths_station", paths_station}}); }
int MavoInterfaceImpl::deletePath(const Header& path_header) { return call<int>(__func__, {{"path_header", path_header}}); }
int MavoInterfaceImpl::deletePaths(const std::vector<Header>& paths_header) { return call<int>(__func__, {{"paths_header", paths_header}}); }
std::vector<Header> MavoInterfaceImpl::getMapList() { return call<std::vector<Header>>(__func__); }
Header MavoInterfaceImpl::getCurrentMapHeader() { return call<Header>(__func__); }
MapInfo MavoInterfaceImpl::getGridMapFromAgv(const Header& map_header) { return call<MapInfo>(__func__, {{"map_header", map_header}}); }
MapInfo MavoInterfaceImpl::getBase64PngMapFromAgv(const Header& map_header) { return call<MapInfo>(__func__, {{"map_header", map_header}}); }
MapInfo MavoInterfaceImpl::previewPngMapFromAgv(const Header& map_header, const int& image_width_px, const int& image_height_px) { return call<MapInfo>(__func__, {{"map_header", map_header}, {"image_width_px", image_width_px}, {"image_height_px", image_height_px}}); }
// written(param(...)) yields a ParamsWriter, so Params is deduced as that type and the client
// takes its text-writing exchange. The map itself is written by large_records::appendJson, not
// turned into a tree.
int MavoInterfaceImpl::sendGridMapToAgv(const MapInfo& map) { return call<int>(__func__, written(param("map", map))); }
int MavoInterfaceImpl::sendBase64PngMapToAgv(const MapInfo& map) { return call<int>(__func__, written(param("map", map))); }
int MavoInterfaceImpl::saveMap(const Header& map_header) { return call<int>(__func__, {{"map_header", map_header}}); }
int MavoInterfaceImpl::switchMap(const Header& map_header) { return call<int>(__func__, {{"map_header", map_header}}); }
int MavoInterfaceImpl::deleteMap(const Header& map_header) { return call<int>(__func__, {{"map_header", map_header}}); }
int MavoInterfaceImpl::deleteMaps(const std::vector<Header>& map_headers) { return call<int>(__func__, {{"map_headers", map_headers}}); }
std::vector<MapVirtualArea> MavoInterfaceImpl::getAllMapVirtualArea() { return call<std::vector<MapVirtualArea>>(__func__); }
std::vector<MapVirtualArea> MavoInterfaceImpl::getAllMapVirtualAreaOfTargetMap(const Header& map_header) { return call<std::vector<MapVirtualArea>>(__func__, {{"map_header", map_header}}); }
int MavoInterfaceImpl::addMapVirtualArea(const MapVirtualArea& map_virtual_area) { return call<int>(__func__, {{"map_virtual_area", map_virtual_area}}); }
int MavoInterfaceImpl::addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas) { return call<int>(__func__, {{"map_virtual_areas", map_virtual_areas}}); }
int MavoInterfaceImpl::deleteMapVirtualArea(const Header& virtual_area_header) { return call<int>(__func__, {{"virtual_area_header", virtual_area_header}}); }
int MavoInterfaceImpl::deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header) { return call<int>(__func__, {{"virtual_areas_header", virtual_areas_header}}); }
MapAllInfo MavoInterfaceImpl::getGridMapAllInfo(const Header& map_header) { return call<MapAllInfo>(__func__, {{"map_header", map_header}}); }
MapAllInfo MavoInterfaceImpl::getPngMapAllInfo(const Header& map_header) { return call<MapAllInfo>(__func__, {{"map_header", map_header}}); }
// The two params must follow sorted key order: "command_header" sorts before "map_all_info", which
// matches what the JSON library would dump. The writer runs inside this call, while map_all_info
// and command_header, held by reference in each Param, are still alive.
int MavoInterfaceImpl::setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return call<int>(__func__, written(param("command_header", command_header), param("map_all_info", map_all_info))); }
int MavoInterfaceImpl::setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return call<int>(__func__, written(param("command_header", command_header), param("map_all_info", map_all_info))); }
int MavoInterfaceImpl::deleteMapAllInfo(const Header& map_header) { return call<int>(__func__, {{"map_header", map_header}}); }
std::vector<std::string> MavoInterfaceImpl::getWifiList() { return call<std::vector<std::string>>(__func__); }
// An empty ssid or password is sent as "" with no local check.
int MavoInterfaceImpl::connectWifi(const std::string& ssid, const std::string& password) { return call<int>(__func__, {{"ssid", ssid}, {"password", password}}); }
int MavoInterfaceImpl::enableHotspot(const std::string& password) { return call<int>(__func__, {{"password", password}}); }
std::vector<IpAddressInfo> MavoInterfaceImpl::getIpAddressList() { return call<std::vector<IpAddressInfo>>(__func__); }
int MavoInterfaceImpl::changeRunningMode(const RunningMode& running_mode, const Header& command_header) { return call<int>(__func__, {{"running_mode", running_mode}, {"command_header", command_header}}); }
int MavoInterfaceImpl::setControlSpeed(const Speed& speed) { return call<int>(__func__, {{"speed", speed}}); }
int MavoInterfaceImpl::setNavGoal(const NavGoalType& target) { return call<int>(__func__, {{"target", target}}); }
NavInfo MavoInterfaceImpl::getNavInfo() { return call<NavInfo>(__func__); }
int MavoInterfaceImpl::pauseAgvSpeed() { return call<int>(__func__); }
int MavoInterfaceImpl::resumeAgvSpeed() { return call<int>(__func__); }
int MavoInterfaceImpl::cancelNavigation() { return call<int>(__func__); }
int MavoInterfaceImpl::relocation(const Pose2d& init_pose, const Header& command_header) { return call<int>(__func__, {{"init_pose", init_pose}, {"command_header", command_header}}); }
// In the general path, a number or null result fails get<std::string> and comes back as -14. In
// exception-free mode that means the placeholder with error_no -14.
std::string MavoInterfaceImpl::getAgvControllerParametersFile() { return call<std::string>(__func__); }
int MavoInterfaceImpl::setAgvControllerParametersFile(const std::string& agv_parameters) { return call<int>(__func__, {{"agv_parameters", agv_parameters}}); }
int MavoInterfaceImpl::refreshAgvControllerParametersFile() { return call<int>(__func__); }
int MavoInterfaceImpl::resetAgvControllerParametersFile() { return call<int>(__func__); }
int MavoInterfaceImpl::checkPowerAndAutoCharge(const Header& check_power_header, const std::string& nav_board_charge_station_id) { return call<int>(__func__, {{"check_power_header", check_power_header}, {"nav_board_charge_station_id", nav_board_charge_station_id}}); }
int MavoInterfaceImpl::setLeaveBoardTargetStation(const Header& leave_board_target_station_header) { return call<int>(__func__, {{"leave_board_target_station_header", leave_board_target_station_header}}); }
Header MavoInterfaceImpl::getLeaveBoardTargetStation() { return call<Header>(__func__); }
int MavoInterfaceImpl::forcedAgvToChargingBoard(const Header& forced_charge_header, const std::string& nav_board_charge_station_id) { return call<int>(__func__, {{"forced_charge_header", forced_charge_header}, {"nav_board_charge_station_id", nav_board_charge_station_id}}); }
int MavoInterfaceImpl::forcedAgvLeaveChargingBoard(const Header& forced_leave_header, const std::string& leave_board_target_station_id) { return call<int>(__func__, {{"forced_leave_header", forced_leave_header}, {"leave_board_target_station_id", leave_board_target_station_id}}); }
int MavoInterfaceImpl::sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command) { return call<int>(__func__, {{"auto_charging_command", auto_charging_command}}); }
std::string MavoInterfaceImpl::getAgvLogMessage() { return call<std::string>(__func__); }
// No file is opened here; only the path string travels.
int MavoInterfaceImpl::updateSoftware(const std::string& upgrade_pack_path) { return call<int>(__func__, {{"upgrade_pack_path", upgrade_pack_path}}); }
std::vector<std::string> MavoInterfaceImpl::getSoftwareVersionList() { return call<std::vector<std::string>>(__func__); }
int MavoInterfaceImpl::switchSoftwareVersion(const std::string& software_version) { return call<int>(__func__, {{"software_version", software_version}}); }
int MavoInterfaceImpl::uninstallSoftware(const std::string& software_version) { return call<int>(__func__, {{"software_version", software_version}}); }
int MavoInterfaceImpl::updateFirmware(const FirmwareUpdateParam& update_firmware) { return call<int>(__func__, {{"update_firmware", update_firmware}}); }
FirmwareUpdateProcessInfo MavoInterfaceImpl::getUpdateFirmwareProcess() { return call<FirmwareUpdateProcessInfo>(__func__); }
int MavoInterfaceImpl::startCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return call<int>(__func__, {{"type", type}, {"command_header", command_header}}); }
int MavoInterfaceImpl::cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return call<int>(__func__, {{"type", type}, {"command_header", command_header}}); }
int MavoInterfaceImpl::startCalibration(const CalibrationType& type, const Header& command_header) { return call<int>(__func__, {{"type", type}, {"command_header", command_header}}); }
// The type goes under "type", the same key the three calibration commands above use.
CalibrationProcessInfo MavoInterfaceImpl::getCalibrationProcessInfo(const CalibrationType& type) { return call<CalibrationProcessInfo>(__func__, {{"type", type}}); }
int MavoInterfaceImpl::restartAgv() { return call<int>(__func__); }
int MavoInterfaceImpl::setAgvName(const std::string& agv_name) { return call<int>(__func__, {{"agv_name", agv_name}}); }
int MavoInterfaceImpl::setPriority(const std::string& name, const std::string& ip) { return call<int>(__func__, {{"name", name}, {"ip", ip}}); }
int MavoInterfaceImpl::releasePriority() { return call<int>(__func__); }
int MavoInterfaceImpl::scriptPaused() { return call<int>(__func__); }
int MavoInterfaceImpl::scriptResume() { return call<int>(__func__); }
int MavoInterfaceImpl::scriptStop() { return call<int>(__func__); }
ScriptRuntimeState MavoInterfaceImpl::getScriptStatus() { return call<ScriptRuntimeState>(__func__); }
// The state is taken by value and sent under "status" through its JSON conversion.
int MavoInterfaceImpl::setScriptStatus(ScriptRuntimeState status) { return call<int>(__func__, {{"status", status}}); }
// error_code is sent as a JSON number, and the decoded text is the reply's result. A failed call
// yields no text from the controller, only the client's failure path.
std::string MavoInterfaceImpl::errorCodeDecoder(const int& error_code) { return call<std::string>(__func__, {{"error_code", error_code}}); }
std::vector<Header> MavoInterfaceImpl::getCurrentErrorCodes() { return call<std::vector<Header>>(__func__); }
int MavoInterfaceImpl::soundLightPrompt() { return call<int>(__func__); }
// In exception-free mode a failure returns bool's placeholder and sets error_no, which the caller
// must read to tell it from a real false.
bool MavoInterfaceImpl::isObstacleAhead(const double& detect_distance) { return call<bool>(__func__, {{"detect_distance", detect_distance}}); }
StationMark MavoInterfaceImpl::getNearestStation(const double& detect_distance) { return call<StationMark>(__func__, {{"detect_distance", detect_distance}}); }
// The params object is still built on this line before call checks dry_run_. In a dry run, though,
// no id is made and nothing is sent.
int MavoInterfaceImpl::autoAlignRailway(const Header& command_header) { return call<int>(__func__, {{"command_header", command_header}}); }
// clang-format on

}  // namespace mavo_interface
