// stations, paths, areas and maps: what a map holds, listed, added and deleted, and the map
// itself as a picture. Each group lists when given no further subcommand, and takes --map to
// work on a stored map other than the current one.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "map_render.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

// The id doubles as the name. An empty map_id stands for the current map, as addRecord's callers
// rely on.
Header headerOf(const std::string& id, const std::string& map_id = {}) {
  Header h;
  h.id = id;
  h.name = id;
  h.map_id = map_id;
  return h;
}

// Gives every id the same map_id, for the batch delete calls.
std::vector<Header> headersOf(const std::vector<std::string>& ids, const std::string& map_id) {
  std::vector<Header> headers;
  for (const auto& id : ids) headers.push_back(headerOf(id, map_id));
  return headers;
}

// "X,Y" in metres.
Point2d parsePoint(const std::string& text) {
  // The trailing %c only converts if text follows the second number. So "5.5,2.2" gives 3
  // conversions and is accepted, "5.5,2.2m" gives 4 and is rejected, and "5.5;2.2" fails the comma
  // test. Spaces around the comma are allowed because %c after a space skips whitespace.
  Point2d p;
  char comma = 0;
  char rest = 0;
  if (std::sscanf(text.c_str(), "%f %c %f %c", &p.x, &comma, &p.y, &rest) != 3 || comma != ',') {
    throw CLI::ValidationError("point", "'" + text + "' is not X,Y (metres, e.g. 5.5,2.2)");
  }
  return p;
}

std::vector<Point2d> parsePoints(const std::vector<std::string>& texts) {
  std::vector<Point2d> points;
  for (const auto& t : texts) points.push_back(parsePoint(t));
  return points;
}

// Points are joined as "X,Y" pairs separated by spaces; an empty list shows as "-" so the table
// cell is never blank.
std::string pointsText(const std::vector<Point2d>& points) {
  std::string text;
  for (const auto& p : points) text += (text.empty() ? "" : " ") + fixed(p.x) + "," + fixed(p.y);
  return text.empty() ? "-" : text;
}

// The group's own callback lists, unless one of its subcommands ran.
CLI::App* group(CLI::App& app, const char* name, const char* alias, const std::string& help) {
  // Zero or one subcommand is allowed, so the bare group name is valid and lists. Fallthrough lets
  // options such as --map be written after a subcommand.
  CLI::App* g = app.add_subcommand(name, help);
  g->alias(alias);
  g->require_subcommand(0, 1);
  g->fallthrough();
  return g;
}

CLI::App* sub(CLI::App* g, const char* name, const std::string& help) {
  CLI::App* s = g->add_subcommand(name, help);
  s->fallthrough();
  return s;
}

// `list`, which also runs when the group is given no subcommand.
template <class List>
void listByDefault(CLI::App* g, const std::string& help, List list) {
  // The explicit `list` subcommand and the bare group share the same callable.
  sub(g, "list", help)->callback(list);
  // The group callback also runs after a subcommand ran, so the empty check keeps `stations add`
  // from listing as well.
  g->callback([g, list] {
    if (g->get_subcommands().empty()) list();
  });
}

// Sends a new station, path or area to the map named by --map (the current one when empty).
template <class Record>
void addRecord(Context& ctx, Record& record, const std::string& map, const std::string& noun,
               int (MavoInterface::*add)(const Record&)) {
  // The name is forced to the id before sending. The map_id is taken from --map, where empty means
  // the current map.
  record.header.name = record.header.id;
  record.header.map_id = map;
  // The add operation is called through a member pointer, so stations, paths and areas share this
  // code. A non-zero result is turned into an error by requireOk before anything is printed.
  ctx.requireOk((ctx.changing().*add)(record), "add " + noun + " " + record.header.id);
  ctx.out().document({{"added", record.header.id}});
  ctx.out().line("added " + noun + " " + record.header.id);
}

// `delete ID...`: one id through the single operation, several through the batch operation,
// which changes nothing unless every id is good.
using DeleteOne = int (MavoInterface::*)(const Header&);
using DeleteMany = int (MavoInterface::*)(const std::vector<Header>&);
// The ids live in a shared_ptr because CLI11 fills them during parsing, after this function has
// returned, and the callback reads them later.
void addDelete(CLI::App* g, Context& ctx, std::shared_ptr<std::string> map, const std::string& noun,
               const std::string& help, DeleteOne one, DeleteMany many) {
  auto ids = std::make_shared<std::vector<std::string>>();
  CLI::App* del = sub(g, "delete", help);
  del->add_option("ID", *ids, noun + " ids")->required();
  del->callback([&ctx, map, ids, noun, one, many] {
    RpcClient& rpc = ctx.changing();
    ctx.requireOk(ids->size() == 1 ? (rpc.*one)(headerOf(ids->front(), *map)) : (rpc.*many)(headersOf(*ids, *map)),
              "delete " + noun + "s");
    ctx.out().document({{"deleted", *ids}});
    for (const auto& id : *ids) ctx.out().line("deleted " + noun + " " + id);
  });
}

