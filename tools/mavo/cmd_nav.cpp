// nav: send the vehicle to a station or a pose and follow it to the end, with a live progress
// line. Ctrl-C cancels the navigation on the controller before mavo exits.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "interrupt_guard.h"

namespace mavo_cli {

using namespace mavo_interface;

namespace {

// Along the remaining trajectory (the vehicle's position first), or straight to the goal when
// the controller reports none.
double remaining(const NavInfo& nav, const Pose2d& pose, const Pose2d& goal) {
  // Sums the lengths of the trajectory's segments. For example, points (0,0), (3,4) and (3,10)
  // give 5 + 6 = 11 m. With fewer than two points there is no segment, so the straight distance
  // from the vehicle to the goal is used.
  const auto& t = nav.current_trajectory;
  if (t.size() < 2) return std::hypot(goal.x - pose.x, goal.y - pose.y);
  double length = 0;
  for (std::size_t i = 1; i < t.size(); ++i) length += std::hypot(t[i].x - t[i - 1].x, t[i].y - t[i - 1].y);
  return length;
}

// These are the only statuses that end the polling loop in navigate; any other status keeps it
// polling.
bool settled(FeedbackStatus s) {
  return s == FeedbackStatus::FINISHED || s == FeedbackStatus::FAILED || s == FeedbackStatus::CANCELED;
}

struct NavOptions {
  std::string station;
  std::vector<double> pose;
  bool along_paths = false;
};

// Builds a goal for either a station or a pose, then hands it to navigate.
void run(Context& ctx, const NavOptions& o) {
  // Exactly one of the two must be given: neither or both is rejected, so later code can rely on
  // one of them being set.
  if (o.station.empty() == o.pose.empty()) {
    throw CLI::ValidationError("nav", "give either a STATION or --pose X Y THETA");
  }
  RpcClient& rpc = ctx.changing();
  NavGoalType goal;
  Pose2d target;
  std::string where;
  if (!o.station.empty()) {
    goal.type = o.along_paths ? NavType::PATH_TO_STATION : NavType::FREE_TO_STATION;
    goal.stations_id = {o.station};
    where = o.station;
    // If no station has this id, target keeps its default Pose2d. That only matters when remaining
    // falls back to the straight distance; the controller's answer to setNavGoal decides whether
    // the id is valid.
    for (const auto& s : rpc.getAllStations()) {
      if (s.header.id == o.station) target = s.pose;
    }
  } else {
    goal.type = NavType::FREE_TO_POSE;
    // Indexing three values is sound because --pose is declared with expected(3).
    goal.target_pose = target = Pose2d{o.pose[0], o.pose[1], o.pose[2]};
    where = "(" + fixed(target.x) + ", " + fixed(target.y) + ")";
  }
  goal.header.id = "mavo-nav";
  navigate(ctx, goal, where, target);
}

}  // namespace

// Sends the goal, then polls the controller every 200 ms for status, pose and speed until the
// navigation settles. It returns normally on FINISHED and on Ctrl-C (with exit code 130), and
// throws for FAILED, CANCELED or a goal that never starts.
void navigate(Context& ctx, const NavGoalType& goal, const std::string& where, const Pose2d& target) {
  const Output out = ctx.out();
  RpcClient& rpc = ctx.rpc();
  InterruptGuard guard;
  ctx.requireOk(rpc.setNavGoal(goal), "navigate to " + where);

  // In-place rewriting with carriage return and erase-line is only used for human output on a
  // terminal; JSON or piped output gets whole lines.
  const bool terminal = !out.json() && isatty(STDOUT_FILENO);
  std::string shown;
  // Starting the clock an hour back lets the first piped line print at once instead of waiting a
  // second.
  auto last_print = std::chrono::steady_clock::now() - std::chrono::hours(1);
  const auto started = std::chrono::steady_clock::now();
  FeedbackStatus status = FeedbackStatus::NONE;
  for (;;) {
    // An interrupt cancels on the controller and returns without throwing. The caller sees a
    // normal return, with exit_code set to 130.
    if (guard.interrupted()) {
      const int code = rpc.cancelNavigation();
      if (terminal) std::printf("\n");
      std::fprintf(stderr, "mavo: navigation to %s cancelled (controller answered %d)\n", where.c_str(), code);
      ctx.exit_code = 130;
      return;
    }
    const NavInfo nav = rpc.getNavInfo();
    const Pose2d pose = rpc.getAgvCurrentPose();
    // Both parts: a vehicle that turns on the spot drives at 0 m/s, and the stand-in lays each
    // route as turns and straight drives.
    const Speed speed = rpc.getRunningInfo().current_speed;
    status = nav.status;
    // A finished navigation reports 0 even if the controller still lists trajectory points.
    const double left = status == FeedbackStatus::FINISHED ? 0.0 : remaining(nav, pose, target);

    const auto now = std::chrono::steady_clock::now();
    if (out.json()) {
      // Values are rounded to centimetres (1.234 becomes 1.23), so tiny jitter does not count as a
      // change. A JSON line is printed only when the text differs from the last one.
      const std::string text = nlohmann::json{{"status", name(status)},
                                              {"remaining_m", std::round(left * 100) / 100},
                                              {"speed_mps", std::round(speed.v * 100) / 100},
                                              {"turn_radps", std::round(speed.w * 100) / 100}}
                                   .dump();
      if (text != shown) std::printf("%s\n", text.c_str());
      shown = text;
    } else {
      char line[160];
      std::snprintf(line, sizeof line, "%-9s to %s   remaining %6.2f m   speed %5.2f m/s %5.2f rad/s",
                    name(status).c_str(), where.c_str(), left, speed.v, speed.w);
      if (terminal) {
        std::printf("\r%s\033[K", line);  // one line, rewritten in place
      } else if (line != shown && (settled(status) || now - last_print >= std::chrono::seconds(1))) {
        std::printf("%s\n", line);  // piped: a plain line a second at most
        shown = line;
        last_print = now;
      }
    }
    std::fflush(stdout);
    if (settled(status)) break;
    // If the controller still reports NONE ten seconds after accepting the goal, the navigation is
    // treated as never started.
    if (status == FeedbackStatus::NONE && now - started > std::chrono::seconds(10)) {
      throw Failure::plain("the controller did not start the navigation to " + where, "see `mavo info`");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polling interval
  }
  if (terminal) std::printf("\n");
  // FAILED and CANCELED leave the loop like FINISHED does, so they are turned into an error here
  // with the status name.
  if (status != FeedbackStatus::FINISHED) {
    throw Failure::plain("navigation to " + where + " " + name(status), "`mavo info` shows the vehicle's state and errors");
  }
}

// The options live in a shared_ptr so the callback, which runs after parsing, still owns them once
// this function has returned.
void addNavCommand(CLI::App& app, Context& ctx) {
  auto o = std::make_shared<NavOptions>();
  CLI::App* nav = app.add_subcommand("nav", "Drive to a station or a pose, showing progress until the goal is reached");
  nav->fallthrough();
  nav->footer("Ctrl-C cancels the navigation and exits with status 130. Exit 0 once FINISHED, 1 if it FAILED.");
  auto* station = nav->add_option("STATION", o->station, "Station id to drive to");
  // The pose excludes the station positional, so CLI11 rejects giving both before run is reached.
  nav->add_option("--pose", o->pose, "Drive to a pose: X Y (metres) THETA (radians)")->expected(3)->excludes(station);
  nav->add_flag("--along-paths", o->along_paths, "Follow the stored paths to the station (default: free driving)");
  nav->callback([&ctx, o] { run(ctx, *o); });
}

}  // namespace mavo_cli
