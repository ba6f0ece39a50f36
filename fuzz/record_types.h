#pragma once
// Every type a vehicle operation returns, for the fuzz targets that convert into each of them.
#include <string>
#include <tuple>
#include <vector>

#include "mavo_interface/type.h"

namespace mavo_fuzz {
using namespace mavo_interface;

using ResultTypes =
    std::tuple<int, bool, std::string, std::vector<std::string>, AgvDetails, RunningInfo, Pose2d,
               AsyncInterfaceResultStatus, std::vector<Point2d>, std::vector<StationMark>, std::vector<PathStation>,
               PathStation, std::vector<Header>, Header, MapInfo, std::vector<MapVirtualArea>, MapAllInfo,
               std::vector<IpAddressInfo>, NavInfo, FirmwareUpdateProcessInfo, CalibrationProcessInfo,
               ScriptRuntimeState, StationMark>;

// The records an application hands over, read back too (a controller echoes them).
using RecordTypes =
    std::tuple<Point2d, Pose2d, Speed, Header, StationMark, PathStation, MapInfo, MapVirtualArea, MapAllInfo,
               AgvDetails, RunningInfo, AsyncInterfaceResultStatus, IpAddressInfo, AdjustParam, NavGoalType,
               NavInfo, AutoChargingCommand, FirmwareUpdateParam, FirmwareUpdateProcessInfo,
               CalibrationProcessInfo, SaveMapWorkingStatus, RunningMode, PathShape, MapFormat, NavType,
               FeedbackStatus, ScriptRuntimeState, CalibrationType>;

template <class Tuple, class F>
void forEachType(F&& f) {
  std::apply([&](auto... tag) { (f(tag), ...); }, Tuple{});
}
}  // namespace mavo_fuzz