// Waits for a background task of the controller to settle; the task is picked from the
// snapshot by `pick`.
template <class Pick>
void awaitTask(Context& ctx, const char* what, Pick pick) {
  // Polls the controller's snapshot of background tasks every 100 ms for up to 120 s. FINISHED
  // returns, FAILED or CANCELED throws at once, and any other status keeps waiting until the
  // deadline throws.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const FeedbackStatus status = pick(ctx.rpc().getAsyncInterfaceResultStatus()).status;
    if (status == FeedbackStatus::FINISHED) return;
    if (status == FeedbackStatus::FAILED || status == FeedbackStatus::CANCELED) {
      throw Failure::plain(std::string(what) + " " + name(status), "`mavo info` shows the vehicle's state");
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw Failure::plain(std::string(what) + " still " + name(status) + " after 120 s", "see `mavo info`");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling interval
  }
}

// One map string is shared by list, add and delete, so --map given on the group applies to
// whichever subcommand runs.
void addStations(CLI::App& app, Context& ctx) {
  auto map = std::make_shared<std::string>();
  CLI::App* g = group(app, "stations", "station", "List, add and delete the stations of a map");
  g->add_option("--map", *map, "A stored map other than the current one");
  auto list = [&ctx, map] {
    RpcClient& rpc = ctx.rpc();
    // An empty --map uses the current-map call; otherwise the map is addressed by a header
    // carrying only its id.
    const auto stations = map->empty() ? rpc.getAllStations() : rpc.getAllStationsOfTargetMap(headerOf(*map));
    ctx.out().document(stations);
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : stations) {
      rows.push_back({s.header.id, s.type, fixed(s.pose.x), fixed(s.pose.y), fixed(s.pose.yaw, 3)});
    }
    ctx.out().table({"ID", "TYPE", "X (m)", "Y (m)", "YAW (rad)"}, rows);
  };
  listByDefault(g, "List the stations (the default)", list);

  // The record is filled by CLI11 during parsing; "work" is the type used when --type is not
  // given.
  auto station = std::make_shared<StationMark>();
  station->type = "work";
  CLI::App* add = sub(g, "add", "Add a station at a pose on the map");
  add->add_option("ID", station->header.id, "Station id")->required();
  add->add_option("X", station->pose.x, "Metres")->required();
  add->add_option("Y", station->pose.y, "Metres")->required();
  add->add_option("THETA", station->pose.yaw, "Heading, radians")->required();
  add->add_option("--type", station->type, "Station type (\"charging\" for a charging point)")->capture_default_str();
  add->callback([&ctx, map, station] {
    addRecord(ctx, *station, *map, "station", &MavoInterface::addStation);
  });

  addDelete(g, ctx, map, "station", "Delete stations (all or none)",
            &MavoInterface::deleteStation, &MavoInterface::deleteStations);
}

// CheckedTransformer maps these words to enum values ignoring case and rejects any other word at
// parse time.
const std::map<std::string, PathShape> kPathShapes{
    {"line", PathShape::LINE}, {"arc", PathShape::ARC}, {"bezier", PathShape::BEZIER}};

