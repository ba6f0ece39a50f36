#pragma once
// Waiting on a condition with a deadline, for the tests and the benchmarks alike (neither may
// sleep to let things happen).

#include <chrono>
#include <functional>
#include <thread>

namespace mavo_sim {

// Looks at `condition` until it holds or `timeout` has passed, and returns its last value. For
// state another thread changes without telling anyone (the sim's counters and records); the
// generous default keeps a loaded two-core machine from failing a test that is only slow.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace mavo_sim
