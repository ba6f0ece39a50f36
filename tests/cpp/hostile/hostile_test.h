#pragma once
// What every test against the hostile controller shares: a watchdog that turns a hang into a
// failed test naming its case, and the log and time checks.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "hostile_controller.h"
#include "log_capture.h"
#include "wait_until.h"

namespace mavo_test {

// A client that hangs on a hostile peer would hold the whole suite; past `limit` the program
// aborts with the case's name, and the test runner reports that case as failed.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = info ? std::string(info->test_suite_name()) + "." + info->name() : "a test";
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_changed_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s still running after %lld s: it hangs\n", name_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

class HostileTest : public ::testing::Test {
 protected:
  // Longer than every bound a test asserts, so that a slow but bounded case fails on its
  // assertion, not here.
  Watchdog watchdog_{std::chrono::seconds(90)};
};

template <class Param>
class HostileTestWithParam : public HostileTest, public ::testing::WithParamInterface<Param> {};

// Whether a record at `level` starts with `prefix` and holds every one of `parts`.
inline bool logged(const LogCapture& log, int level, const std::string& prefix,
                   std::initializer_list<std::string> parts) {
  for (const auto& m : log.messages(level)) {
    if (m.compare(0, prefix.size(), prefix) != 0) continue;
    bool all = true;
    for (const auto& p : parts) all = all && m.find(p) != std::string::npos;
    if (all) return true;
  }
  return false;
}

// Runs `call` and returns how long it took.
template <class F>
std::chrono::steady_clock::duration timed(F&& call) {
  const auto started = std::chrono::steady_clock::now();
  call();
  return std::chrono::steady_clock::now() - started;
}

// Watches one sender's sends to a peer that stopped reading: whether one gave up (-1) or one has
// been waiting on the peer for a while. Safe to ask from any thread.
class SendWatch {
 public:
  template <class Send>
  int run(Send&& send) {
    since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    const int code = send();
    since_ = 0;
    if (code != 0) refused_ = true;
    return code;
  }
  bool refused() const { return refused_.load(); }
  bool refusedOrWaiting(std::chrono::milliseconds patience) const {
    const auto since = since_.load();
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return refused() || (since != 0 && now - since > std::chrono::steady_clock::duration(patience).count());
  }

 private:
  std::atomic<std::chrono::steady_clock::rep> since_{0};  // 0: no send under way
  std::atomic<bool> refused_{false};
};

// Case names for the parameterised tables: the `name` member of each row.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace mavo_test
