// Uses each client through the installed headers and library only: what an application sees.
#include <cstdio>
#include <cstdlib>

#include <mavo_interface/mavo_sdk.h>

int main(int argc, char** argv) {
  // Expects the RPC, real-time and script ports in that order. Exit 2 marks a wrong argument
  // count, and 1 a failed connection or an empty vehicle name.
  if (argc != 4) return 2;
  using namespace mavo_interface;
  const auto quiet = [](int, const char*, int, const std::string&) {};
  RpcClient rpc(0);
  rpc.setLogHandler(quiet);
  rpc.setRequestTimeout(5000);
  if (rpc.connect("127.0.0.1", std::atoi(argv[1])) != 0) return 1;
  rpc.login("admin", "admin");
  const AgvDetails details = rpc.getAgvDetails();
  RtdeClient rtde(0);
  rtde.setLogHandler(quiet);
  if (rtde.connect("127.0.0.1", std::atoi(argv[2])) != 0) return 1;
  ScriptClient script(0);
  script.setLogHandler(quiet);
  if (script.connect("127.0.0.1", std::atoi(argv[3])) != 0) return 1;
  std::printf("vehicle %s, %zu real-time outputs\n", details.name.c_str(), rtde.getOutputMaps().size());
  // The details reply is the only value checked, and an empty vehicle name fails the run.
  return details.name.empty() ? 1 : 0;
}
