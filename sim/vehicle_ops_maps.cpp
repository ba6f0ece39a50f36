// The operations on whole maps: the list, pictures as grids or PNGs (served, previewed, received),
// saving, switching and deleting, and a map with everything on it in one record.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "png.h"
#include "vehicle_state.h"

namespace mavo_sim {

namespace {

std::string base64Text(const std::vector<std::int8_t>& data) { return std::string(data.begin(), data.end()); }

// Stores a map's picture. A PNG is kept as it came and not read back into cells: the grid of a
// PNG map is unexplored.
void keepPicture(StoredMap& m, MapInfo map, bool png) {
  m.png_base64 = png ? base64Text(map.data) : std::string();
  if (png) {
    map.format = MapFormat::OCCUPANCY_GRID;
    map.data.assign(std::size_t{map.width} * map.height, kUnexplored);
  }
  map.header.map_id = map.header.id;
  map.header.error_code = kOk;
  m.grid = std::move(map);
}

std::vector<std::int8_t> bytesOf(const std::string& text) { return std::vector<std::int8_t>(text.begin(), text.end()); }

std::uint8_t greyOf(std::int8_t cell) {
  if (cell < 0) return 205;  // unexplored: the usual mid grey
  const int occupied = std::min<int>(cell, 100);
  return static_cast<std::uint8_t>(254 - occupied * 254 / 100);
}

// The grid as a PNG of `w` x `h` pixels (nearest cell), north up: the image's first row is the
// grid's last.
std::string renderPng(const MapInfo& grid, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h);
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint32_t gr = grid.height - 1 - static_cast<std::uint32_t>(std::uint64_t{row} * grid.height / h);
    for (std::uint32_t col = 0; col < w; ++col) {
      const auto gc = static_cast<std::uint32_t>(std::uint64_t{col} * grid.width / w);
      pixels[std::size_t{row} * w + col] = greyOf(grid.data[std::size_t{gr} * grid.width + gc]);
    }
  }
  return encodeGreyPng(w, h, pixels);
}

}  // namespace

int Vehicle::State::checkGrid(const MapInfo& m) {
  if (m.header.id.empty() || m.format != MapFormat::OCCUPANCY_GRID) return kInvalid;
  if (m.width == 0 || m.height == 0 || !(m.resolution > 0)) return kInvalid;
  if (m.data.size() != std::size_t{m.width} * m.height) return kInvalid;
  for (const auto cell : m.data) {
    if (cell < -1 || cell > 100) return kInvalid;
  }
  return kOk;
}

int Vehicle::State::checkPng(const MapInfo& m) {
  if (m.header.id.empty() || m.format != MapFormat::BASE64_PNG || !(m.resolution > 0)) return kInvalid;
  std::string png;
  std::uint32_t w = 0, h = 0;
  if (!base64Decode(base64Text(m.data), png) || !pngSize(png, w, h)) return kInvalid;
  return w == m.width && h == m.height ? kOk : kInvalid;
}

int Vehicle::State::checkAll(const MapAllInfo& all, bool png) const {
  const int map_code = png ? checkPng(all.map) : checkGrid(all.map);
  if (map_code != kOk) return map_code;
  if (all.map.header.id == current_map) return kInUse;
  // Checked against an empty map of the new size: everything in the record must agree with
  // itself, not with what the map held before.
  StoredMap fresh;
  fresh.grid = all.map;
  auto agree = [&](const auto& items, auto check) {
    std::set<std::string> ids;
    for (const auto& item : items) {
      const int code = check(item);
      if (code != kOk) return code;
      if (!ids.insert(item.header.id).second) return kDuplicate;
    }
    return kOk;
  };
  int code = agree(all.stations, [&](const StationMark& s) { return checkStation(fresh, s); });
  if (code == kOk) code = agree(all.paths, [&](const PathStation& p) { return checkPath(p, all.stations); });
  if (code == kOk) code = agree(all.virtual_areas, [&](const MapVirtualArea& a) { return checkArea(fresh, a); });
  return code;
}

MapInfo Vehicle::State::pngOf(const StoredMap& m) const {
  MapInfo out = m.grid;
  out.format = MapFormat::BASE64_PNG;
  out.data = bytesOf(m.png_base64.empty() ? base64Encode(renderPng(m.grid, m.grid.width, m.grid.height)) : m.png_base64);
  return out;
}

