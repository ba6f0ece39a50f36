// A first session with a controller: connect, log in, read the vehicle, and drive to a station.
//
//   quickstart <ip> <port> [station-id]      (port 0 with ip "" means the Unix socket)
#include <chrono>
#include <iostream>
#include <thread>

#include <mavo_interface/mavo_sdk.h>

using namespace mavo_interface;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quickstart <ip> <port> [station-id]\n";
    return 2;
  }
  const std::string ip = argv[1];
  const int port = std::stoi(argv[2]);
  RpcClient client(ip.empty() && port == 0 ? 1 : 0);
  client.setEventHandler([](int event) { std::cerr << "connection closed (event " << event << ")\n"; });
  if (client.connect(ip, port) != 0) {
    std::cerr << "no connection to " << ip << ":" << port << "\n";
    return 1;
  }
  client.setRequestTimeout(500);  // a real network needs more than the 10 ms default
  try {
    client.login("admin", "admin");
    const AgvDetails details = client.getAgvDetails();
    const RunningInfo info = client.getRunningInfo();
    std::cout << details.name << " (" << details.SN << "), battery " << info.battery_voltage << " V\n";
    if (argc > 3) {
      NavGoalType goal;
      goal.type = NavType::FREE_TO_STATION;
      goal.stations_id = {argv[3]};
      if (const int code = client.setNavGoal(goal); code != 0) {
        std::cerr << "goal refused: " << code << "\n";
        return 1;
      }
      NavInfo nav = client.getNavInfo();
      while (nav.status == FeedbackStatus::RUNNING || nav.status == FeedbackStatus::PAUSED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // polling interval
        nav = client.getNavInfo();
      }
      const Pose2d pose = client.getAgvCurrentPose();
      std::cout << "goal " << nlohmann::json(nav.status) << " at (" << pose.x << ", " << pose.y << ")\n";
      if (nav.status != FeedbackStatus::FINISHED) return 1;  // FAILED, or CANCELED by someone else
    }
  } catch (const MavoException& e) {
    std::cerr << "failed: " << e.code() << " " << e.what() << "\n";
    return 1;
  }
  return 0;
}