void addPaths(CLI::App& app, Context& ctx) {
  auto map = std::make_shared<std::string>();
  CLI::App* g = group(app, "paths", "path", "List, add and delete the paths between stations");
  g->add_option("--map", *map, "A stored map other than the current one");
  auto list = [&ctx, map] {
    RpcClient& rpc = ctx.rpc();
    const auto paths = map->empty() ? rpc.getAllPaths() : rpc.getAllPathsOfTargetMap(headerOf(*map));
    ctx.out().document(paths);
    std::vector<std::vector<std::string>> rows;
    for (const auto& p : paths) {
      rows.push_back({p.header.id, p.start_station_id, p.end_station_id, name(p.shape),
                      p.use_direction ? "one-way" : "both", p.max_speed > 0 ? fixed(p.max_speed) : "-",
                      pointsText(p.control_points)});
    }
    ctx.out().table({"ID", "FROM", "TO", "SHAPE", "DIRECTION", "MAX (m/s)", "CONTROL POINTS"}, rows);
  };
  listByDefault(g, "List the paths (the default)", list);

  // LINE is the shape used when --shape is absent, matching the "line" shown as the default.
  auto path = std::make_shared<PathStation>();
  path->shape = PathShape::LINE;
  auto control = std::make_shared<std::vector<std::string>>();
  CLI::App* add = sub(g, "add", "Add a path from one station to another");
  add->add_option("ID", path->header.id, "Path id")->required();
  add->add_option("FROM", path->start_station_id, "Start station id")->required();
  add->add_option("TO", path->end_station_id, "End station id")->required();
  add->add_option("--shape", path->shape, "line, arc (one control point: where the tangents at its ends meet) or bezier")
      ->transform(CLI::CheckedTransformer(kPathShapes, CLI::ignore_case))
      ->default_str("line");
  add->add_option("--control", *control, "Control points X,Y in metres, in order (repeat the option)");
  add->add_option("--max-speed", path->max_speed, "m/s on this path (0: no limit of its own)");
  add->add_flag("--one-way", path->use_direction, "Drive it from FROM to TO only");
  add->callback([&ctx, map, path, control] {
    // Control points are parsed only in the callback, once CLI11 has collected every --control
    // string. A malformed point raises a ValidationError before anything is sent.
    path->control_points = parsePoints(*control);
    addRecord(ctx, *path, *map, "path", &MavoInterface::generatePath);
  });

  addDelete(g, ctx, map, "path", "Delete paths (all or none)",
            &MavoInterface::deletePath, &MavoInterface::deletePaths);
}

// Words accepted for the area TYPE positional, matched ignoring case.
const std::map<std::string, MapVirtualAreaType> kAreaTypes{{"obstacle", MapVirtualAreaType::OBSTACLE},
                                                           {"slow-down", MapVirtualAreaType::SLOW_DOWN},
                                                           {"inflate", MapVirtualAreaType::INFLATE}};
// Words accepted for --shape; the number and meaning of the vertices depend on the shape, as the
// VERTEX help describes.
const std::map<std::string, MapVirtualAreaShape> kAreaShapes{{"polygon", MapVirtualAreaShape::POLYGON},
                                                             {"circle", MapVirtualAreaShape::CIRCLE},
                                                             {"line", MapVirtualAreaShape::LINE},
                                                             {"arc", MapVirtualAreaShape::ARC}};

void addAreas(CLI::App& app, Context& ctx) {
  auto map = std::make_shared<std::string>();
  CLI::App* g = group(app, "areas", "area", "List, add and delete virtual areas (keep-out, slow-down...)");
  g->add_option("--map", *map, "A stored map other than the current one");
  auto list = [&ctx, map] {
    RpcClient& rpc = ctx.rpc();
    const auto areas = map->empty() ? rpc.getAllMapVirtualArea() : rpc.getAllMapVirtualAreaOfTargetMap(headerOf(*map));
    ctx.out().document(areas);
    std::vector<std::vector<std::string>> rows;
    for (const auto& a : areas) {
      rows.push_back({a.header.id, name(a.type), name(a.shape), fixed(a.width_speed), pointsText(a.vertex)});
    }
    ctx.out().table({"ID", "TYPE", "SHAPE", "WIDTH/SPEED", "VERTICES (m)"}, rows);
  };
  listByDefault(g, "List the virtual areas (the default)", list);

  // POLYGON applies when --shape is absent.
  auto area = std::make_shared<MapVirtualArea>();
  area->shape = MapVirtualAreaShape::POLYGON;
  auto vertices = std::make_shared<std::vector<std::string>>();
  CLI::App* add = sub(g, "add", "Add a virtual area");
  add->add_option("ID", area->header.id, "Area id")->required();
  add->add_option("TYPE", area->type, "obstacle, slow-down or inflate")
      ->required()
      ->transform(CLI::CheckedTransformer(kAreaTypes, CLI::ignore_case));
  add->add_option("VERTEX", *vertices,
                  "Vertices X,Y in metres: a polygon's corners; a circle's centre and a rim point; a line's or an "
                  "arc's points")
      ->required();
  add->add_option("--shape", area->shape, "polygon, circle, line or arc")
      ->transform(CLI::CheckedTransformer(kAreaShapes, CLI::ignore_case))
      ->default_str("polygon");
  add->add_option("--width-speed", area->width_speed, "Band width (m) of lines and arcs, or the speed (m/s) of slow-down");
  add->callback([&ctx, map, area, vertices] {
    // Vertices are parsed the same way as path control points; their count is not checked here, so
    // the controller judges whether they suit the shape.
    area->vertex = parsePoints(*vertices);
    addRecord(ctx, *area, *map, "area", &MavoInterface::addMapVirtualArea);
  });

  addDelete(g, ctx, map, "area", "Delete virtual areas (all or none)",
            &MavoInterface::deleteMapVirtualArea, &MavoInterface::deleteMapVirtualAreas);
}

