// Streams the vehicle's pose over the real-time channel while publishing a speed command.
// The stand-in controller runs embedded in this process on a free loopback port; against a
// real controller, connect to its address and real-time port instead.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <mavo_interface/mavo_sdk.h>

#include "mavo_sim.h"

using namespace mavo_interface;

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  mavo_sim::Sim controller;
  controller.start();

  RtdeClient rtde(0);
  rtde.setLogHandler([](int level, const char*, int, const std::string& message) {
    if (level <= Warning) std::fprintf(stderr, "rtde: %s\n", message.c_str());
  });
  if (rtde.connect("127.0.0.1", controller.rtdePort()) != 0 || rtde.login("", "") != 0) return 1;

  // The controller streams the pose 20 times a second; the subscriber runs on the polling thread.
  std::atomic<int> samples{0};
  const int pose_channel = rtde.setTopic(false, {"pose"}, 20, 0);
  if (pose_channel < 0) return 1;
  rtde.subscribe(pose_channel, [&samples](InputParser& in) {
    const Pose2d pose = in.popPose2d();
    if (samples++ % 5 == 0) std::printf("pose x %.3f  y %.3f  yaw %.3f\n", pose.x, pose.y, pose.yaw);
  });

  // Drive forward slowly for a second: one speed command every 100 ms, as the topic's rate says.
  const int speed_channel = rtde.setTopic(true, {"speed_command"}, 10, 0);
  if (speed_channel < 0) return 1;
  for (int i = 0; i < 10; ++i) {
    const double v = i < 9 ? 0.3 : 0.0;  // the last command stops the vehicle
    if (rtde.publish(speed_channel, [v](OutputBuilder& out) { out.push(std::vector<double>{v, 0.0}); }) != 0) {
      std::fprintf(stderr, "speed command not sent\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the topic's period
  }

  rtde.removeTopic(false, pose_channel);
  rtde.removeTopic(true, speed_channel);
  std::printf("pose samples: %d\n", samples.load());
  rtde.logout();
  rtde.disconnect();
  return samples.load() > 0 ? 0 : 1;
}
