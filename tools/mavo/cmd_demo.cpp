// demo: a guided tour of the SDK against the embedded stand-in controller. Each step says what it
// does and which calls it makes, then shows what the controller answered, so a newcomer sees the
// three channels working within a minute.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "commands.h"
#include "map_render.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

struct DemoOptions {
  std::string png = "mavo-demo-map.png";
  double stream_s = 3;
  bool allow_real = false;
};

void step(int n, const std::string& title, const std::string& calls) {
  const bool terminal = isatty(STDOUT_FILENO);
  std::printf("\n%s%d. %s%s\n   %s\n", terminal ? "\033[1m" : "", n, title.c_str(), terminal ? "\033[0m" : "",
              calls.c_str());
  std::fflush(stdout);
}

void say(const std::string& text) {
  std::printf("   %s\n", text.c_str());
  std::fflush(stdout);
}

Header headerOf(const std::string& id, const std::string& map) {
  Header h;
  h.id = h.name = id;
  h.map_id = map;
  return h;
}

StationMark station(const std::string& id, const std::string& map, double x, double y, double yaw) {
  StationMark s;
  s.header = headerOf(id, map);
  s.type = "demo";
  s.pose = Pose2d{x, y, yaw};
  return s;
}

void run(Context& ctx, const DemoOptions& o) {
  if (!(ctx.globals.host.empty() && !ctx.globals.uds) && !o.allow_real) {
    throw Failure::plain("the demo adds stations and drives the vehicle",
                         "run it against the embedded controller (no --host/--uds), or pass --allow-real");
  }
  if (ctx.globals.json) throw CLI::ValidationError("demo", "the demo is for a person; it has no --json form");
  // The tour adds its own stations: on a `mavo sim` that outlives it, a second tour would find
  // them taken. It always gets a stand-in of its own.
  ctx.globals.embedded = true;
  Session& session = ctx.session();

  step(1, "Connect and log in", "RpcClient(0); connect(ip, port); setRequestTimeout(ms); login(user, password)");
  RpcClient& rpc = ctx.rpc();
  say("connected to " + session.target() + " and logged in as " + ctx.globals.user);

  step(2, "The vehicle", "getAgvDetails(); getRunningInfo(); getAgvCurrentPose()");
  const AgvDetails d = rpc.getAgvDetails();
  const RunningInfo r = rpc.getRunningInfo();
  const Pose2d start = rpc.getAgvCurrentPose();
  say(d.name + " (SN " + d.SN + "), software " + d.version);
  say("mode " + name(r.running_mode) + ", battery " + fixed(d.surplus_capacity, 0) + " % at " +
      fixed(r.battery_voltage, 1) + " V, at (" + fixed(start.x) + ", " + fixed(start.y) + ")");

  step(3, "Two stations and a path between them", "addStations({A, B}); generatePath(path)");
  const std::string map = rpc.getCurrentMapHeader().id;
  // Free floor of the stand-in's warehouse, away from the shelf row and the pillar.
  const StationMark a = station("DEMO-A", map, 2.5, 3.0, 0.0);
  const StationMark b = station("DEMO-B", map, 5.5, 6.0, 1.5708);
  rpc.deleteStations({a.header, b.header});  // left over from an interrupted demo, if any
  ctx.requireOk(rpc.addStations({a, b}), "add stations DEMO-A and DEMO-B");
  PathStation path;
  path.header = headerOf("DEMO-P", map);
  path.shape = PathShape::BEZIER;
  path.start_station_id = a.header.id;
  path.end_station_id = b.header.id;
  path.control_points = {Point2d{4.0, 3.0}, Point2d{5.5, 4.5}};
  rpc.deletePath(path.header);
  ctx.requireOk(rpc.generatePath(path), "add path DEMO-P");
  say("DEMO-A at (2.50, 3.00), DEMO-B at (5.50, 6.00), Bezier path DEMO-P joins them");

  step(4, "Drive to DEMO-A, then along the path to DEMO-B",
       "setNavGoal({FREE_TO_STATION, [\"DEMO-A\"]}); getNavInfo() until FINISHED");
  NavGoalType goal;
  goal.header.id = "mavo-demo";
  goal.type = NavType::FREE_TO_STATION;
  goal.stations_id = {a.header.id};
  navigate(ctx, goal, a.header.id, a.pose);
  goal.type = NavType::PATH_TO_STATION;
  goal.stations_id = {a.header.id, b.header.id};
  navigate(ctx, goal, b.header.id, b.pose);

  step(5, "Stream the pose over the real-time channel",
       "RtdeClient(0); connect; login; setTopic(false, {\"pose\", \"speed\"}, 5, 0); subscribe(channel, f)");
  RtdeClient& rtde = session.rtde();
  say("the controller offers " + std::to_string(rtde.getOutputMaps().size()) + " output values and accepts " +
      std::to_string(rtde.getInputMaps().size()) + " inputs (protocol " + std::to_string(rtde.getProtocolVersion()) + ")");
  const int channel = rtde.setTopic(false, {"pose", "speed"}, 5, 0);
  if (channel < 0) throw Failure(channel, "the real-time topic was refused", "run with -v for the reason");
  std::mutex print_mutex;
  std::atomic<int> samples{0};
  rtde.subscribe(channel, [&](InputParser& in) {  // runs on the client's polling thread
    const Pose2d p = in.popPose2d();
    const std::vector<double> speed = in.popVectorDouble();
    std::lock_guard<std::mutex> lock(print_mutex);
    std::printf("   pose x %6.2f  y %6.2f  yaw %6.2f   speed %5.2f m/s\n", p.x, p.y, p.yaw, speed.empty() ? 0.0 : speed[0]);
    std::fflush(stdout);
    ++samples;
  });
  // A gentle turn to the right, into open floor, while we watch: a speed command is a stream too, sent at its topic's rate (the
  // controller stops a vehicle whose commands stop coming).
  const int command = rtde.setTopic(true, {"speed_command"}, 5, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(o.stream_s);
  while (std::chrono::steady_clock::now() < until) {
    rtde.publish(command, [](OutputBuilder& out) { out.push(std::vector<double>{0.2, -0.3}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  rtde.removeTopic(false, channel);
  rtde.removeTopic(true, command);
  rpc.setControlSpeed(Speed{0, 0});
  {
    std::lock_guard<std::mutex> lock(print_mutex);
    say(std::to_string(samples.load()) + " samples in " + fixed(o.stream_s, 0) + " s; a speed command turned the vehicle");
  }

  step(6, "Run a script on the controller", "ScriptClient(0); connect; login; send(\"tour\", writer)");
  const int errors = runScript(
      ctx,
      [](ScriptClient& client) {
        return client.send("tour", [](ScriptWriter& w) {
          w.append("battery = vehicle.battery()");
          w.append("local p = vehicle.pose()");
          w.append("pose = {p.x, p.y, p.yaw}");
          w.append("greeting = 'hello from the controller'");
          return 0;
        });
      },
      30, "   ");
  if (errors > 0) throw Failure::plain("the demo script failed", "see the error above");

  step(7, "A picture of the map", "getGridMapAllInfo(map); drawn with its stations, paths, areas and the vehicle");
  const MapAllInfo all = rpc.getGridMapAllInfo(headerOf(map, map));
  const Pose2d here = rpc.getAgvCurrentPose();
  renderMap(all, &here, o.png);
  say("written to " + o.png);

  rpc.deletePath(path.header);
  rpc.deleteStations({a.header, b.header});
  std::printf("\nDone. Try `mavo --help`, `mavo info`, `mavo watch pose`, or `mavo script -e 'x = 6 * 7'`.\n");
}

}  // namespace

void addDemoCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<DemoOptions>();
  CLI::App* demo = app.add_subcommand("demo", "A guided tour: RPC, navigation, real-time stream, script, map picture");
  demo->fallthrough();
  demo->add_option("--png", o->png, "Where the map picture goes")->capture_default_str();
  demo->add_option("--stream-seconds", o->stream_s, "How long the pose is streamed")->capture_default_str();
  demo->add_flag("--allow-real", o->allow_real, "Run against a real controller too (it adds stations and drives)");
  demo->callback([&ctx, o] {
    // The embedded vehicle drives quicker than a real one, so the tour fits in a minute.
    if (ctx.globals.sim_time_scale == 1) ctx.globals.sim_time_scale = 3;
    run(ctx, *o);
  });
}

}  // namespace mavo_cli
