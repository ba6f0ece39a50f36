#pragma once
// A map as a picture for a person: the occupancy grid with the stations, paths, virtual areas
// and the vehicle drawn over it, a title, a scale bar and a legend.

#include <string>

#include <mavo_interface/type.h>

namespace mavo_cli {

// Draws `map` (an occupancy grid with its objects) into the PNG file `path`, and the vehicle at
// `vehicle` when it is given (the map is the current one). North (+y) is up. Throws
// std::runtime_error naming the file when the picture cannot be made or written.
void renderMap(const mavo_interface::MapAllInfo& map, const mavo_interface::Pose2d* vehicle, const std::string& path);

}  // namespace mavo_cli
