/*
 * Forwards every public MavoInterface operation to the MavoInterfaceImpl held in impl_, with the
 * same arguments and the same result. Each forwarder first goes through impl(), which refuses with
 * MavoException code -1 while impl_ is empty, so no operation reaches a connector before an
 * implementation exists. Past that check the impl decides everything: the remote method name, the
 * params, dry runs and how failures become library codes. These functions add no behaviour of
 * their own, and a new operation here needs a matching member in the impl.
 */
#include "mavo_interface/mavo_interface.h"

#include "rpc/mavo_interface_impl.h"

namespace mavo_interface {

// Defined in this file, after the impl header is included, so MavoInterfaceImpl is a complete type
// where impl_ is destroyed.
MavoInterface::~MavoInterface() = default;

// The single gate for every forwarder below. Its -1 is thrown directly, outside the JSON-RPC
// client's catch blocks. It escapes even when exception-free mode is on and leaves the thread's
// error_no as it was, so a caller that relies on error codes must still catch it.
MavoInterfaceImpl& MavoInterface::impl() {
  if (!impl_) throw MavoException(-1, "RPC client has not connected");
  return *impl_;
}

// Reaches MavoInterface.setSystemClock with the text under key "stamp"; its format is not checked
// on this side.
int MavoInterface::setSystemClock(const std::string& stamp) { return impl().setSystemClock(stamp); }
AgvDetails MavoInterface::getAgvDetails() { return impl().getAgvDetails(); }
RunningInfo MavoInterface::getRunningInfo() { return impl().getRunningInfo(); }
Pose2d MavoInterface::getAgvCurrentPose() { return impl().getAgvCurrentPose(); }
AsyncInterfaceResultStatus MavoInterface::getAsyncInterfaceResultStatus() { return impl().getAsyncInterfaceResultStatus(); }
// The point count may be large; whether the reply is read by the large-records path or through the
// JSON tree is settled inside the client by the result type, not here.
std::vector<Point2d> MavoInterface::getLaserPointCloud() { return impl().getLaserPointCloud(); }
std::vector<StationMark> MavoInterface::getAllStations() { return impl().getAllStations(); }
std::vector<StationMark> MavoInterface::getAllStationsOfTargetMap(const Header& map_header) { return impl().getAllStationsOfTargetMap(map_header); }
// As with every int-returning forwarder, the value is the remote result only when that result is
// an integer within int. In exception-free mode a failed call returns ReturnValue<int>'s
// placeholder and sets the thread's error_no instead.
int MavoInterface::addStation(const StationMark& station) { return impl().addStation(station); }
int MavoInterface::addStations(const std::vector<StationMark>& stations) { return impl().addStations(stations); }
int MavoInterface::addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_post) { return impl().addCPStationUseChargingBoard(station_header, dis_station_post); }
int MavoInterface::deleteStation(const Header& station_header) { return impl().deleteStation(station_header); }
int MavoInterface::deleteStations(const std::vector<Header>& stations_header) { return impl().deleteStations(stations_header); }
// The two path getters differ only in the map_header the second one sends.
std::vector<PathStation> MavoInterface::getAllPaths() { return impl().getAllPaths(); }
std::vector<PathStation> MavoInterface::getAllPathsOfTargetMap(const Header& map_header) { return impl().getAllPathsOfTargetMap(map_header); }
PathStation MavoInterface::getCurrentPath() { return impl().getCurrentPath(); }
int MavoInterface::generatePath(const PathStation& path_station) { return impl().generatePath(path_station); }
int MavoInterface::generatePaths(const std::vector<PathStation>& paths_station) { return impl().generatePaths(paths_station); }
int MavoInterface::deletePath(const Header& path_header) { return impl().deletePath(path_header); }
int MavoInterface::deletePaths(const std::vector<Header>& paths_header) { return impl().deletePaths(paths_header); }
std::vector<Header> MavoInterface::getMapList() { return impl().getMapList(); }
Header MavoInterface::getCurrentMapHeader() { return impl().getCurrentMapHeader(); }
// Both map getters return a MapInfo read from the reply. Only the remote method differs:
// MavoInterface.getGridMapFromAgv here and MavoInterface.getBase64PngMapFromAgv below.
MapInfo MavoInterface::getGridMapFromAgv(const Header& map_header) { return impl().getGridMapFromAgv(map_header); }
MapInfo MavoInterface::getBase64PngMapFromAgv(const Header& map_header) { return impl().getBase64PngMapFromAgv(map_header); }
// The pixel sizes go out as JSON numbers under image_width_px and image_height_px, with no range
// check here; a zero or negative size reaches the controller as it is.
MapInfo MavoInterface::previewPngMapFromAgv(const Header& map_header, const int& image_width_px, const int& image_height_px) { return impl().previewPngMapFromAgv(map_header, image_width_px, image_height_px); }
// Unlike most senders, the map is never built into a JSON tree. The impl writes it straight into
// the request text through a ParamsWriter, so a large grid costs only its text.
int MavoInterface::sendGridMapToAgv(const MapInfo& map) { return impl().sendGridMapToAgv(map); }
int MavoInterface::sendBase64PngMapToAgv(const MapInfo& map) { return impl().sendBase64PngMapToAgv(map); }
int MavoInterface::saveMap(const Header& map_header) { return impl().saveMap(map_header); }
// saveMap, switchMap and deleteMap all send the header under the same key, map_header; only the
// remote method name chooses the action.
int MavoInterface::switchMap(const Header& map_header) { return impl().switchMap(map_header); }
int MavoInterface::deleteMap(const Header& map_header) { return impl().deleteMap(map_header); }
int MavoInterface::deleteMaps(const std::vector<Header>& map_headers) { return impl().deleteMaps(map_headers); }
std::vector<MapVirtualArea> MavoInterface::getAllMapVirtualArea() { return impl().getAllMapVirtualArea(); }
std::vector<MapVirtualArea> MavoInterface::getAllMapVirtualAreaOfTargetMap(const Header& map_header) { return impl().getAllMapVirtualAreaOfTargetMap(map_header); }
int MavoInterface::addMapVirtualArea(const MapVirtualArea& map_virtual_area) { return impl().addMapVirtualArea(map_virtual_area); }
int MavoInterface::addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas) { return impl().addMapVirtualAreas(map_virtual_areas); }
int MavoInterface::deleteMapVirtualArea(const Header& virtual_area_header) { return impl().deleteMapVirtualArea(virtual_area_header); }
int MavoInterface::deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header) { return impl().deleteMapVirtualAreas(virtual_areas_header); }
MapAllInfo MavoInterface::getGridMapAllInfo(const Header& map_header) { return impl().getGridMapAllInfo(map_header); }
MapAllInfo MavoInterface::getPngMapAllInfo(const Header& map_header) { return impl().getPngMapAllInfo(map_header); }
// The command header and the whole map record travel as written text, command_header first,
// because the writer must keep the JSON library's sorted key order.
int MavoInterface::setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return impl().setGridMapAllInfo(map_all_info, command_header); }
int MavoInterface::setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header) { return impl().setPngMapAllInfo(map_all_info, command_header); }
int MavoInterface::deleteMapAllInfo(const Header& map_header) { return impl().deleteMapAllInfo(map_header); }
std::vector<std::string> MavoInterface::getWifiList() { return impl().getWifiList(); }
// The SSID and password go as two JSON strings under their own names; no local check runs on
// either.
int MavoInterface::connectWifi(const std::string& ssid, const std::string& password) { return impl().connectWifi(ssid, password); }
int MavoInterface::enableHotspot(const std::string& password) { return impl().enableHotspot(password); }
std::vector<IpAddressInfo> MavoInterface::getIpAddressList() { return impl().getIpAddressList(); }
int MavoInterface::changeRunningMode(const RunningMode& running_mode, const Header& command_header) { return impl().changeRunningMode(running_mode, command_header); }
int MavoInterface::setControlSpeed(const Speed& speed) { return impl().setControlSpeed(speed); }
// The goal is sent under key "target" in whatever shape NavGoalType's JSON conversion gives it.
int MavoInterface::setNavGoal(const NavGoalType& target) { return impl().setNavGoal(target); }
NavInfo MavoInterface::getNavInfo() { return impl().getNavInfo(); }
// These three commands carry no parameters; each is a separate request with its own fresh id.
int MavoInterface::pauseAgvSpeed() { return impl().pauseAgvSpeed(); }
int MavoInterface::resumeAgvSpeed() { return impl().resumeAgvSpeed(); }
int MavoInterface::cancelNavigation() { return impl().cancelNavigation(); }
int MavoInterface::relocation(const Pose2d& init_pose, const Header& command_header) { return impl().relocation(init_pose, command_header); }
// The parameters file comes back as one string result, and the setter below sends a string back
// under agv_parameters.
std::string MavoInterface::getAgvControllerParametersFile() { return impl().getAgvControllerParametersFile(); }
int MavoInterface::setAgvControllerParametersFile(const std::string& agv_parameters) { return impl().setAgvControllerParametersFile(agv_parameters); }
int MavoInterface::refreshAgvControllerParametersFile() { return impl().refreshAgvControllerParametersFile(); }
int MavoInterface::resetAgvControllerParametersFile() { return impl().resetAgvControllerParametersFile(); }
int MavoInterface::checkPowerAndAutoCharge(const Header& check_power_header, const std::string& nav_board_charge_station_id) { return impl().checkPowerAndAutoCharge(check_power_header, nav_board_charge_station_id); }
int MavoInterface::setLeaveBoardTargetStation(const Header& leave_board_target_station_header) { return impl().setLeaveBoardTargetStation(leave_board_target_station_header); }
Header MavoInterface::getLeaveBoardTargetStation() { return impl().getLeaveBoardTargetStation(); }
int MavoInterface::forcedAgvToChargingBoard(const Header& forced_charge_header, const std::string& nav_board_charge_station_id) { return impl().forcedAgvToChargingBoard(forced_charge_header, nav_board_charge_station_id); }
int MavoInterface::forcedAgvLeaveChargingBoard(const Header& forced_leave_header, const std::string& leave_board_target_station_id) { return impl().forcedAgvLeaveChargingBoard(forced_leave_header, leave_board_target_station_id); }
int MavoInterface::sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command) { return impl().sendAutoChargingCommand(auto_charging_command); }
std::string MavoInterface::getAgvLogMessage() { return impl().getAgvLogMessage(); }
int MavoInterface::updateSoftware(const std::string& upgrade_pack_path) { return impl().updateSoftware(upgrade_pack_path); }
std::vector<std::string> MavoInterface::getSoftwareVersionList() { return impl().getSoftwareVersionList(); }
int MavoInterface::switchSoftwareVersion(const std::string& software_version) { return impl().switchSoftwareVersion(software_version); }
int MavoInterface::uninstallSoftware(const std::string& software_version) { return impl().uninstallSoftware(software_version); }
int MavoInterface::updateFirmware(const FirmwareUpdateParam& update_firmware) { return impl().updateFirmware(update_firmware); }
// Each call is a new request for the current progress; nothing is cached on this side.
FirmwareUpdateProcessInfo MavoInterface::getUpdateFirmwareProcess() { return impl().getUpdateFirmwareProcess(); }
int MavoInterface::startCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return impl().startCollectCalibrationData(type, command_header); }
int MavoInterface::cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header) { return impl().cancelCollectCalibrationData(type, command_header); }
int MavoInterface::startCalibration(const CalibrationType& type, const Header& command_header) { return impl().startCalibration(type, command_header); }
CalibrationProcessInfo MavoInterface::getCalibrationProcessInfo(const CalibrationType& type) { return impl().getCalibrationProcessInfo(type); }
int MavoInterface::restartAgv() { return impl().restartAgv(); }
int MavoInterface::setAgvName(const std::string& agv_name) { return impl().setAgvName(agv_name); }
int MavoInterface::setPriority(const std::string& name, const std::string& ip) { return impl().setPriority(name, ip); }
int MavoInterface::releasePriority() { return impl().releasePriority(); }
int MavoInterface::scriptPaused() { return impl().scriptPaused(); }
int MavoInterface::scriptResume() { return impl().scriptResume(); }
int MavoInterface::scriptStop() { return impl().scriptStop(); }
ScriptRuntimeState MavoInterface::getScriptStatus() { return impl().getScriptStatus(); }
int MavoInterface::setScriptStatus(ScriptRuntimeState status) { return impl().setScriptStatus(status); }
// The controller does the decoding: the code goes out under "error_code" and the text comes back.
// It therefore needs a connected client and fails like any other call.
std::string MavoInterface::errorCodeDecoder(const int& error_code) { return impl().errorCodeDecoder(error_code); }
std::vector<Header> MavoInterface::getCurrentErrorCodes() { return impl().getCurrentErrorCodes(); }
int MavoInterface::soundLightPrompt() { return impl().soundLightPrompt(); }
// The result is converted to bool by the client. In exception-free mode a failure gives bool's
// placeholder, which cannot be told apart from a real answer by its value alone.
bool MavoInterface::isObstacleAhead(const double& detect_distance) { return impl().isObstacleAhead(detect_distance); }
StationMark MavoInterface::getNearestStation(const double& detect_distance) { return impl().getNearestStation(detect_distance); }
// The command header is the only parameter, sent under command_header.
int MavoInterface::autoAlignRailway(const Header& command_header) { return impl().autoAlignRailway(command_header); }

}  // namespace mavo_interface
