// A whole RPC session with the stand-in controller, which runs embedded in this process on a free
// loopback port: the vehicle, its map, a navigation goal, then how refusals, failures and
// exception-free mode look to an application.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <mavo_interface/mavo_sdk.h>

#include "mavo_sim.h"

using namespace mavo_interface;

namespace {
std::string text(FeedbackStatus s) { return nlohmann::json(s).get<std::string>(); }
std::string text(RunningMode m) { return nlohmann::json(m).get<std::string>(); }
}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // keep our lines in order with the log on stderr
  mavo_sim::SimOptions options;
  options.time_scale = 10;  // the embedded vehicle drives ten times as fast as a real one
  mavo_sim::Sim controller(options);
  controller.start();
  const int port = controller.rpcPort();
  std::printf("stand-in controller listening on 127.0.0.1:%d\n\n", port);

  RpcClient client(0);
  client.setEventHandler([](int event) { std::printf("event %d: connection closed\n", event); });
  if (client.connect("127.0.0.1", port) != 0) return 1;
  client.setRequestTimeout(1000);
  try {
    client.login("admin", "admin");

    const AgvDetails details = client.getAgvDetails();
    std::printf("vehicle   %s  SN %s  software %s  max %.1f m/s\n", details.name.c_str(), details.SN.c_str(),
                details.version.c_str(), details.max_speed);
    const RunningInfo info = client.getRunningInfo();
    std::printf("running   mode %s  battery %.1f V  location score %d\n", text(info.running_mode).c_str(),
                info.battery_voltage, info.location_score);
    const Header map = client.getCurrentMapHeader();
    std::printf("map       %s (%s)\n", map.name.c_str(), map.id.c_str());
    std::printf("stations ");
    for (const StationMark& s : client.getAllStations())
      std::printf("  %s (%.1f, %.1f)", s.header.id.c_str(), s.pose.x, s.pose.y);
    std::printf("\n\n");

    NavGoalType goal;
    goal.type = NavType::FREE_TO_STATION;
    goal.stations_id = {"S3"};
    std::printf("goal      drive to station S3: code %d\n", client.setNavGoal(goal));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    NavInfo nav = client.getNavInfo();
    while ((nav.status == FeedbackStatus::RUNNING || nav.status == FeedbackStatus::PAUSED) &&
           std::chrono::steady_clock::now() < deadline) {
      const Pose2d pose = client.getAgvCurrentPose();
      std::printf("          %-8s at (%5.2f, %5.2f) heading %5.2f\n", text(nav.status).c_str(), pose.x, pose.y, pose.yaw);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // polling interval
      nav = client.getNavInfo();
    }
    const Pose2d pose = client.getAgvCurrentPose();
    std::printf("          %-8s at (%5.2f, %5.2f) heading %5.2f\n\n", text(nav.status).c_str(), pose.x, pose.y, pose.yaw);

    // The controller's refusals are results; failures of the request raise.
    Header missing;
    missing.id = "no-such-map";
    std::printf("refusal   switchMap(no-such-map) returned %d\n", client.switchMap(missing));
    try {
      client.isObstacleAhead(-1.0);
    } catch (const MavoException& e) {
      std::printf("error     %d %s\n", e.code(), e.what());
    }
    client.setExceptionFree(true);
    const bool placeholder = client.isObstacleAhead(-1.0);
    std::printf("no throw  isObstacleAhead(-1) gave the placeholder %s, errorCode() %d\n",
                placeholder ? "true" : "false", client.errorCode());
    client.setExceptionFree(false);
    std::printf("done      logout and disconnect\n");
    client.logout();
    client.disconnect();
  } catch (const MavoException& e) {
    std::printf("failed: %d %s\n", e.code(), e.what());
    return 1;
  }
  controller.stop();
  return 0;
}
