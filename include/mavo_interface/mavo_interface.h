#pragma once
// The vehicle API: ninety operations, each one JSON-RPC request to the controller. Call them on
// a connected, logged-in RpcClient.
//
// Every operation runs on the calling thread and waits for the controller's reply for at most
// the client's request timeout (RpcClient::setRequestTimeout, 10 ms by default). On failure it
// raises MavoException with a library code (see error.h), or, in exception-free mode, returns
// the placeholder ReturnValue<T>()() and leaves the code for RpcClient::errorCode(). The `int`
// results are the controller's own codes and are returned as they come, negative ones included.
// One request runs at a time per client: a call from a second thread while one is in progress
// waits up to 100 ms and then fails with -4.

#include <string>
#include <vector>

#include "mavo_interface/export.h"
#include "mavo_interface/error.h"
#include "mavo_interface/type.h"

namespace mavo_interface {

class MavoInterfaceImpl;

class MAVO_SDK_API MavoInterface {
 public:
  virtual ~MavoInterface();

  // Vehicle status
  // Sets the controller clock to `stamp`; the controller's code.
  int setSystemClock(const std::string& stamp);
  // Fixed details of the vehicle (model, serial numbers, versions, geometry).
  AgvDetails getAgvDetails();
  // Running state: battery, speeds, mode, pose quality, errors.
  RunningInfo getRunningInfo();
  // The vehicle's pose on the current map (metres, radians).
  Pose2d getAgvCurrentPose();
  // Progress of every background task (map transfers, relocation, mode change...).
  AsyncInterfaceResultStatus getAsyncInterfaceResultStatus();
  // The current laser scan as points (metres).
  std::vector<Point2d> getLaserPointCloud();

  // Stations
  // Every station of the current map.
  std::vector<StationMark> getAllStations();
  // Every station of the map named by `map_header`.
  std::vector<StationMark> getAllStationsOfTargetMap(const Header& map_header);
  // Adds one station; the controller's code.
  int addStation(const StationMark& station);
  // Adds stations in one request; the controller's code.
  int addStations(const std::vector<StationMark>& stations);
  // Adds a charging-point station placed by the charging board, `dis_station_post` metres off it.
  int addCPStationUseChargingBoard(const Header& station_header, const double& dis_station_post);
  // Deletes the station named by its header; the controller's code.
  int deleteStation(const Header& station_header);
  // Deletes stations in one request; the controller's code.
  int deleteStations(const std::vector<Header>& stations_header);

  // Paths
  // Every path of the current map.
  std::vector<PathStation> getAllPaths();
  // Every path of the map named by `map_header`.
  std::vector<PathStation> getAllPathsOfTargetMap(const Header& map_header);
  // The path the vehicle is on.
  PathStation getCurrentPath();
  // Adds one path between two stations; the controller's code.
  int generatePath(const PathStation& path_station);
  // Adds paths in one request; the controller's code.
  int generatePaths(const std::vector<PathStation>& paths_station);
  // Deletes the path named by its header; the controller's code.
  int deletePath(const Header& path_header);
  // Deletes paths in one request; the controller's code.
  int deletePaths(const std::vector<Header>& paths_header);

  // Maps
  // One header per stored map.
  std::vector<Header> getMapList();
  // The header of the map in use.
  Header getCurrentMapHeader();
  // The map as an occupancy grid.
  MapInfo getGridMapFromAgv(const Header& map_header);
  // The map as a base64 PNG image.
  MapInfo getBase64PngMapFromAgv(const Header& map_header);
  // A PNG preview of the map, scaled to the given size in pixels.
  MapInfo previewPngMapFromAgv(const Header& map_header, const int& image_width_px, const int& image_height_px);
  // Stores an occupancy-grid map on the controller; the controller's code.
  int sendGridMapToAgv(const MapInfo& map);
  // Stores a PNG map on the controller; the controller's code.
  int sendBase64PngMapToAgv(const MapInfo& map);
  // Saves the map being built (background task); the controller's code.
  int saveMap(const Header& map_header);
  // Makes the named map the current one (background task); the controller's code.
  int switchMap(const Header& map_header);
  // Deletes a stored map; the controller's code.
  int deleteMap(const Header& map_header);
  // Deletes stored maps in one request; the controller's code.
  int deleteMaps(const std::vector<Header>& map_headers);

  // Virtual areas
  // Every virtual area of the current map.
  std::vector<MapVirtualArea> getAllMapVirtualArea();
  // Every virtual area of the map named by `map_header`.
  std::vector<MapVirtualArea> getAllMapVirtualAreaOfTargetMap(const Header& map_header);
  // Adds one virtual area; the controller's code.
  int addMapVirtualArea(const MapVirtualArea& map_virtual_area);
  // Adds virtual areas in one request; the controller's code.
  int addMapVirtualAreas(const std::vector<MapVirtualArea>& map_virtual_areas);
  // Deletes the virtual area named by its header; the controller's code.
  int deleteMapVirtualArea(const Header& virtual_area_header);
  // Deletes virtual areas in one request; the controller's code.
  int deleteMapVirtualAreas(const std::vector<Header>& virtual_areas_header);

  // A map with everything on it
  // A map with its stations, paths and areas, the map as an occupancy grid.
  MapAllInfo getGridMapAllInfo(const Header& map_header);
  // A map with its stations, paths and areas, the map as a PNG image.
  MapAllInfo getPngMapAllInfo(const Header& map_header);
  // Stores a whole map (occupancy grid) with everything on it; the controller's code.
  int setGridMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
  // Stores a whole map (PNG) with everything on it; the controller's code.
  int setPngMapAllInfo(const MapAllInfo& map_all_info, const Header& command_header);
  // Deletes a map with everything on it; the controller's code.
  int deleteMapAllInfo(const Header& map_header);

