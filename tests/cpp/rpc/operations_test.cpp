// The ninety vehicle operations, one row each: what reaches the controller ("method" and
// "params", exactly) and what the caller gets back. The same table then runs against broken
// replies, raising and in exception-free mode, over TCP and over the Unix socket.
#include <gtest/gtest.h>

#include <set>

#include "mavo_interface/rpc.h"
#include "rpc/connector.h"
#include "failure.h"
#include "sim_fixture.h"
#include "types/record_samples.h"

namespace mavo_interface {
namespace {

using mavo_test::failure;

using nlohmann::json;
using samples::Sample;

// The sample record of a type as a caller builds it; rows pass o<T>() as an argument and expect
// w<T>() in the request params.
template <class T>
T o() { return Sample<T>::object(); }
// The same type's sample in its wire JSON: rows feed it to the controller as a result, or expect
// it in a request's params.
template <class T>
json w() { return Sample<T>::wire(); }
// What a caller holds after reading w<T>(), in JSON form (records have no operator==).
template <class T>
json got() { return json(Sample<T>::object()); }

// One operation's whole contract: what reaches the controller, what it answers, and what the
// caller must end up holding. Every row of the table is checked against it.
struct Row {
  std::string op;
  json params;       // null: the request must carry no "params"
  json result;       // what the controller answers
  json decoded;      // what the caller must get, in JSON form
  json placeholder;  // what exception-free mode returns on failure, in JSON form
  // Runs the operation on the given client and converts its return value to JSON. Rows of every
  // return type can then share one vector and compare with ==.
  std::function<json(RpcClient&)> call;
};

// R is the operation's return type, deduced from an unevaluated call of f. The placeholder is
// ReturnValue<R>()() converted to JSON, the same way as a decoded result.
template <class F>
Row row(const char* op, F f, json params, json result, json decoded) {
  using R = std::decay_t<decltype(f(std::declval<RpcClient&>()))>;
  // f is copied into the stored lambda, together with the argument copies that OP's [=] captured.
  // The row therefore stays callable after table() returns.
  return {op, std::move(params), std::move(result), std::move(decoded), json(ReturnValue<R>()()),
          [f](RpcClient& c) { return json(f(c)); }};
}
// The operation's name and a call of it with the given arguments: the first two arguments of row().
#define OP(op, ...) #op, [=](RpcClient& c) { return c.op(__VA_ARGS__); }

// Builds the rows afresh on each call; both loops in BrokenRepliesRaiseOrGivePlaceholders call it.
// The first test requires 90 distinct names here, so a row added or dropped shows up as a count
// mismatch.
std::vector<Row> table() {
  // One header in both forms: h is passed to operations and hw is expected in their params. Rows
  // that take a header can then share them.
  const Header h = o<Header>();
  const json hw = w<Header>();
  // Two copies of one element. A list result then goes through element-by-element conversion with
  // more than one element, e.g. list(w<Point2d>()) is a two-element array.
  auto list = [](const json& element) { return json::array({element, element}); };
  const json none;  // no params
  // A plain status result, used both as the controller's answer and as what the caller must get
  // back.
  const json ok = 0;
  return {
      row(OP(setSystemClock, "2026-12-12 08:00:00"), {{"stamp", "2026-12-12 08:00:00"}}, ok, ok),
      row(OP(getAgvDetails), none, w<AgvDetails>(), got<AgvDetails>()),
      row(OP(getRunningInfo), none, w<RunningInfo>(), got<RunningInfo>()),
      row(OP(getAgvCurrentPose), none, w<Pose2d>(), got<Pose2d>()),
      row(OP(getAsyncInterfaceResultStatus), none, w<AsyncInterfaceResultStatus>(), got<AsyncInterfaceResultStatus>()),
      row(OP(getLaserPointCloud), none, list(w<Point2d>()), list(got<Point2d>())),
      row(OP(getAllStations), none, list(w<StationMark>()), list(got<StationMark>())),
      row(OP(getAllStationsOfTargetMap, h), {{"map_header", hw}}, list(w<StationMark>()), list(got<StationMark>())),
      row(OP(addStation, o<StationMark>()), {{"station", w<StationMark>()}}, ok, ok),
      row(OP(addStations, std::vector<StationMark>(2, o<StationMark>())), {{"stations", list(w<StationMark>())}}, ok, ok),
      row(OP(addCPStationUseChargingBoard, h, 1.5), {{"station_header", hw}, {"dis_station_post", 1.5}}, ok, ok),
      row(OP(deleteStation, h), {{"station_header", hw}}, -1, -1),  // a controller's refusal is a result
      row(OP(deleteStations, std::vector<Header>{h}), {{"stations_header", json::array({hw})}}, ok, ok),
      row(OP(getAllPaths), none, list(w<PathStation>()), list(got<PathStation>())),
      row(OP(getAllPathsOfTargetMap, h), {{"map_header", hw}}, list(w<PathStation>()), list(got<PathStation>())),
      row(OP(getCurrentPath), none, w<PathStation>(), got<PathStation>()),
      row(OP(generatePath, o<PathStation>()), {{"path_station", w<PathStation>()}}, ok, ok),
      row(OP(generatePaths, std::vector<PathStation>{o<PathStation>()}), {{"paths_station", json::array({w<PathStation>()})}}, ok, ok),
      row(OP(deletePath, h), {{"path_header", hw}}, ok, ok),
      row(OP(deletePaths, std::vector<Header>{h}), {{"paths_header", json::array({hw})}}, ok, ok),
      row(OP(getMapList), none, list(hw), list(got<Header>())),
      row(OP(getCurrentMapHeader), none, hw, got<Header>()),
      row(OP(getGridMapFromAgv, h), {{"map_header", hw}}, w<MapInfo>(), got<MapInfo>()),
      row(OP(getBase64PngMapFromAgv, h), {{"map_header", hw}}, w<MapInfo>(), got<MapInfo>()),
      row(OP(previewPngMapFromAgv, h, 640, 480), {{"map_header", hw}, {"image_width_px", 640}, {"image_height_px", 480}}, w<MapInfo>(), got<MapInfo>()),
      row(OP(sendGridMapToAgv, o<MapInfo>()), {{"map", w<MapInfo>()}}, ok, ok),
      row(OP(sendBase64PngMapToAgv, o<MapInfo>()), {{"map", w<MapInfo>()}}, ok, ok),
      row(OP(saveMap, h), {{"map_header", hw}}, ok, ok),
      row(OP(switchMap, h), {{"map_header", hw}}, ok, ok),
      row(OP(deleteMap, h), {{"map_header", hw}}, ok, ok),
      row(OP(deleteMaps, std::vector<Header>{}), {{"map_headers", json::array()}}, ok, ok),
      row(OP(getAllMapVirtualArea), none, list(w<MapVirtualArea>()), list(got<MapVirtualArea>())),
      row(OP(getAllMapVirtualAreaOfTargetMap, h), {{"map_header", hw}}, list(w<MapVirtualArea>()), list(got<MapVirtualArea>())),
      row(OP(addMapVirtualArea, o<MapVirtualArea>()), {{"map_virtual_area", w<MapVirtualArea>()}}, ok, ok),
      row(OP(addMapVirtualAreas, std::vector<MapVirtualArea>{o<MapVirtualArea>()}), {{"map_virtual_areas", json::array({w<MapVirtualArea>()})}}, ok, ok),
      row(OP(deleteMapVirtualArea, h), {{"virtual_area_header", hw}}, ok, ok),
      row(OP(deleteMapVirtualAreas, std::vector<Header>{h}), {{"virtual_areas_header", json::array({hw})}}, ok, ok),
      row(OP(getGridMapAllInfo, h), {{"map_header", hw}}, w<MapAllInfo>(), got<MapAllInfo>()),
      row(OP(getPngMapAllInfo, h), {{"map_header", hw}}, w<MapAllInfo>(), got<MapAllInfo>()),
      row(OP(setGridMapAllInfo, o<MapAllInfo>(), h), {{"map_all_info", w<MapAllInfo>()}, {"command_header", hw}}, ok, ok),
      row(OP(setPngMapAllInfo, o<MapAllInfo>(), h), {{"map_all_info", w<MapAllInfo>()}, {"command_header", hw}}, ok, ok),
      row(OP(deleteMapAllInfo, h), {{"map_header", hw}}, ok, ok),
      row(OP(getWifiList), none, json({"lab", "floor-2"}), json({"lab", "floor-2"})),
      row(OP(connectWifi, "lab", "pw"), {{"ssid", "lab"}, {"password", "pw"}}, ok, ok),
      row(OP(enableHotspot, "pw"), {{"password", "pw"}}, ok, ok),
      row(OP(getIpAddressList), none, list(w<IpAddressInfo>()), list(got<IpAddressInfo>())),
      // MAINTAIN has no text of its own: the controller expects "NONE".
      row(OP(changeRunningMode, RunningMode::MAINTAIN, h), {{"running_mode", "NONE"}, {"command_header", hw}}, ok, ok),
      row(OP(setControlSpeed, Speed{0.5, -0.1}), {{"speed", {{"v", 0.5}, {"w", -0.1}}}}, ok, ok),
      row(OP(setNavGoal, o<NavGoalType>()), {{"target", w<NavGoalType>()}}, ok, ok),
      row(OP(getNavInfo), none, w<NavInfo>(), got<NavInfo>()),
      row(OP(pauseAgvSpeed), none, ok, ok),
      row(OP(resumeAgvSpeed), none, ok, ok),
      row(OP(cancelNavigation), none, ok, ok),
      row(OP(relocation, o<Pose2d>(), h), {{"init_pose", w<Pose2d>()}, {"command_header", hw}}, ok, ok),
      row(OP(getAgvControllerParametersFile), none, "max_speed: 1.2\n", "max_speed: 1.2\n"),
      row(OP(setAgvControllerParametersFile, "max_speed: 1.0\n"), {{"agv_parameters", "max_speed: 1.0\n"}}, ok, ok),
      row(OP(refreshAgvControllerParametersFile), none, ok, ok),
      row(OP(resetAgvControllerParametersFile), none, ok, ok),
      row(OP(checkPowerAndAutoCharge, h, "cs1"), {{"check_power_header", hw}, {"nav_board_charge_station_id", "cs1"}}, ok, ok),
      row(OP(setLeaveBoardTargetStation, h), {{"leave_board_target_station_header", hw}}, ok, ok),
      row(OP(getLeaveBoardTargetStation), none, hw, got<Header>()),
      row(OP(forcedAgvToChargingBoard, h, "cs1"), {{"forced_charge_header", hw}, {"nav_board_charge_station_id", "cs1"}}, ok, ok),
      row(OP(forcedAgvLeaveChargingBoard, h, "st2"), {{"forced_leave_header", hw}, {"leave_board_target_station_id", "st2"}}, ok, ok),
      row(OP(sendAutoChargingCommand, o<AutoChargingCommand>()), {{"auto_charging_command", w<AutoChargingCommand>()}}, ok, ok),
      row(OP(getAgvLogMessage), none, "boot\nready\n", "boot\nready\n"),
      row(OP(updateSoftware, "/opt/pack.tar"), {{"upgrade_pack_path", "/opt/pack.tar"}}, ok, ok),
      row(OP(getSoftwareVersionList), none, json({"1.0.0", "1.1.0"}), json({"1.0.0", "1.1.0"})),
      row(OP(switchSoftwareVersion, "1.1.0"), {{"software_version", "1.1.0"}}, ok, ok),
      row(OP(uninstallSoftware, "1.0.0"), {{"software_version", "1.0.0"}}, ok, ok),
      row(OP(updateFirmware, o<FirmwareUpdateParam>()), {{"update_firmware", w<FirmwareUpdateParam>()}}, ok, ok),
      row(OP(getUpdateFirmwareProcess), none, w<FirmwareUpdateProcessInfo>(), got<FirmwareUpdateProcessInfo>()),
      row(OP(startCollectCalibrationData, CalibrationType::LASER_ODOM, h), {{"type", "LASER_ODOM"}, {"command_header", hw}}, ok, ok),
      row(OP(cancelCollectCalibrationData, CalibrationType::LASER_ODOM, h), {{"type", "LASER_ODOM"}, {"command_header", hw}}, ok, ok),
      row(OP(startCalibration, CalibrationType::LASER_ODOM, h), {{"type", "LASER_ODOM"}, {"command_header", hw}}, ok, ok),
      row(OP(getCalibrationProcessInfo, CalibrationType::NONE), {{"type", "NONE"}}, w<CalibrationProcessInfo>(), got<CalibrationProcessInfo>()),
      row(OP(restartAgv), none, ok, ok),
      row(OP(setAgvName, "agv-7"), {{"agv_name", "agv-7"}}, ok, ok),
      row(OP(setPriority, "line-3", "10.0.0.2"), {{"name", "line-3"}, {"ip", "10.0.0.2"}}, ok, ok),
      row(OP(releasePriority), none, ok, ok),
      row(OP(scriptPaused), none, ok, ok),
      row(OP(scriptResume), none, ok, ok),
      row(OP(scriptStop), none, ok, ok),
      row(OP(getScriptStatus), none, "PAUSED", "PAUSED"),
      row(OP(setScriptStatus, ScriptRuntimeState::PAUSED), {{"status", "PAUSED"}}, ok, ok),
      row(OP(errorCodeDecoder, 42), {{"error_code", 42}}, "bumper pressed", "bumper pressed"),
      row(OP(getCurrentErrorCodes), none, json::array({hw}), json::array({got<Header>()})),
      row(OP(soundLightPrompt), none, ok, ok),
      row(OP(isObstacleAhead, 0.8), {{"detect_distance", 0.8}}, true, true),
      row(OP(getNearestStation, 2.5), {{"detect_distance", 2.5}}, w<StationMark>(), got<StationMark>()),
      row(OP(autoAlignRailway, h), {{"command_header", hw}}, ok, ok),
  };
}

struct Mode {
  int mode;
  const char* name;
};
// Lets gtest print the parameter by its name in failure messages rather than as raw bytes.
void PrintTo(const Mode& m, std::ostream* os) { *os << m.name; }

class OperationsTest : public mavo_sim::SimFixture, public ::testing::WithParamInterface<Mode> {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rpc_uds = GetParam().mode == 1;
    return o;
  }
  void SetUp() override {
    SimFixture::SetUp();
    IClientConnector::error_no = 0;  // the code is per thread, and tests share the thread
    client_ = std::make_unique<RpcClient>(GetParam().mode);
    // Discards the client's log output, which these tests never inspect.
    client_->setLogHandler([](int, const char*, int, const std::string&) {});
    ASSERT_EQ(client_->connect(GetParam().mode == 0 ? "127.0.0.1" : "", GetParam().mode == 0 ? port() : 0), 0);
    client_->setRequestTimeout(5000);
    ASSERT_EQ(client_->login("admin", "admin"), 0);
  }
  // The controller answers `op` with `result`.
  void answer(const std::string& op, const json& result) {
    // Replaces any earlier handler for the method. The result is captured by value and returned
    // whatever params arrive.
    sim().setMethod("MavoInterface." + op, [result](const json&) { return result; });
  }
  // The last request as it arrived.
  json lastRequest() { return json::parse(sim().requests().back()); }

