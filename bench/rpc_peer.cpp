// The C++ side of the Python round-trip row: an RpcClient driven by bench_python.py against the
// same stand-in controller, so that both sides meet the same server in the same run.
//
// Usage: rpc_peer PORT. Reads a number of calls per line from standard input, makes that many
// `getAgvDetails` calls and answers with one line: each call's round trip in nanoseconds.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "mavo_interface/rpc.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rpc_peer PORT\n");
    return 2;
  }
  mavo_interface::RpcClient client(0);
  client.setLogHandler([](int, const char*, int, const std::string&) {});
  if (client.connect("127.0.0.1", std::stoi(argv[1])) != 0 || client.login("admin", "admin") != 0) {
    std::fprintf(stderr, "rpc_peer: cannot connect and log in to port %s\n", argv[1]);
    return 1;
  }
  // Generous: a loaded machine makes a call slow, never a failure.
  client.setRequestTimeout(5000);
  std::vector<long long> times;
  for (long calls; std::cin >> calls;) {
    times.clear();
    for (long i = 0; i < calls; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto details = client.getAgvDetails();
      times.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
      if (details.name.empty()) std::fprintf(stderr, "rpc_peer: details without a name\n");
    }
    for (const long long t : times) std::cout << t << ' ';
    std::cout << std::endl;
  }
  return 0;
}
