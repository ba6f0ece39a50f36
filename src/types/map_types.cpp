// JSON conversions of maps and of what is placed on them.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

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

MAVO_DEFINE_RECORD_JSON(StationMark)
MAVO_DEFINE_RECORD_JSON(PathStation)
MAVO_DEFINE_RECORD_JSON(MapInfo)
MAVO_DEFINE_RECORD_JSON(MapVirtualArea)
MAVO_DEFINE_RECORD_JSON(MapAllInfo)

}  // namespace mavo_interface
