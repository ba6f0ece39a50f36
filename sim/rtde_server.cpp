/*
 * Serves the real-time channel over TCP and/or a Unix socket. An accept thread starts one thread
 * per connection. That thread sends the connect information, reads framed payloads as CBOR or JSON
 * text, records them, and acts on them. Registrations on channel 100 set up output topics, which
 * it samples periodically through the vehicle methods and sends as framed CBOR, or input topics
 * whose values it passes on to the vehicle. stop() writes one byte to a wake pipe that every poll
 * watches, then joins the acceptor and every connection. The records are shared under
 * records_mutex, the connection list under connections_mutex, and start/stop are serialised by
 * `lifecycle`.
 */
#include "rtde_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "frame_reader.h"
#include "mavo_sim.h"

namespace mavo_sim {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Array messages whose first element is this number carry a registration recipe; any other channel
// number is treated as input.
constexpr int kRegistrationChannel = 100;
// Samples and registrations are small; a package announcing more is not from a client of ours.
constexpr std::uint32_t kMaxPayload = 1 << 20;
// sizeof counts the terminating zero, so the ping on the wire is the eight characters followed by
// a zero byte.
constexpr char kPing[] = "__ping__";  // with its zero byte: 9 bytes
constexpr std::size_t kPingSize = sizeof kPing;
// The longest a connection thread sleeps without looking at its switches.
constexpr auto kIdleWait = std::chrono::milliseconds(20);
// The pause between the pieces of a segmented connect information.
constexpr auto kSegmentPause = std::chrono::milliseconds(20);
// A topic that fell this many periods behind (a stalled client) starts again from now rather
// than bursting out everything it missed.
constexpr int kMaxBacklog = 5;

// Reads errno when called, so it must be called right after the failing system call.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// For example, "getRunningInfo" becomes "MavoInterface.getRunningInfo".
std::string vehicleMethod(const char* op) { return std::string("MavoInterface.") + op; }

}  // namespace

// A function-local static: built once on first use and then shared by every connection.
const Json& RtdeServer::connectInfo() {
  // The integers name each value's kind for the client's information; the client only checks
  // that a name is present.
  static const Json info = {
      {"protocol", "rtde"},
      {"version", 1},
      {"output",
       {{"running_info", 10},
        {"agv_details", 10},
        {"nav_info", 10},
        {"pose", 11},
        {"laser_points", 12},
        {"battery_voltage", 1},
        {"speed", 2},
        {"error_codes", 13},
        {"error_message", 3},
        {"sample_index", 0}}},
      {"input", {{"speed_command", 2}, {"digital_output", 0}, {"note", 3}}},
  };
  return info;
}

struct RtdeServer::Impl {
  class Connection;

  Impl(RtdeServerOptions o, Invoke i) : options(std::move(o)), invoke(std::move(i)) {}

  void acceptLoop();
  void reap(bool all);

  const RtdeServerOptions options;
  const Invoke invoke;
  // Connection threads read each switch when they use it, so a change reaches connections that are
  // already open.
  RtdeFaults faults;

  // Guards the four record vectors, which connection threads append to and the getters copy.
  mutable std::mutex records_mutex;
  std::vector<Json> registrations;
  std::vector<Json> inputs;
  std::vector<std::string> payloads;
  std::vector<Clock::time_point> pings;

  std::atomic<int> accepted{0};
  std::atomic<int> open{0};
  std::atomic<std::int64_t> samples_sent{0};
  std::atomic<int> port{0};

  std::mutex lifecycle;
  bool started = false;
  int tcp_fd = -1;
  int uds_fd = -1;
  int wake[2] = {-1, -1};  // written once by stop(); stays readable, so every poll wakes
  std::thread acceptor;
  std::mutex connections_mutex;
  // shared_ptr lets reap move finished entries out under the lock and join them after releasing
  // it.
  std::list<std::shared_ptr<Connection>> connections;
};

