#pragma once
// The member lists of the core and map records. They sit in a header because two readers and
// writers share them: the general conversions (core_types.cpp, map_types.cpp) and the large-record
// path (large_records.cpp), which must look up exactly the same members.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

template <>
struct Members<Point2d> {
  static constexpr auto list = std::make_tuple(member("x", &Point2d::x), member("y", &Point2d::y));
};

template <>
struct Members<Pose2d> {
  static constexpr auto list =
      std::make_tuple(member("x", &Pose2d::x), member("y", &Pose2d::y), member("yaw", &Pose2d::yaw));
};

template <>
struct Members<Speed> {
  static constexpr auto list = std::make_tuple(member("v", &Speed::v), member("w", &Speed::w));
};

template <>
struct Members<Header> {
  // "error_code" may be left out; the header then keeps what it held (-1 when newly made).
  static constexpr auto list =
      std::make_tuple(member("id", &Header::id), member("name", &Header::name), member("stamp", &Header::stamp),
                      member("map_id", &Header::map_id),
                      member("error_code", &Header::error_code, Presence::kOptionalKeep));
};

template <>
struct Members<StationMark> {
  static constexpr auto list = std::make_tuple(member("header", &StationMark::header),
                                               member("type", &StationMark::type), member("pose", &StationMark::pose));
};

template <>
struct Members<PathStation> {
  static constexpr auto list = std::make_tuple(
      member("header", &PathStation::header), member("shape", &PathStation::shape),
      member("use_direction", &PathStation::use_direction), member("max_speed", &PathStation::max_speed),
      member("start_station_id", &PathStation::start_station_id),
      member("end_station_id", &PathStation::end_station_id), member("control_points", &PathStation::control_points));
};

template <>
struct Members<MapInfo> {
  static constexpr auto list =
      std::make_tuple(member("header", &MapInfo::header), member("resolution", &MapInfo::resolution),
                      member("width", &MapInfo::width), member("height", &MapInfo::height),
                      member("origin", &MapInfo::origin), member("format", &MapInfo::format),
                      member("data", &MapInfo::data));
};

template <>
struct Members<MapVirtualArea> {
  static constexpr auto list =
      std::make_tuple(member("header", &MapVirtualArea::header), member("type", &MapVirtualArea::type),
                      member("shape", &MapVirtualArea::shape), member("width_speed", &MapVirtualArea::width_speed),
                      member("vertex", &MapVirtualArea::vertex));
};

template <>
struct Members<MapAllInfo> {
  static constexpr auto list =
      std::make_tuple(member("map", &MapAllInfo::map), member("stations", &MapAllInfo::stations),
                      member("paths", &MapAllInfo::paths), member("virtual_areas", &MapAllInfo::virtual_areas));
};

}  // namespace record_json
}  // namespace mavo_interface
