/*
 * Declares MavoInterfaceImpl, which holds the shared connector and a JsonRpcClient bound to it,
 * and routes each operation through the private template call. A dry-run flag fixed at
 * construction makes call return the type's placeholder. For records with a map, param and written
 * build a ParamsWriter that writes the named members straight to text. appendParam picks the
 * large-records writer for MapInfo and MapAllInfo and the JSON library for anything else.
 */
#pragma once
// The implementation behind MavoInterface: every vehicle operation is one call of `call`.

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "mavo_interface/type.h"
#include "rpc/json_rpc_client.h"

namespace mavo_interface {

// Holding a std::mutex, the class has its implicit copy and move deleted.
class MavoInterfaceImpl {
 public:
  // With `dry_run` set every operation returns its placeholder and sends nothing.
  MavoInterfaceImpl(std::shared_ptr<IClientConnector> connector, bool dry_run);

  // "switchMap" becomes "MavoInterface.switchMap". callMethod does not use this, so its method
  // names go out exactly as given.
  static std::string _getName(const std::string& name) { return "MavoInterface." + name; }
  // The flag is stored on the connector, not in this object, so it applies to every client that
  // shares this connector.
  int setExceptionFree(bool enable) { return rpc_.setExceptionFree(enable); }
  // Reads IClientConnector::error_no, which is kept per calling thread rather than per object. The
  // client writes it only on failure, so after a success it still holds the last failure's code.
  int errorCode() const { return rpc_.errorCode(); }
  // A call under any method name, sent with no prefix and returning the raw JSON result. In a dry
  // run it returns a JSON null rather than a placeholder.
  nlohmann::json callMethod(const std::string& method, const nlohmann::json& params) {
    if (dry_run_) return nullptr;
    return rpc_.CallMethodNamed<nlohmann::json>(JsonRpcClient::get_uuid(), method, params);
  }
  // Returns a copy of the shared pointer, so a caller that keeps it shares ownership of the
  // connector.
  std::shared_ptr<IClientConnector> getConnector() const { return connector_; }
  int logout();

