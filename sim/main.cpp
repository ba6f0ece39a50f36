// mavo_sim: the stand-in vehicle controller as a program, for the demo, the Python tests and
// application writers without a vehicle. Prints "mavo_sim rpc <port>" once it listens, then
// serves until SIGINT or SIGTERM.

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "mavo_sim.h"

namespace {

void usage(std::FILE* to) {
  std::fprintf(to,
               "usage: mavo_sim [--listen ADDRESS] [--rpc-port PORT] [--rpc-uds] [--user NAME]\n"
               "                [--password TEXT] [--time-scale FACTOR] [--log-requests]\n"
               "                [--echo-requests] [--rtde-port PORT] [--rtde-uds]\n"
               "                [--script-port PORT] [--script-uds]\n"
               "  --listen    address to listen on (default 127.0.0.1; also --host)\n"
               "  --rpc-port  RPC port, 0 for any free port (default 8800)\n"
               "  --rpc-uds   also serve /run/telvo/rpc.socket (also --uds)\n"
               "  --user      user name the login must carry (default admin)\n"
               "  --password  password the login digest must match (default admin)\n"
               "  --time-scale  simulated seconds per wall second for the vehicle (default 1)\n"
               "  --log-requests  one line per request on standard error (also --verbose)\n"
               "  --echo-requests  \"request <payload>\" on standard output for each request\n"
               "  --rtde-port    real-time port, 0 for any free port (default 8801;\n"
               "                 any free port when --rpc-port is 0)\n"
               "  --rtde-uds     also serve /run/telvo/rtde.socket\n"
               "  --script-port  script port, 0 for any free port (default 8802;\n"
               "                 any free port when --rpc-port is 0)\n"
               "  --script-uds   also serve /run/telvo/script.socket\n"
               "The options are named as `mavo sim` names them; the older names still work.\n");
}

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mavo_sim::SimOptions options;
  options.rpc_port = 8800;
  bool echo_requests = false;
  int rtde_port = -1;    // unset: 8801, or any free port when the RPC port is 0
  int script_port = -1;  // unset: 8802, or any free port when the RPC port is 0
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else if (arg == "--rpc-uds" || arg == "--uds") {
      options.rpc_uds = true;
    } else if (arg == "--rtde-uds") {
      options.rtde_uds = true;
    } else if (arg == "--rtde-port" && has_value) {
      if (!parsePort(argv[++i], rtde_port)) {
        std::fprintf(stderr, "mavo_sim: --rtde-port needs a number from 0 to 65535, not %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--script-uds") {
      options.script_uds = true;
    } else if (arg == "--script-port" && has_value) {
      if (!parsePort(argv[++i], script_port)) {
        std::fprintf(stderr, "mavo_sim: --script-port needs a number from 0 to 65535, not %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--echo-requests") {
      echo_requests = true;
    } else if (arg == "--log-requests" || arg == "--verbose") {
      options.verbose = true;
    } else if ((arg == "--listen" || arg == "--host") && has_value) {
      options.host = argv[++i];
    } else if (arg == "--user" && has_value) {
      options.user = argv[++i];
    } else if (arg == "--password" && has_value) {
      options.password = argv[++i];
    } else if (arg == "--time-scale" && has_value) {
      char* end = nullptr;
      options.time_scale = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(options.time_scale > 0) || options.time_scale > 1e6) {
        std::fprintf(stderr, "mavo_sim: --time-scale needs a positive number, not %s\n", argv[i]);
        return 2;
      }
    } else if (arg == "--rpc-port" && has_value) {
      if (!parsePort(argv[++i], options.rpc_port)) {
        std::fprintf(stderr, "mavo_sim: --rpc-port needs a number from 0 to 65535, not %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fprintf(stderr, "mavo_sim: unknown option or missing value: %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  // Whoever asks for a free RPC port runs several sims at once (tests): fixed real-time and
  // script ports would make the second one fail.
  options.rtde_port = rtde_port >= 0 ? rtde_port : options.rpc_port == 0 ? 0 : 8801;
  options.script_port = script_port >= 0 ? script_port : options.rpc_port == 0 ? 0 : 8802;

  // Blocked before the server thread exists, so it inherits the mask and the signals reach
  // sigwait below instead of killing the process mid-reply.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  mavo_sim::Sim sim(options);
  try {
    sim.start();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("mavo_sim rpc %d\n", sim.rpcPort());
  std::printf("mavo_sim rtde %d\n", sim.rtdePort());
  std::printf("mavo_sim script %d\n", sim.scriptPort());
  std::fflush(stdout);

  // The sim records what arrives but tells no one, so the echo looks every millisecond; after
  // the signal it looks once more, so a request that arrived before it is never left out.
  std::atomic<bool> echoing{echo_requests};
  std::thread echo;
  if (echo_requests) {
    echo = std::thread([&sim, &echoing] {
      std::size_t printed = 0;
      for (bool last = false; !last;) {
        last = !echoing.load();
        const std::vector<std::string> requests = sim.requests();
        for (; printed < requests.size(); ++printed) std::printf("request %s\n", requests[printed].c_str());
        std::fflush(stdout);
        if (!last) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  int received = 0;
  sigwait(&signals, &received);
  echoing = false;
  if (echo.joinable()) echo.join();
  sim.stop();
  return 0;
}