  // Network
  // The wireless networks the controller sees.
  std::vector<std::string> getWifiList();
  // Joins a wireless network; the controller's code.
  int connectWifi(const std::string& ssid, const std::string& password);
  // Opens the controller's own hotspot; the controller's code.
  int enableHotspot(const std::string& password);
  // One entry per network connection of the controller.
  std::vector<IpAddressInfo> getIpAddressList();

  // Motion and navigation
  // Switches the running mode (background task); the controller's code.
  int changeRunningMode(const RunningMode& running_mode, const Header& command_header);
  // Commands a velocity (m/s, rad/s); the controller's code.
  int setControlSpeed(const Speed& speed);
  // Starts navigating to a pose or station; follow it with getNavInfo(); the controller's code.
  int setNavGoal(const NavGoalType& target);
  // Progress of the current navigation goal.
  NavInfo getNavInfo();
  // Pauses the vehicle's motion; the controller's code.
  int pauseAgvSpeed();
  // Resumes the vehicle's motion; the controller's code.
  int resumeAgvSpeed();
  // Stops the current navigation goal; the controller's code.
  int cancelNavigation();
  // Relocalises the vehicle from an initial pose (background task); the controller's code.
  int relocation(const Pose2d& init_pose, const Header& command_header);

  // Controller parameter file
  // The controller's parameter file, as one text.
  std::string getAgvControllerParametersFile();
  // Replaces the controller's parameter file; the controller's code.
  int setAgvControllerParametersFile(const std::string& agv_parameters);
  // Reloads the parameter file; the controller's code.
  int refreshAgvControllerParametersFile();
  // Restores the parameter file to its defaults; the controller's code.
  int resetAgvControllerParametersFile();

  // Charging
  // Goes charging at the given station when the battery is low; the controller's code.
  int checkPowerAndAutoCharge(const Header& check_power_header, const std::string& nav_board_charge_station_id);
  // Sets the station to go to after charging; the controller's code.
  int setLeaveBoardTargetStation(const Header& leave_board_target_station_header);
  // The station the vehicle goes to after charging.
  Header getLeaveBoardTargetStation();
  // Sends the vehicle charging now; the controller's code.
  int forcedAgvToChargingBoard(const Header& forced_charge_header, const std::string& nav_board_charge_station_id);
  // Makes the vehicle leave the charging board now; the controller's code.
  int forcedAgvLeaveChargingBoard(const Header& forced_leave_header, const std::string& leave_board_target_station_id);
  // Any charging intention in one command; the controller's code.
  int sendAutoChargingCommand(const AutoChargingCommand& auto_charging_command);

  // Log, software and firmware
  // The controller's log, as one text.
  std::string getAgvLogMessage();
  // Installs the upgrade package at that path on the controller; the controller's code.
  int updateSoftware(const std::string& upgrade_pack_path);
  // The installed software versions.
  std::vector<std::string> getSoftwareVersionList();
  // Switches to an installed software version; the controller's code.
  int switchSoftwareVersion(const std::string& software_version);
  // Removes an installed software version; the controller's code.
  int uninstallSoftware(const std::string& software_version);
  // Starts a firmware update of the drives and master board; the controller's code.
  int updateFirmware(const FirmwareUpdateParam& update_firmware);
  // Progress of the firmware update.
  FirmwareUpdateProcessInfo getUpdateFirmwareProcess();

  // Calibration
  // Starts collecting calibration data of that kind; the controller's code.
  int startCollectCalibrationData(const CalibrationType& type, const Header& command_header);
  // Stops collecting calibration data; the controller's code.
  int cancelCollectCalibrationData(const CalibrationType& type, const Header& command_header);
  // Starts the calibration of that kind; the controller's code.
  int startCalibration(const CalibrationType& type, const Header& command_header);
  // Progress of that kind's calibration.
  CalibrationProcessInfo getCalibrationProcessInfo(const CalibrationType& type);

  // Vehicle control, scripts and errors
  // Restarts the controller; the controller's code.
  int restartAgv();
  // Renames the vehicle; the controller's code.
  int setAgvName(const std::string& agv_name);
  // Claims control priority for the named client at `ip`; the controller's code.
  int setPriority(const std::string& name, const std::string& ip);
  // Releases control priority; the controller's code.
  int releasePriority();
  // Pauses the running script; the controller's code.
  int scriptPaused();
  // Resumes the paused script; the controller's code.
  int scriptResume();
  // Stops the running script; the controller's code.
  int scriptStop();
  // The script runtime's state (an unknown value reads as RUNNING).
  ScriptRuntimeState getScriptStatus();
  // Sets the script runtime's state; the controller's code.
  int setScriptStatus(ScriptRuntimeState status);
  // The controller's text for an error code.
  std::string errorCodeDecoder(const int& error_code);
  // The errors active on the vehicle, one header each (code in error_code).
  std::vector<Header> getCurrentErrorCodes();
  // Makes the vehicle beep and flash; the controller's code.
  int soundLightPrompt();
  // Whether an obstacle is within `detect_distance` metres ahead.
  bool isObstacleAhead(const double& detect_distance);

  // Late additions
  // The nearest station within `detect_distance` metres.
  StationMark getNearestStation(const double& detect_distance);
  // Aligns the vehicle to its railway (background task); the controller's code.
  int autoAlignRailway(const Header& command_header);

 protected:
  MavoInterface() = default;
  MavoInterface(const MavoInterface&) = delete;
  MavoInterface& operator=(const MavoInterface&) = delete;

  // Set and owned by the derived client.
  MavoInterfaceImpl* impl_ = nullptr;

 private:
  MavoInterfaceImpl& impl();
};

}  // namespace mavo_interface