void addMaps(CLI::App& app, Context& ctx) {
  CLI::App* g = group(app, "maps", "map", "List, switch, delete and draw the stored maps");
  // This map id stays empty, so the delete headers carry only the ids of the maps being deleted.
  const auto map = std::make_shared<std::string>();  // maps are named by their id alone
  auto list = [&ctx] {
    RpcClient& rpc = ctx.rpc();
    const auto maps = rpc.getMapList();
    const Header current = rpc.getCurrentMapHeader();
    ctx.out().document({{"current", current.id}, {"maps", maps}});
    std::vector<std::vector<std::string>> rows;
    // The current map is marked by comparing ids, so a map listed under a different name still
    // matches.
    for (const auto& m : maps) rows.push_back({m.id == current.id ? "*" : "", m.id, m.name});
    ctx.out().table({"", "ID", "NAME"}, rows);
  };
  listByDefault(g, "List the stored maps; * marks the current one (the default)", list);

  auto id = std::make_shared<std::string>();
  CLI::App* sw = sub(g, "switch", "Make a stored map the current one, and wait until the controller has");
  sw->add_option("ID", *id, "Map id")->required();
  sw->callback([&ctx, id] {
    ctx.requireOk(ctx.changing().switchMap(headerOf(*id)), "switch to map " + *id);
    // switchMap only starts the switch; the command waits on the switch_map_status field until the
    // controller reports it finished.
    awaitTask(ctx, "switching the map", [](const AsyncInterfaceResultStatus& s) { return s.switch_map_status; });
    ctx.out().document({{"current", *id}});
    ctx.out().line("current map: " + *id);
  });

  addDelete(g, ctx, map, "map", "Delete stored maps (all or none; never the current one)",
            &MavoInterface::deleteMap, &MavoInterface::deleteMaps);

  auto name_ = std::make_shared<std::string>();
  auto png = std::make_shared<std::string>();
  CLI::App* get = sub(g, "get", "A map with its stations, paths and areas: as a picture (--png) or records (--json)");
  get->add_option("NAME", *name_, "Map id (default: the current map)");
  get->add_option("--png", *png, "Draw the map into this PNG file");
  get->callback([&ctx, name_, png] {
    RpcClient& rpc = ctx.rpc();
    const Header current = rpc.getCurrentMapHeader();
    // Without NAME, the current map's id is used, fetched from the same header that later decides
    // whether to draw the vehicle.
    const std::string id = name_->empty() ? current.id : *name_;
    const MapAllInfo all = rpc.getGridMapAllInfo(headerOf(id));
    // A map the controller does not have comes back as a record with the code in its header.
    if (all.map.header.error_code != 0) {
      throw Failure::refused(all.map.header.error_code, "map " + id, "`mavo maps` lists the stored maps");
    }
    // The picture is drawn before the records are printed, so a failed render leaves no partial
    // output behind.
    if (!png->empty()) {
      Pose2d pose;
      // The vehicle's pose is only meaningful on the map it is on, so other maps are drawn without
      // it.
      const bool here = id == current.id;
      if (here) pose = rpc.getAgvCurrentPose();
      renderMap(all, here ? &pose : nullptr, *png);
    }
    ctx.out().document(all);
    const MapInfo& m = all.map;
    // Metric size is the cell count times the resolution; for example, 400 cells of 0.050 m give
    // 20.0 m.
    ctx.out().fields({
        {"map", m.header.id + " (" + m.header.name + ")"},
        {"size", fixed(m.width * m.resolution, 1) + " x " + fixed(m.height * m.resolution, 1) + " m, " +
                     std::to_string(m.width) + " x " + std::to_string(m.height) + " cells of " +
                     fixed(m.resolution, 3) + " m"},
        {"objects", count(all.stations.size(), "station") + ", " + count(all.paths.size(), "path") + ", " +
                        count(all.virtual_areas.size(), "virtual area")},
        {"picture", png->empty() ? "none (use --png FILE)" : *png},
    });
  });
}

}  // namespace

// Registers the four groups on the same app; each keeps its own shared option storage.
void addObjectCommands(CLI::App& app, Context& ctx) {
  addStations(app, ctx);
  addPaths(app, ctx);
  addAreas(app, ctx);
  addMaps(app, ctx);
}

}  // namespace mavo_cli