  std::unique_ptr<RpcClient> client_;
};

// Each row sets its answer, calls the operation once, checks the decoded value, then checks the
// request that went out.
TEST_P(OperationsTest, EveryOperationSendsItsMethodAndParamsAndConvertsItsResult) {
  const auto rows = table();
  // Counting distinct names catches a duplicated row, which the request count alone would not.
  std::set<std::string> names;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.op);
    names.insert(r.op);
    answer(r.op, r.result);
    json decoded;
    // ASSERT stops the loop at the first operation that throws, so later rows never run against a
    // broken state.
    ASSERT_NO_THROW(decoded = r.call(*client_));
    EXPECT_EQ(decoded, r.decoded);
    const json request = lastRequest();
    EXPECT_EQ(request["method"], "MavoInterface." + r.op);
    EXPECT_EQ(request["jsonrpc"], "2.0");
    // A null expectation means the request must omit "params" entirely; an empty object in the
    // request still fails here.
    if (r.params.is_null()) {
      EXPECT_FALSE(request.contains("params")) << request.dump();
    } else {
      EXPECT_EQ(request["params"], r.params);
    }
  }
  EXPECT_EQ(names.size(), 90u);
  EXPECT_EQ(sim().requests().size(), 90u);  // one request per call, nothing retried
}

