// Records of maps: the map itself, its stations, paths and virtual areas.

#include "bind_records.h"

namespace mavo_interface::python {

void bindMapTypes(py::module_& m) {
  // This is the only enumeration in these files registered with exported=false, so by bindTypes'
  // rule its NONE, OCCUPANCY_GRID and BASE64_PNG do not compete for module-level names. Python
  // code reaches them as MapFormat.NONE and so on.
  enumeration<MapFormat>(m, "MapFormat",
                         {{"NONE", MapFormat::NONE},
                          {"OCCUPANCY_GRID", MapFormat::OCCUPANCY_GRID},
                          {"BASE64_PNG", MapFormat::BASE64_PNG}},
                         /*exported=*/false);

  Record<MapInfo>(m, "MapInfo")
      .field("header", &MapInfo::header)
      .field("resolution", &MapInfo::resolution)
      .field("width", &MapInfo::width)
      .field("height", &MapInfo::height)
      .field("origin", &MapInfo::origin)
      .field("format", &MapInfo::format)
      .field("data", &MapInfo::data);
  // OccupancyGridMap and Base64PngMap are the very MapInfo class, not subclasses, so isinstance
  // cannot tell a grid map from a PNG map; only the record's fields, such as format, can.
  m.attr("OccupancyGridMap") = m.attr("MapInfo");
  m.attr("Base64PngMap") = m.attr("MapInfo");

  Record<MapAllInfo>(m, "MapAllInfo")
      .field("map", &MapAllInfo::map)
      .field("stations", &MapAllInfo::stations)
      .field("paths", &MapAllInfo::paths)
      .field("virtual_areas", &MapAllInfo::virtual_areas);


  Record<StationMark>(m, "StationMark")
      .field("header", &StationMark::header)
      .field("type", &StationMark::type)
      .field("pose", &StationMark::pose);

  // PathShape's LINE and ARC recur in MapVirtualAreaShape, which is registered further down this
  // function. Under the last-wins rule, the bare module names LINE and ARC, when exported, are
  // MapVirtualAreaShape's.
  enumeration<PathShape>(
      m, "PathShape",
      {{"NONE", PathShape::NONE}, {"LINE", PathShape::LINE}, {"ARC", PathShape::ARC}, {"BEZIER", PathShape::BEZIER}});

  Record<PathStation>(m, "PathStation")
      .field("header", &PathStation::header)
      .field("shape", &PathStation::shape)
      .field("use_direction", &PathStation::use_direction)
      .field("max_speed", &PathStation::max_speed)
      .field("start_station_id", &PathStation::start_station_id)
      .field("end_station_id", &PathStation::end_station_id)
      .field("control_points", &PathStation::control_points);

  // Its NONE, like every NONE here except MapFormat's, is later overtaken at module level by the
  // NONE of the navigation area's enumerations when exported.
  enumeration<MapVirtualAreaType>(m, "MapVirtualAreaType",
                                  {{"NONE", MapVirtualAreaType::NONE},
                                   {"OBSTACLE", MapVirtualAreaType::OBSTACLE},
                                   {"SLOW_DOWN", MapVirtualAreaType::SLOW_DOWN},
                                   {"INFLATE", MapVirtualAreaType::INFLATE}});
  // CIRCLE and POLYGON exist only here, while LINE and ARC repeat PathShape's member names.
  enumeration<MapVirtualAreaShape>(m, "MapVirtualAreaShape",
                                   {{"NONE", MapVirtualAreaShape::NONE},
                                    {"LINE", MapVirtualAreaShape::LINE},
                                    {"ARC", MapVirtualAreaShape::ARC},
                                    {"CIRCLE", MapVirtualAreaShape::CIRCLE},
                                    {"POLYGON", MapVirtualAreaShape::POLYGON}});

  Record<MapVirtualArea>(m, "MapVirtualArea")
      .field("header", &MapVirtualArea::header)
      .field("type", &MapVirtualArea::type)
      .field("shape", &MapVirtualArea::shape)
      .field("width_speed", &MapVirtualArea::width_speed)
      .field("vertex", &MapVirtualArea::vertex);
}

}  // namespace mavo_interface::python