// --- maps

Json Vehicle::State::getMapList(const Json&) {
  std::vector<Header> list;
  for (const auto& [id, m] : maps) list.push_back(m.grid.header);
  return list;
}

Json Vehicle::State::getCurrentMapHeader(const Json&) { return current().grid.header; }

// A map's picture, as a grid or a PNG; an unknown map gives its header back with the code.
Json Vehicle::State::mapImage(const Json& p, Slot slot, bool png) {
  const auto header = param<Header>(p, "map_header");
  const StoredMap* m = findMap(header.id);
  settleTask(slot, header, m ? kOk : kUnknown);
  if (m) return png ? pngOf(*m) : m->grid;
  MapInfo none;
  none.header = header;
  none.header.error_code = kUnknown;
  return none;
}

Json Vehicle::State::getGridMapFromAgv(const Json& p) { return mapImage(p, kGetGridMap, false); }

Json Vehicle::State::getBase64PngMapFromAgv(const Json& p) { return mapImage(p, kGetPngMap, true); }

Json Vehicle::State::previewPngMapFromAgv(const Json& p) {
  const auto header = param<Header>(p, "map_header");
  int w = param<int>(p, "image_width_px");
  int h = param<int>(p, "image_height_px");
  const StoredMap* m = findMap(header.id);
  int code = m ? kOk : kUnknown;
  if (code == kOk && (w < 0 || h < 0 || w > kPreviewMaxPx || h > kPreviewMaxPx)) code = kInvalid;
  if (code == kOk) {
    // 0 leaves a side to the map: both 0 is the map's own size, one 0 keeps its proportions.
    const auto gw = static_cast<double>(m->grid.width), gh = static_cast<double>(m->grid.height);
    if (w == 0 && h == 0) {
      w = static_cast<int>(gw);
      h = static_cast<int>(gh);
    } else if (w == 0) {
      w = std::max(1, static_cast<int>(std::lround(h * gw / gh)));
    } else if (h == 0) {
      h = std::max(1, static_cast<int>(std::lround(w * gh / gw)));
    }
    if (w > kPreviewMaxPx || h > kPreviewMaxPx) code = kInvalid;
  }
  settleTask(kPreviewPng, header, code);
  MapInfo out;
  if (code != kOk) {
    out.header = header;
    out.header.error_code = code;
    return out;
  }
  out = m->grid;
  out.format = MapFormat::BASE64_PNG;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.resolution = m->grid.resolution * m->grid.width / w;
  out.data = bytesOf(base64Encode(renderPng(m->grid, out.width, out.height)));
  return out;
}

Json Vehicle::State::sendMap(const Json& p, Slot slot, bool png) {
  auto map = param<MapInfo>(p, "map");
  int code = png ? checkPng(map) : checkGrid(map);
  if (code == kOk && map.header.id == current_map) code = kInUse;
  if (code != kOk) return code;
  map.header.map_id = map.header.id;
  map.header.error_code = kOk;
  return startTask(slot, map.header, kMapTaskSeconds, [this, map, png] {
    keepPicture(maps[map.header.id], map, png);  // a new map, or a new picture of a known one
    note("map picture " + map.header.id + " stored");
    return kOk;
  });
}

Json Vehicle::State::sendGridMapToAgv(const Json& p) { return sendMap(p, kSendGridMap, false); }

Json Vehicle::State::sendBase64PngMapToAgv(const Json& p) { return sendMap(p, kSendPngMap, true); }

Json Vehicle::State::saveMap(const Json& p) {
  auto header = param<Header>(p, "map_header");
  if (header.id.empty()) return kInvalid;
  if (mode != RunningMode::MAPPING) return kNotNow;  // only a map being built can be saved
  return startTask(kSaveMap, header, kMapTaskSeconds, [this, header] {
    // What the vehicle has mapped is the map it stands on; it is stored under the new name.
    MapInfo grid = current().grid;
    grid.header = objectHeader(header.id, header.name.empty() ? header.id : header.name, header.id, stamp());
    StoredMap& m = maps[header.id];
    m.grid = std::move(grid);
    m.png_base64.clear();
    note("map " + header.id + " saved");
    return kOk;
  });
}

