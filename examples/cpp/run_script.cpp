// Sends a script to the controller and prints what it reports: every variable the script
// assigns, and its error if it fails. The stand-in controller runs embedded in this process on
// a free loopback port; against a real controller, connect to its address and script port.
//
//   run_script [script-file]      (without a file: a built-in script that drives to S2)
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <mavo_interface/mavo_sdk.h>

#include "mavo_sim.h"

using namespace mavo_interface;

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  mavo_sim::SimOptions options;
  options.time_scale = 10;  // the embedded vehicle drives ten times as fast as a real one
  mavo_sim::Sim controller(options);
  controller.start();

  ScriptClient client(0);
  std::mutex mutex;
  std::atomic<bool> done{false};
  // Called on the client's receive thread.
  client.subscribeVariableUpdate([&](const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("%s = %s\n", name.c_str(), value.c_str());
    if (name == "done") done = true;
  });
  client.subscribeScriptError2([&](const std::string& data, const std::string& traceback) {
    std::lock_guard<std::mutex> lock(mutex);
    std::printf("error: %s\n%s\n", data.c_str(), traceback.c_str());
    done = true;
  });
  client.setEventHandler([&](int event) {
    std::printf("event %d: script connection closed\n", event);
    done = true;
  });
  if (client.connect("127.0.0.1", controller.scriptPort()) != 0 || client.login("", "") != 0) return 1;

  int sent;
  if (argc > 1) {
    sent = client.sendFile(argv[1]);
  } else {
    // The script's last assignment, "done", tells us it has finished.
    sent = client.send("deliver", [](ScriptWriter& w) {
      w.append("battery = vehicle.battery()");
      w.append("code = vehicle.goto_station('S2')");
      w.append("status = vehicle.wait(30)");
      w.append("local p = vehicle.pose()");
      w.append("pose = {p.x, p.y, p.yaw}");
      w.append("done = true");
      return 0;
    });
  }
  if (sent != 0) return 1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the callbacks do the work
  }
  client.disconnect();
  controller.stop();
  return done ? 0 : 1;
}