// With every reply unreadable, each operation must first raise code -14 and then, in
// exception-free mode, return its placeholder instead.
TEST_P(OperationsTest, BrokenRepliesRaiseOrGivePlaceholders) {
  faults().garbage_reply = true;
  for (const auto& r : table()) {
    SCOPED_TRACE(r.op);
    // failure() hands back what the call raised, so the code can be checked without a try block
    // per row.
    EXPECT_EQ(failure([&] { r.call(*client_); }).code(), -14);
  }
  // From here on failures are reported through errorCode() and the placeholder, not thrown.
  client_->setExceptionFree(true);
  for (const auto& r : table()) {
    SCOPED_TRACE(r.op);
    json got_value;
    ASSERT_NO_THROW(got_value = r.call(*client_));
    EXPECT_EQ(got_value, r.placeholder);
    // errorCode() is read after each call: every row must set -14 itself, not rely on an earlier
    // one.
    EXPECT_EQ(client_->errorCode(), -14);
  }
}

// Each case answers with JSON of the wrong type. The exception must keep code -14, start with
// "MavoInterface.<op>-" and carry the JSON library's message.
TEST_P(OperationsTest, ResultsOfTheWrongShapeFailWithTheJsonLibraryText) {
  struct Case {
    const char* op;
    json result;
    std::function<void(RpcClient&)> call;
    const char* text;
  };
  // The first element is valid and the second lacks one key, so the failure must come from a later
  // element, not the first.
  json bad_paths = json::array({w<PathStation>(), w<PathStation>()});
  bad_paths[1].erase("end_station_id");
  const std::vector<Case> cases = {
      {"restartAgv", nullptr, [](RpcClient& c) { c.restartAgv(); }, "type must be number, but is null"},
      {"getCurrentErrorCodes", json::object(), [](RpcClient& c) { c.getCurrentErrorCodes(); },
       "type must be array, but is object"},
      {"isObstacleAhead", 1, [](RpcClient& c) { c.isObstacleAhead(1.0); }, "type must be boolean, but is number"},
      // One bad element fails the whole list: no partial result.
      {"getAllPaths", bad_paths, [](RpcClient& c) { c.getAllPaths(); }, "key 'end_station_id' not found"},
      {"getSoftwareVersionList", json({"1.0", 2}), [](RpcClient& c) { c.getSoftwareVersionList(); },
       "type must be string, but is number"},
      {"getAgvLogMessage", nullptr, [](RpcClient& c) { c.getAgvLogMessage(); }, "type must be string, but is null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    answer(c.op, c.result);
    const auto e = failure([&] { c.call(*client_); });
    EXPECT_EQ(e.code(), -14);
    const std::string what = e.what();
    // rfind at position 0 returns 0 only when what begins with the prefix, making this a
    // starts-with check.
    EXPECT_EQ(what.rfind(std::string("MavoInterface.") + c.op + "-", 0), 0u) << what;
    EXPECT_NE(what.find(c.text), std::string::npos) << what;
  }
}

// Replies that are odd but usable still decode, and a negative status from the controller comes
// back as a value, not a failure.
TEST_P(OperationsTest, LenientReadsAndRefusalsAreResults) {
  answer("getScriptStatus", 1);  // a number is not in the table: RUNNING, not PAUSED
  EXPECT_EQ(client_->getScriptStatus(), ScriptRuntimeState::RUNNING);
  // A header without "error_code" still decodes; the missing field reads as -1.
  json header = w<Header>();
  header.erase("error_code");
  answer("getCurrentMapHeader", header);
  EXPECT_EQ(client_->getCurrentMapHeader().error_code, -1);
  answer("getAgvLogMessage", "");
  EXPECT_EQ(client_->getAgvLogMessage(), "");
  answer("saveMap", -3);  // the controller's own refusal code is returned, not raised
  EXPECT_EQ(client_->saveMap(o<Header>()), -3);
  // The refusal left no error behind: errorCode() stays at the 0 that SetUp reset it to.
  EXPECT_EQ(client_->errorCode(), 0);
}

// A JSON-RPC error from the controller becomes code -13. Its text is the method, "-", the
// controller's code and its message, e.g. "MavoInterface.getNavInfo" + "-" + "-32000" + ": no
// goal", hence the double dash.
TEST_P(OperationsTest, ControllerErrorsKeepTheirCodeAndText) {
  sim().setMethod("MavoInterface.getNavInfo", [](const json&) -> json { throw mavo_sim::RpcError{-32000, "no goal"}; });
  const auto e = failure([&] { client_->getNavInfo(); });
  EXPECT_EQ(e.code(), -13);
  EXPECT_STREQ(e.what(), "MavoInterface.getNavInfo--32000: no goal");
}

// Runs every test once per transport; the name lambda appends "Tcp" or "Uds" to each test name.
INSTANTIATE_TEST_SUITE_P(Transports, OperationsTest, ::testing::Values(Mode{0, "Tcp"}, Mode{1, "Uds"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mavo_interface