Json Vehicle::State::switchMap(const Json& p) {
  const auto header = param<Header>(p, "map_header");
  if (!findMap(header.id)) {
    if (tasks[kSwitchMap].status != FeedbackStatus::RUNNING) settleTask(kSwitchMap, header, kUnknown);
    return kUnknown;
  }
  if (navigating()) return kBusy;
  if (on_board) return kNotNow;
  return startTask(kSwitchMap, header, kMapTaskSeconds, [this, id = header.id] {
    StoredMap* m = findMap(id);
    if (!m) return kUnknown;  // deleted while the switch ran
    current_map = id;
    // The vehicle is relocalised at the new map's first station, or in the middle of it.
    if (!m->stations.empty()) {
      pose = m->stations.front().pose;
    } else {
      pose = Pose2d{m->grid.origin.x + m->grid.width * m->grid.resolution / 2,
                    m->grid.origin.y + m->grid.height * m->grid.resolution / 2, 0.0};
    }
    note("switched to map " + id);
    return kOk;
  });
}

Json Vehicle::State::deleteMap(const Json& p) {
  return deleteMaps(Json{{"map_headers", Json::array({member(p, "map_header")})}});
}

Json Vehicle::State::deleteMaps(const Json& p) {
  const auto headers = param<std::vector<Header>>(p, "map_headers");
  std::set<std::string> doomed;
  for (const auto& h : headers) {
    if (!findMap(h.id) || !doomed.insert(h.id).second) return kUnknown;
    if (h.id == current_map) return kInUse;
  }
  for (const auto& id : doomed) {
    maps.erase(id);
    note("map " + id + " deleted");
  }
  return kOk;
}

Json Vehicle::State::mapAll(const Json& p, Slot slot, bool png) {
  const auto header = param<Header>(p, "map_header");
  const StoredMap* m = findMap(header.id);
  settleTask(slot, header, m ? kOk : kUnknown);
  MapAllInfo all;
  if (!m) {
    all.map.header = header;
    all.map.header.error_code = kUnknown;
    return all;
  }
  all.map = png ? pngOf(*m) : m->grid;
  all.stations = m->stations;
  all.paths = m->paths;
  all.virtual_areas = m->areas;
  return all;
}

Json Vehicle::State::getGridMapAllInfo(const Json& p) { return mapAll(p, kGetGridAll, false); }

Json Vehicle::State::getPngMapAllInfo(const Json& p) { return mapAll(p, kGetPngAll, true); }

namespace {

// Everything in a whole-map record belongs to that map, whatever map_id its sender wrote.
template <class T>
void claim(std::vector<T>& items, const std::string& map_id) {
  for (auto& item : items) {
    item.header.map_id = map_id;
    item.header.error_code = 0;
  }
}

}  // namespace

// A whole map replaces what was stored under its id (or adds it) when the task finishes.
Json Vehicle::State::storeAll(const Json& p, Slot slot, bool png) {
  auto all = param<MapAllInfo>(p, "map_all_info");
  const auto command = param<Header>(p, "command_header");
  const int code = checkAll(all, png);
  if (code != kOk) return code;
  Header report = all.map.header;
  report.stamp = command.stamp;
  return startTask(slot, report, kMapTaskSeconds, [this, all, png]() mutable {
    const std::string id = all.map.header.id;
    StoredMap m;
    keepPicture(m, std::move(all.map), png);
    claim(all.stations, id);
    claim(all.paths, id);
    claim(all.virtual_areas, id);
    m.stations = std::move(all.stations);
    m.paths = std::move(all.paths);
    m.areas = std::move(all.virtual_areas);
    maps[id] = std::move(m);
    note("map " + id + " stored with its stations, paths and areas");
    return kOk;
  });
}

Json Vehicle::State::setGridMapAllInfo(const Json& p) { return storeAll(p, kSetGridAll, false); }

Json Vehicle::State::setPngMapAllInfo(const Json& p) { return storeAll(p, kSetPngAll, true); }

Json Vehicle::State::deleteMapAllInfo(const Json& p) {
  return deleteMaps(Json{{"map_headers", Json::array({member(p, "map_header")})}});
}

}  // namespace mavo_sim