class RtdeServer::Impl::Connection {
 public:
  // Takes ownership of `fd`; the destructor closes it only if run() never got to close it.
  Connection(Impl& server, int fd) : server_(server), fd_(fd) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  void start() {
    // The thread uses `this`, so the Connection must outlive it; reap joins it before dropping its
    // last shared_ptr.
    thread_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "mavo_sim_rtde");
      run();
      // Set only after run() returns, so a reap that sees it can join without waiting.
      finished_ = true;
    });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool finished() const { return finished_; }

  // Queued by any thread, written by the connection's thread.
  void inject(std::string payload) {
    // Locked because sendToAll queues payloads from other threads while the connection's thread
    // drains the queue.
    std::lock_guard<std::mutex> lock(inject_mutex_);
    injected_.push_back(std::move(payload));
  }

 private:
  // One output topic: its value names in sending order, the sending period, the next due time, and
  // the number of samples built so far (reported as sample_index).
  struct Topic {
    std::vector<std::string> names;
    Clock::duration period;
    Clock::time_point due;
    std::int64_t index = 0;
  };

  void run() {
    ++server_.open;
    sendConnectInfo();
    std::vector<char> buffer(64 * 1024);
    while (alive_) {
      // This fault ends the connection only once at least one output topic is registered.
      if (server_.faults.close_mid_stream.load() && !topics_.empty()) break;
      struct pollfd fds[2] = {{server_.wake[0], POLLIN, 0}, {fd_, POLLIN, 0}};
      // With stop_reading set, only the wake pipe is polled, so the client's data piles up unread
      // in the socket.
      const bool reading = !server_.faults.stop_reading.load();
      const timespec wait = waitTime();
      // ppoll takes a timespec, so waits shorter than a millisecond are kept.
      const int n = ::ppoll(fds, reading ? 2 : 1, &wait, nullptr);
      if (n < 0 && errno != EINTR) break;
      if (fds[0].revents) break;  // stop()
      if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        // Zero means the peer closed; a negative value is an error. Either one ends the
        // connection.
        if (got <= 0) break;
        // Pings are looked for in the raw bytes before the frame reader sees them.
        countPings(buffer.data(), static_cast<std::size_t>(got));
        std::vector<std::string> received;
        // A false return from the frame reader ends the connection.
        if (!reader_.feed(buffer.data(), static_cast<std::size_t>(got), received)) break;
        for (const auto& payload : received) handle(payload);
      }
      // Each round sends the queued injections first, then any samples that are due.
      sendInjected();
      try {
        stream();
      } catch (const std::exception& e) {
        // A vehicle read that fails costs this round's samples, not the connection.
        std::fprintf(stderr, "mavo_sim rtde: %s\n", e.what());
      } catch (const RpcError& e) {
        std::fprintf(stderr, "mavo_sim rtde: %s\n", e.message.c_str());
      }
    }
    // Closed, not only shut down: with unread input the client then sees a reset, as it would
    // from a controller that went away mid-stream.
    ::close(fd_);
    // Marks the descriptor closed so that the destructor does not close it a second time.
    fd_ = -1;
    --server_.open;
  }

  // Until the earliest sample is due, at most the idle wait; to the microsecond, so that a
  // 1 kHz topic neither spins nor slips.
  timespec waitTime() const {
    auto wait = std::chrono::duration_cast<Clock::duration>(kIdleWait);
    if (!server_.faults.silence.load()) {
      const auto now = Clock::now();
      for (const auto& [channel, topic] : topics_) wait = std::min(wait, topic.due - now);
    }
    // An overdue topic gives a negative wait, which is clamped to zero so that ppoll returns at
    // once. A topic due in 300 µs gives {0, 300000}.
    const auto ns = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  }

  // Writes everything or gives up (stop(), a dead peer). Waits for room without blocking stop().
  bool writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // MSG_NOSIGNAL turns a dead peer into EPIPE instead of SIGPIPE. MSG_DONTWAIT sends a full
      // buffer to the poll below, which also watches the wake pipe.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // On a real error, alive_ is cleared so that run() and stream() stop, and false is returned.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return alive_ = false;
      struct pollfd fds[2] = {{server_.wake[0], POLLIN, 0}, {fd_, POLLOUT, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return alive_ = false;
      if (fds[0].revents) return alive_ = false;
    }
    return true;
  }

  void sendConnectInfo() {
    // The blank line ends the connect information; the whole text, trailer included, is then cut
    // into segments.
    std::string text = connectInfo().dump() + "\n\n";
    if (server_.faults.connect_info_trailing.load()) text += "trailing";
    const int segments = std::max(1, server_.faults.connect_info_segments.load());
    // Ceiling division: 101 bytes in 3 segments gives steps of 34, so the pieces are 34, 34 and 33
    // bytes.
    const std::size_t step = (text.size() + segments - 1) / segments;
    for (std::size_t at = 0; at < text.size() && alive_; at += step) {
      if (at > 0) std::this_thread::sleep_for(kSegmentPause);  // separate segments on the wire
      writeAll(text.substr(at, step));
    }
  }

  void countPings(const char* data, std::size_t size) {
    // Pings are unframed and may straddle reads: the tail of the last read is looked at again,
    // but never a ping already counted.
    const std::string window = ping_tail_ + std::string(data, size);
    const std::string ping(kPing, kPingSize);
    std::size_t found = 0;
    // By default the last 8 bytes are kept, enough to hold a ping that lacks only its final byte.
    std::size_t keep_from = window.size() > kPingSize - 1 ? window.size() - (kPingSize - 1) : 0;
    // Each search resumes after a ping just found, so overlapping matches are never counted.
    for (std::size_t at = window.find(ping); at != std::string::npos; at = window.find(ping, at + kPingSize)) {
      ++found;
      // The kept tail starts after the last ping found, so that ping is not counted again on the
      // next read.
      keep_from = std::max(keep_from, at + kPingSize);
    }
    ping_tail_ = window.substr(std::min(keep_from, window.size()));
    if (!found) return;
    std::lock_guard<std::mutex> lock(server_.records_mutex);
    for (std::size_t i = 0; i < found; ++i) server_.pings.push_back(Clock::now());
  }

  void handle(const std::string& payload) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(payload.data());
    // Decoded as strict CBOR without exceptions; on failure it is parsed as JSON text. If both
    // fail, the message stays discarded and is recorded as an input.
    Json message = Json::from_cbor(bytes, bytes + payload.size(), true, false);
    if (message.is_discarded()) message = Json::parse(payload, nullptr, false);
    {
      std::lock_guard<std::mutex> lock(server_.records_mutex);
      server_.payloads.push_back(payload);
      // A registration is recorded as its recipe (element 1). Everything else, including payloads
      // that could not be parsed, is recorded whole as an input.
      if (message.is_array() && !message.empty() && message[0] == kRegistrationChannel && message.size() > 1) {
        server_.registrations.push_back(message[1]);
      } else {
        server_.inputs.push_back(message);
      }
    }
    // Only arrays whose first element is an integer channel are acted on; everything else is only
    // recorded.
    if (!message.is_array() || message.empty() || !message[0].is_number_integer()) return;
    const int channel = message[0].get<int>();
    try {
      if (channel == kRegistrationChannel) {
        if (message.size() > 1) registration(message[1]);
      } else {
        input(channel, message);
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavo_sim rtde: %s\n", e.what());
    } catch (const RpcError& e) {
      std::fprintf(stderr, "mavo_sim rtde: %s\n", e.message.c_str());
    }
  }

  void registration(const Json& recipe) {
    // at() throws for a missing key and get() throws for a wrong type; handle catches both.
    const bool to_server = recipe.at("to_server").get<bool>();
    const int channel = recipe.at("chanel").get<int>();
    const double frequency = recipe.at("frequency").get<double>();
    const auto names = recipe.at("segments").get<std::vector<std::string>>();
    // An empty name list, or a frequency that is zero, negative, NaN or infinite, removes the
    // channel instead of setting it. The negated comparison is what catches NaN.
    const bool removal = names.empty() || !(frequency > 0) || !std::isfinite(frequency);
    // A to_server topic carries values from the client, so only its names are kept.
    if (to_server) {
      if (removal) {
        input_topics_.erase(channel);
      } else {
        input_topics_[channel] = names;
      }
      return;
    }
    if (removal) {
      topics_.erase(channel);
      return;
    }
    // At most 10 kHz: a registration must not turn the thread into a busy loop.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::min(frequency, 10000.0)));
    // Registering a channel again replaces its topic and restarts sample_index at 0. At 50 Hz the
    // period is 20 ms, and the first sample is due one period from now.
    topics_[channel] = Topic{names, period, Clock::now() + period, 0};
  }

  void input(int channel, const Json& message) {
    const auto it = input_topics_.find(channel);
    if (it == input_topics_.end()) return;
    const auto& names = it->second;
    // Values pair with names by position after the channel element; surplus values are ignored.
    for (std::size_t i = 0; i < names.size() && i + 1 < message.size(); ++i) {
      const Json& value = message[i + 1];
      // Of the input names, only speed_command acts: its two numbers become v and w of
      // setControlSpeed.
      if (names[i] == "speed_command" && value.is_array() && value.size() == 2) {
        server_.invoke(vehicleMethod("setControlSpeed"),
                       {{"speed", {{"v", value[0].get<double>()}, {"w", value[1].get<double>()}}}});
      }
    }
  }

  void sendInjected() {
    std::vector<std::string> pending;
    {
      std::lock_guard<std::mutex> lock(inject_mutex_);
      // Swapping out the queue means no lock is held while writing to the socket.
      pending.swap(injected_);
    }
    // Framed with the two-byte length type, like samples.
    for (const auto& payload : pending) writeAll(frame(payload, 0));
  }

  void stream() {
    if (server_.faults.silence.load()) return;
    const auto now = Clock::now();
    // The map is shared by all topics in one round, so two topics that need getRunningInfo call it
    // only once.
    std::map<std::string, Json> reads;  // one vehicle read per operation and round
    for (auto& [channel, topic] : topics_) {
      if (topic.due > now || !alive_) continue;
      // Advancing from the old due time, rather than from now, keeps the rate steady despite late
      // wake-ups.
      topic.due += topic.period;
      // For example, with a 10 ms period a topic due 100 ms ago moves to 90 ms ago. That is still
      // more than 5 periods behind, so it restarts at now + 10 ms.
      if (topic.due + kMaxBacklog * topic.period < now) topic.due = now + topic.period;
      Json sample = Json::array({channel});
      for (const auto& name : topic.names) sample.push_back(value(name, topic, reads));
      // The index grows with every sample built, whether or not the write succeeds; samples_sent
      // counts only completed writes.
      ++topic.index;
      if (writeAll(frame(encode(sample), 0))) ++server_.samples_sent;
    }
  }

  std::string encode(const Json& sample) const {
    // The checks run in order: garbage_payloads wins over non_array, which wins over json_text.
    if (server_.faults.garbage_payloads.load()) return "\xff\x01 not a message {";
    if (server_.faults.non_array.load()) {
      const auto bytes = Json::to_cbor(Json{{"chanel", sample[0]}});
      return std::string(bytes.begin(), bytes.end());
    }
    if (server_.faults.json_text.load()) return sample.dump();
    const auto bytes = Json::to_cbor(sample);
    return std::string(bytes.begin(), bytes.end());
  }

  Json read(const char* op, std::map<std::string, Json>& reads) {
    auto it = reads.find(op);
    // Only the first use of an operation in a round calls the vehicle; later names reuse its
    // result.
    if (it == reads.end()) it = reads.emplace(op, server_.invoke(vehicleMethod(op), Json::object())).first;
    return it->second;
  }

  Json value(const std::string& name, const Topic& topic, std::map<std::string, Json>& reads) {
    if (name == "running_info") return read("getRunningInfo", reads);
    if (name == "agv_details") return read("getAgvDetails", reads);
    if (name == "nav_info") return read("getNavInfo", reads);
    if (name == "pose") return read("getAgvCurrentPose", reads);
    if (name == "laser_points") return read("getLaserPointCloud", reads);
    if (name == "error_codes") return read("getCurrentErrorCodes", reads);
    // battery_voltage and speed are fields taken from the same getRunningInfo read.
    if (name == "battery_voltage") return read("getRunningInfo", reads).at("battery_voltage");
    if (name == "speed") {
      const Json speed = read("getRunningInfo", reads).at("current_speed");
      return Json::array({speed.at("v"), speed.at("w")});
    }
    if (name == "error_message") {
      std::string text;
      // Each error becomes "id name", and the entries are joined with "; ".
      for (const auto& error : read("getCurrentErrorCodes", reads)) {
        if (!text.empty()) text += "; ";
        text += error.value("id", std::string()) + " " + error.value("name", std::string());
      }
      return text;
    }
    if (name == "sample_index") return topic.index;
    // An unknown name yields null, so the values after it keep their positions.
    return nullptr;
  }

  Impl& server_;
  int fd_;  // -1 once closed; the connection's thread alone uses it
  std::thread thread_;
  std::atomic<bool> finished_{false};
  // Cleared by writeAll on failure; run() and stream() check it.
  bool alive_ = true;
  FrameReader reader_{kMaxPayload};
  // The bytes of the last read kept back so that a ping split across reads is still found.
  std::string ping_tail_;
  std::map<int, Topic> topics_;
  std::map<int, std::vector<std::string>> input_topics_;
  std::mutex inject_mutex_;
  std::vector<std::string> injected_;
};

