#pragma once
// What the benchmarks share: a minimal responder (a blocking server that answers every request
// with one canned result), a raw blocking ping-pong client for the same bytes, clocks and the
// process's memory and thread figures.
//
// Every benchmark reports its rows as counters named "<row>.sdk" and "<row>.limit" (the SDK's
// figure and the figure it is held against, measured side by side in the same run);
// tools/bench_table.py turns them into the table.

#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/package_dispatch.h"
#include "mavo_interface/type.h"

namespace mavo_bench {

inline double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A line of /proc/self/status ("VmRSS", "VmHWM", "Threads"), as a number (kB for sizes).
inline long procStatus(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::stol(line.substr(key.size() + 1));
  return -1;
}

inline void row(benchmark::State& state, const std::string& name, double sdk, double limit) {
  state.counters[name + ".sdk"] = sdk;
  state.counters[name + ".limit"] = limit;
}

// Pins the calling thread, and the threads it starts meanwhile, to one processor for a
// round-trip comparison: both sides then pay the same switch to the responder, and neither the
// wake-up of an idle processor (80-100 us on a virtual machine) nor where the scheduler happened
// to put a thread decides which side looks faster.
class OneProcessor {
 public:
  OneProcessor() {
    pinned_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    if (!pinned_) return;
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved_)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  cpu_set_t saved_{};
  bool pinned_ = false;
};

inline bool readAll(int fd, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

inline bool writeAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// One package from a blocking socket into `payload` (reused between calls), in as few reads
// as the bytes allow: a small reply takes one.
inline bool readPackage(int fd, std::string& payload) {
  static thread_local std::vector<unsigned char> buffer(1 << 16);
  std::size_t have = 0;
  std::size_t need = 8;
  for (;;) {
    while (have < need) {
      if (buffer.size() < need) buffer.resize(need);
      const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
      if (got <= 0) return false;
      have += static_cast<std::size_t>(got);
    }
    const std::size_t width = buffer[3] == 0 ? 2 : 4;
    std::size_t n = 0;
    for (std::size_t i = 0; i < width; ++i) n = (n << 8) | buffer[4 + i];
    if (need < 4 + width + n) {
      need = 4 + width + n;
      continue;
    }
    payload.assign(reinterpret_cast<const char*>(buffer.data()) + 4 + width, n);
    return true;
  }
}

inline std::vector<uint8_t> frame(const std::string& payload) {
  std::vector<uint8_t> bytes;
  mavo_interface::encode(1, payload, bytes);
  return bytes;
}

// A 2048 x 2048 grid as a warehouse gives one: free floor, unknown outside, walls (about 2.5
// bytes of JSON per cell).
inline mavo_interface::MapInfo largeMap(int side) {
  mavo_interface::MapInfo m;
  m.header.id = "warehouse";
  m.header.name = "warehouse";
  m.resolution = 0.05;
  m.width = static_cast<std::uint32_t>(side);
  m.height = static_cast<std::uint32_t>(side);
  m.format = mavo_interface::MapFormat::OCCUPANCY_GRID;
  m.data.resize(static_cast<std::size_t>(side) * side);
  for (std::size_t i = 0; i < m.data.size(); ++i) {
    const std::size_t x = i % side, y = i / side;
    m.data[i] = static_cast<std::int8_t>((x * 7 + y * 3) % 97 < 5 ? 100 : (x + y) % 5 < 2 ? -1 : 0);
  }
  return m;
}

constexpr const char* kUdsPath = "/run/telvo/rpc.socket";

// Serves every connection on its own thread: the login message gets the success answer, any
// other request the canned result under the request's own id.
class Responder {
 public:
  Responder(bool uds, std::string result) : uds_(uds), result_(std::move(result)) {
    if (uds_) {
      // The path is shared with other users of this machine: never take it from a live server.
      const int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a = address();
      const bool live = ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(probe);
      if (live) throw std::runtime_error("another server listens on " + std::string(kUdsPath));
      ::unlink(kUdsPath);
      listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("cannot bind " + std::string(kUdsPath));
    } else {
      listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("cannot bind");
      socklen_t n = sizeof a;
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &n);
      port_ = ntohs(a.sin_port);
    }
    ::listen(listen_, 8);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~Responder() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (const int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    acceptor_.join();
    for (auto& t : workers_) t.join();
    for (const int fd : connections_) ::close(fd);
    ::close(listen_);
    if (uds_) ::unlink(kUdsPath);
  }
  int port() const { return port_; }

  // A blocking client connection of the same transport.
  int connectRaw() const {
    int fd;
    if (uds_) {
      fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a = address();
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    } else {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port_));
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    }
    return fd;
  }

 private:
  static sockaddr_un address() {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, kUdsPath, sizeof a.sun_path - 1);
    return a;
  }
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      if (!uds_) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      std::lock_guard<std::mutex> g(mutex_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }
  void serve(int fd) {
    std::string request;
    std::string reply;
    std::vector<uint8_t> bytes;
    while (readPackage(fd, request)) {
      reply.clear();
      if (request.compare(0, 9, "__login__") == 0) {
        reply = "__login__SUCCEED";
      } else {
        const std::size_t open = request.find("\"id\":\"");
        const std::size_t close = request.find('"', open + 6);
        reply = "{\"id\":\"" + request.substr(open + 6, close - open - 6) + "\",\"jsonrpc\":\"2.0\",\"result\":";
        reply += result_;
        reply += '}';
      }
      bytes.clear();
      mavo_interface::encode(1, reply, bytes);
      if (!writeAll(fd, bytes.data(), bytes.size())) return;
    }
  }

  bool uds_;
  std::string result_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
};

}  // namespace mavo_bench
