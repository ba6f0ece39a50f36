#pragma once
// Collects the records a client logs, from any thread, for tests that check log texts.

#include <mutex>
#include <string>
#include <vector>

#include "mavo_interface/log.h"

namespace mavo_test {

class LogCapture {
 public:
  struct Record {
    int level;
    std::string file;
    int line;
    std::string message;
  };

  mavo_interface::LogHandler handler() {
    return [this](int level, const char* file, int line, const std::string& message) {
      std::lock_guard<std::mutex> guard(mutex_);
      records_.push_back({level, file, line, message});
    };
  }
  std::vector<Record> records() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return records_;
  }
  // Messages at `level` (all levels when negative), in order.
  std::vector<std::string> messages(int level = -1) const {
    std::vector<std::string> out;
    for (const auto& r : records())
      if (level < 0 || r.level == level) out.push_back(r.message);
    return out;
  }
  // Whether a record at `level` starts with `prefix`.
  bool has(int level, const std::string& prefix) const {
    for (const auto& m : messages(level))
      if (m.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace mavo_test