namespace {

// Returns a listening socket. With port 0 the kernel picks a port, which is read back with
// getsockname into bound_port.
int listenTcp(const std::string& host, int port, int& bound_port) {
  // The address text decides the family, as it does for the RPC listener.
  sockaddr_storage address{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
  } else {
    throw std::runtime_error("not an IPv4 or IPv6 address: " + host);
  }
  const int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errnoText("socket"));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Whether bind or listen failed, the errno text is labelled "bind".
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    const std::string cause = errnoText("bind");
    ::close(fd);
    throw std::runtime_error(cause);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = ntohs(address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  return fd;
}

int listenUds(const std::string& path) {
  sockaddr_un address{};
  // sun_path needs room for the terminating zero as well.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
  const auto slash = path.find_last_of('/');
  // Only the last directory level is created. A mkdir failure is ignored and left for bind to
  // report.
  if (slash != std::string::npos && slash > 0) ::mkdir(path.substr(0, slash).c_str(), 0755);
  // Only a socket left by a sim that did not stop cleanly is removed, never another file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errnoText("socket"));
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    const std::string cause = errnoText("bind");
    ::close(fd);
    throw std::runtime_error(cause);
  }
  return fd;
}

}  // namespace

// A listener that is not open is -1, and poll skips negative descriptors, so TCP or the Unix
// socket may be absent.
void RtdeServer::Impl::acceptLoop() {
  pthread_setname_np(pthread_self(), "mavo_sim_rtdeA");
  for (;;) {
    struct pollfd fds[3] = {{wake[0], POLLIN, 0}, {tcp_fd, POLLIN, 0}, {uds_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    for (int i = 1; i < 3; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // A failed accept is skipped and the loop polls again.
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (i == 1) {
        // Samples are small and frequent: never let Nagle hold one back. Also makes a
        // segmented connect information reach the client as separate segments.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
      ++accepted;
      auto connection = std::make_shared<Connection>(*this, fd);
      {
        std::lock_guard<std::mutex> lock(connections_mutex);
        connections.push_back(connection);
      }
      // The thread starts only after the connection is in the list, so stop's reap always finds
      // and joins it.
      connection->start();
      // Finished connections are joined only here, after an accept, and by stop().
      reap(false);
    }
  }
}

// Joins connection threads that ended (all of them when stopping).
void RtdeServer::Impl::reap(bool all) {
  // Joins happen after the lock is released, so sendToAll is never held up by a join.
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(connections_mutex);
    for (auto it = connections.begin(); it != connections.end();) {
      // With `all`, running connections are joined too: the wake byte already written by stop()
      // makes them leave their loops.
      if (all || (*it)->finished()) {
        done.push_back(*it);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& c : done) c->join();
}

RtdeServer::RtdeServer(RtdeServerOptions options, Invoke invoke)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(invoke))) {}

// Stopping joins every thread before Impl and its connections are freed.
RtdeServer::~RtdeServer() { stop(); }

void RtdeServer::start() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> guard(s.lifecycle);
  // A second start while running does nothing.
  if (s.started) return;
  // The wake pipe is created before the listeners, and every poll watches its read end.
  if (::pipe2(s.wake, O_CLOEXEC) != 0) throw std::runtime_error(errnoText("mavo_sim rtde pipe"));
  try {
    int bound = 0;
    if (s.options.tcp) s.tcp_fd = listenTcp(s.options.host, s.options.port, bound);
    // port stays 0 when TCP is off.
    s.port = bound;
    if (s.options.uds) s.uds_fd = listenUds(s.options.uds_path);
  } catch (const std::exception& e) {
    // On failure, everything opened so far is closed and reset to -1, so start can be called
    // again.
    for (int* fd : {&s.tcp_fd, &s.uds_fd, &s.wake[0], &s.wake[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
    s.port = 0;
    throw std::runtime_error(std::string("mavo_sim cannot listen for the real-time channel: ") + e.what());
  }
  s.started = true;
  // The acceptor holds a reference to Impl; stop joins it before Impl can go away.
  s.acceptor = std::thread([&s] { s.acceptLoop(); });
}

void RtdeServer::stop() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> guard(s.lifecycle);
  if (!s.started) return;
  // The byte is never read, so the read end stays readable and every poll in progress or to come
  // wakes up.
  const char byte = 0;
  (void)!::write(s.wake[1], &byte, 1);
  // The acceptor is joined first, so no new connection can enter the list after reap(true).
  s.acceptor.join();
  s.reap(true);
  for (int* fd : {&s.tcp_fd, &s.uds_fd, &s.wake[0], &s.wake[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Removes the socket file that listenUds bound.
  if (s.options.uds) ::unlink(s.options.uds_path.c_str());
  // Cleared so that a later start can begin again with a new pipe and new listeners.
  s.started = false;
}

int RtdeServer::port() const { return impl_->port.load(); }
RtdeFaults& RtdeServer::faults() { return impl_->faults; }

// Each getter returns a copy taken under the lock, so the caller's vector does not change while
// connections keep recording.
std::vector<nlohmann::json> RtdeServer::registrations() const {
  std::lock_guard<std::mutex> lock(impl_->records_mutex);
  return impl_->registrations;
}
std::vector<nlohmann::json> RtdeServer::inputs() const {
  std::lock_guard<std::mutex> lock(impl_->records_mutex);
  return impl_->inputs;
}
std::vector<std::string> RtdeServer::payloads() const {
  std::lock_guard<std::mutex> lock(impl_->records_mutex);
  return impl_->payloads;
}
std::vector<std::chrono::steady_clock::time_point> RtdeServer::pings() const {
  std::lock_guard<std::mutex> lock(impl_->records_mutex);
  return impl_->pings;
}
void RtdeServer::clearRecords() {
  std::lock_guard<std::mutex> lock(impl_->records_mutex);
  impl_->registrations.clear();
  impl_->inputs.clear();
  impl_->payloads.clear();
  impl_->pings.clear();
}

// The payload is queued on every connection open now, and each one sends it in its next round, at
// most one idle wait (20 ms) later.
void RtdeServer::sendToAll(const std::string& payload) {
  std::lock_guard<std::mutex> lock(impl_->connections_mutex);
  for (const auto& c : impl_->connections) c->inject(payload);
}

int RtdeServer::connectionsAccepted() const { return impl_->accepted.load(); }
std::int64_t RtdeServer::samplesSent() const { return impl_->samples_sent.load(); }
int RtdeServer::connectionsOpen() const { return impl_->open.load(); }

}  // namespace mavo_sim