  int setSystemClock(const std::string& stamp);
  AgvDetails getAgvDetails();
  RunningInfo getRunningInfo();
  Pose2d getAgvCurrentPose();
  AsyncInterfaceResultStatus getAsyncInterfaceResultStatus();
  std::vector<Point2d> getLaserPointCloud();
  std::vector<StationMark> getAllStations();
  std::vector<StationMark> getAllStationsOfTargetMap(const Header& map_header);
  int addStation(const StationMark& station);
  int addStations(const std::vector<StationMark>& stations);
  int addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_post);
  int deleteStation(const Header& station_header);
  int deleteStations(const std::vector<Header>& stations_header);
  std::vector<PathStation> getAllPaths();
  std::vector<PathStation> getAllPathsOfTargetMap(const Header& map_header);
  PathStation getCurrentPath();
  int generatePath(const PathStation& path_station);
  int generatePaths(const std::vector<PathStation>& paths_station);
  int deletePath(const Header& path_header);
  int deletePaths(const std::vector<Header>& paths_header);
  std::vector<Header> getMapList();
  Header getCurrentMapHeader();
  MapInfo getGridMapFromAgv(const Header& map_header);
  MapInfo getBase64PngMapFromAgv(const Header& map_header);
  MapInfo previewPngMapFromAgv(const Header& map_header, const int& image_width_px, const int& image_height_px);
  int sendGridMapToAgv(const MapInfo& map);
  int sendBase64PngMapToAgv(const MapInfo& map);
  int saveMap(const Header& map_header);
  int switchMap(const Header& map_header);
  int deleteMap(const Header& map_header);
  int deleteMaps(const std::vector<Header>& map_headers);
  std::vector<MapVirtualArea> getAllMapVirtualArea();
  std::vector<MapVirtualArea> getAllMapVirtualAreaOfTargetMap(const Header& map_header);
  int addMapVirtualArea(const MapVirtualArea& map_virtual_area);
  int addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas);
  int deleteMapVirtualArea(const Header& virtual_area_header);
  int deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header);
  MapAllInfo getGridMapAllInfo(const Header& map_header);
  MapAllInfo getPngMapAllInfo(const Header& map_header);
  int setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
  int setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
  int deleteMapAllInfo(const Header& map_header);
  std::vector<std::string> getWifiList();
  int connectWifi(const std::string& ssid, const std::string& password);
  int enableHotspot(const std::string& password);
  std::vector<IpAddressInfo> getIpAddressList();
  int changeRunningMode(const RunningMode& running_mode, const Header& command_header);
  int setControlSpeed(const Speed& speed);
  int setNavGoal(const NavGoalType& target);
  NavInfo getNavInfo();
  int pauseAgvSpeed();
  int resumeAgvSpeed();
  int cancelNavigation();
  int relocation(const Pose2d& init_pose, const Header& command_header);
  std::string getAgvControllerParametersFile();
  int setAgvControllerParametersFile(const std::string& agv_parameters);
  int refreshAgvControllerParametersFile();
  int resetAgvControllerParametersFile();
  int checkPowerAndAutoCharge(const Header& check_power_header, const std::string& nav_board_charge_station_id);
  int setLeaveBoardTargetStation(const Header& leave_board_target_station_header);
  Header getLeaveBoardTargetStation();
  int forcedAgvToChargingBoard(const Header& forced_charge_header, const std::string& nav_board_charge_station_id);
  int forcedAgvLeaveChargingBoard(const Header& forced_leave_header, const std::string& leave_board_target_station_id);
  int sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command);
  std::string getAgvLogMessage();
  int updateSoftware(const std::string& upgrade_pack_path);
  std::vector<std::string> getSoftwareVersionList();
  int switchSoftwareVersion(const std::string& software_version);
  int uninstallSoftware(const std::string& software_version);
  int updateFirmware(const FirmwareUpdateParam& update_firmware);
  FirmwareUpdateProcessInfo getUpdateFirmwareProcess();
  int startCollectCalibrationData(const CalibrationType& type, const Header& command_header);
  int cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header);
  int startCalibration(const CalibrationType& type, const Header& command_header);
  CalibrationProcessInfo getCalibrationProcessInfo(const CalibrationType& type);
  int restartAgv();
  int setAgvName(const std::string& agv_name);
  int setPriority(const std::string& name, const std::string& ip);
  int releasePriority();
  int scriptPaused();
  int scriptResume();
  int scriptStop();
  ScriptRuntimeState getScriptStatus();
  int setScriptStatus(ScriptRuntimeState status);
  std::string errorCodeDecoder(const int& error_code);
  std::vector<Header> getCurrentErrorCodes();
  int soundLightPrompt();
  bool isObstacleAhead(const double& detect_distance);
  StationMark getNearestStation(const double& detect_distance);
  int autoAlignRailway(const Header& command_header);

 private:
  // Everything an operation does: the remote name from the operation's own name, a fresh id,
  // one request, the result converted to R; failures as the JSON-RPC client maps them.
  template <class R, class Params = nlohmann::json>
  R call(const char* op, const Params& params = nlohmann::json::object()) {
    // Checked before an id is made, so a dry run never touches the uuid generator or the
    // connector.
    if (dry_run_) return ReturnValue<R>()();
    // Each call gets a new id. The client picks the json or the ParamsWriter exchange by the type
    // of Params.
    return rpc_.CallMethodNamed<R>(JsonRpcClient::get_uuid(), _getName(op), params);
  }

  // Params that carry a map, written straight to text: the map's tree would cost tens of bytes
  // per cell. The keys must be given in sorted order, the order the JSON library writes.
  template <class T>
  struct Param {
    const char* key;
    // A reference: a Param, and any ParamsWriter made from it, must run while the argument it
    // names is alive, as happens when both are built and used within one call expression.
    const T& value;
  };
  template <class T>
  static Param<T> param(const char* key, const T& value) {
    return {key, value};
  }
  template <class T>
  static void appendParam(std::string& out, const T& value) {
    // Every other type is dumped compactly from its JSON conversion; a Header param, for example,
    // becomes its object text.
    if constexpr (std::is_same_v<T, MapInfo> || std::is_same_v<T, MapAllInfo>) {
      large_records::appendJson(out, value);
    } else {
      out += nlohmann::json(value).dump();
    }
  }
  template <class... T>
  static ParamsWriter written(const Param<T>&... params) {
    // Captures the Params by copy, which copies their key pointers and value references, not the
    // values.
    return [=](std::string& out) {
      // The first member is preceded by '{' and each later one by ','. With params a and b the
      // text is {"a":<a>,"b":<b>}.
      char separator = '{';
      ((out += separator, separator = ',', out += '"', out += params.key, out += "\":", appendParam(out, params.value)), ...);
      out += '}';
    };
  }

  // Shares ownership of the connector so that the reference inside rpc_ stays valid for this
  // object's life.
  std::shared_ptr<IClientConnector> connector_;
  JsonRpcClient rpc_;
  // Fixed for the object's life; both call and callMethod read it.
  const bool dry_run_;
  // Locked only by logout.
  std::mutex mutex_;
};

}  // namespace mavo_interface
