// The script channel against a controller that misbehaves at the socket level, over TCP and the
// Unix socket: one that stops reading the scripts sent to it, one that sends a batch without
// end, one that never accepts. Whatever the controller does, every call returns within its
// bound and the connection stays usable or is dropped with event 1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mavo_interface/script.h"
#include "transports.h"
#include "wait_until.h"

namespace mavo_interface {
namespace {

using Clock = std::chrono::steady_clock;
using mavo_sim::waitUntil;
using mavo_test::LogCapture;
using std::chrono::seconds;

constexpr const char* kSocketPath = "/run/telvo/script.socket";

// The controller's end in plain sockets: it listens on a free TCP port or at the controller's
// Unix socket path, and does nothing but what the test asks.
class RawPeer {
 public:
  RawPeer(int mode, int backlog) : uds_(mode == 1) {
    if (uds_) {
      ::mkdir("/run/telvo", 0755);
      ::unlink(kSocketPath);
      listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un where{};
      where.sun_family = AF_UNIX;
      std::strncpy(where.sun_path, kSocketPath, sizeof where.sun_path - 1);
      bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    } else {
      listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof where;
      bound_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&where), size) == 0 &&
               ::getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) == 0;
      port_ = ntohs(where.sin_port);
    }
    bound_ = bound_ && ::listen(listener_, backlog) == 0;
  }
  ~RawPeer() {
    closeAll();
    if (uds_) ::unlink(kSocketPath);
  }
  bool bound() const { return bound_; }
  int port() const { return port_; }

  // The next connection, waiting up to 10 s; -1 when none came.
  int accept() {
    pollfd entry{listener_, POLLIN, 0};
    if (::poll(&entry, 1, 10000) != 1) return -1;
    const int fd = ::accept(listener_, nullptr, nullptr);
    std::lock_guard<std::mutex> guard(mutex_);
    if (fd >= 0) connections_.push_back(fd);
    return fd;
  }
  // Writes all of `bytes` to a connection; false when the connection failed first.
  static bool write(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Closes the listener and every connection, which ends any wait of the client on them.
  void closeAll() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const int fd : connections_) ::close(fd);
    connections_.clear();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

 private:
  const bool uds_;
  int listener_ = -1;
  bool bound_ = false;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<int> connections_;
};

// Runs `call` on a thread of its own and tells whether it returned within `limit`. When it did
// not (it waits on the peer for ever), `release` ends the wait, so that a failing test still
// ends.
bool returnsWithin(Clock::duration limit, const std::function<void()>& call, const std::function<void()>& release) {
  std::promise<void> done;
  auto returned = done.get_future();
  std::thread thread([&] {
    call();
    done.set_value();
  });
  const bool in_time = returned.wait_for(limit) == std::future_status::ready;
  if (!in_time) release();
  thread.join();
  return in_time;
}

template <class Transport>
class ScriptStalledPeer : public ::testing::Test {
 protected:
  // A client connected and polling, and the peer's end of its connection.
  void open(RawPeer& peer, ScriptClient& client, int& connection) {
    ASSERT_TRUE(peer.bound());
    client.setLogHandler(log_.handler());
    client.setEventHandler([this](int) { ++events_; });
    ASSERT_EQ(client.connect("127.0.0.1", peer.port()), 0);
    connection = peer.accept();
    ASSERT_GE(connection, 0);
    ASSERT_EQ(client.login("", ""), 0);
  }

  LogCapture log_;  // outlives the clients, which log until they are gone
  std::atomic<int> events_{0};
};

TYPED_TEST_SUITE_P(ScriptStalledPeer);

// The controller stops reading: scripts fill the socket's buffers until a send can go no
// further. That send ends by the send time-out, or at once by disconnect() or destruction from
// another thread; meanwhile the probe answers at once.
TYPED_TEST_P(ScriptStalledPeer, SendToAPeerThatStopsReadingIsBounded) {
  struct Row {
    const char* what;
    bool disconnect;  // disconnect() ends the blocked send
    bool destroy;     // destroying the client ends it
  };
  const std::vector<Row> rows = {
      {"the send's own time-out", false, false},
      {"disconnect() from another thread", true, false},
      {"destruction from another thread", false, true},
  };
  std::string script;
  while (script.size() < 60000) script += "x = 1\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    this->log_.clear();
    this->events_ = 0;
    RawPeer peer(TypeParam::kMode, 8);
    auto client = std::make_unique<ScriptClient>(TypeParam::kMode);
    ScriptClient* const sending = client.get();  // the sender's, also while `client` is reset
    int connection = -1;
    ASSERT_NO_FATAL_FAILURE(this->open(peer, *client, connection));

    // The sender goes on until a send fails; the peer never reads, so one send ends up
    // waiting for buffer space that never comes.
    std::mutex mutex;
    bool in_send = false;
    Clock::time_point send_began;
    std::atomic<int> last{0};
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 0; i < 10000; ++i) {
        {
          std::lock_guard<std::mutex> guard(mutex);
          in_send = true;
          send_began = Clock::now();
        }
        last = sending->sendString(script);
        {
          std::lock_guard<std::mutex> guard(mutex);
          in_send = false;
        }
        if (last != 0) break;
      }
      done = true;
    });
    // Blocked: one send has been waiting for a second. Building and framing a script takes
    // microseconds; only the wait for the peer lasts that long.
    const bool blocked = waitUntil(
        [&] {
          std::lock_guard<std::mutex> guard(mutex);
          return done || (in_send && Clock::now() - send_began > seconds(1));
        },
        seconds(60));
    EXPECT_TRUE(blocked && !done) << "no send waited for the peer";

    // The probe is not held up by the send.
    bool alive = false;
    EXPECT_TRUE(returnsWithin(seconds(5), [&] { alive = client->hasConnected(); }, [&] { peer.closeAll(); }));
    EXPECT_TRUE(alive);

    if (row.disconnect) {
      int result = -2;
      EXPECT_TRUE(returnsWithin(seconds(5), [&] { result = client->disconnect(); }, [&] { peer.closeAll(); }));
      EXPECT_EQ(result, 0);
    }
    if (row.destroy) {
      // The client is gone only once the send has left it.
      EXPECT_TRUE(returnsWithin(seconds(5), [&] { client.reset(); }, [&] { peer.closeAll(); }));
    }
    // Disconnect and destruction end the send at once; otherwise its time-out does.
    const bool ended = waitUntil([&] { return done.load(); }, row.disconnect || row.destroy ? seconds(5) : seconds(30));
    EXPECT_TRUE(ended) << "the send still waits for the peer";
    if (!ended) peer.closeAll();
    sender.join();
    EXPECT_EQ(last.load(), -1);
    EXPECT_EQ(this->events_.load(), row.disconnect || row.destroy ? 1 : 0);
    if (!client) continue;
    if (!row.disconnect) {
      EXPECT_TRUE(this->log_.has(Error, TypeParam::kMode == 0 ? "SCRIPT Tcp client write FAILED: Connection timed out"
                                                              : "SCRIPT Uds client write FAILED: Connection timed out"));
      EXPECT_FALSE(client->hasConnected());
    }
    EXPECT_EQ(client->sendString("y = 2"), -1);
    // Usable again: a new connection carries scripts.
    RawPeer next(TypeParam::kMode, 8);
    int fresh = -1;
    ASSERT_NO_FATAL_FAILURE(this->open(next, *client, fresh));
    EXPECT_EQ(client->sendString("y = 2"), 0);
  }
}

// The controller sends more than one batch may hold: the batch is dropped undecoded and the
// connection with it. A batch of exactly the bound is still delivered.
TYPED_TEST_P(ScriptStalledPeer, BatchBeyondTheBoundDropsTheConnection) {
  const std::size_t bound = 1u << 20;
  const std::string message = R"({"event":"updateVariable","name":"a","type":"number","value":1})";
  const auto batchOf = [&](std::size_t size) { return message + std::string(size - message.size() - 4, ' ') + "\r\n\r\n"; };
  struct Row {
    const char* what;
    std::string bytes;
    bool dropped;
  };
  const std::vector<Row> rows = {
      {"a batch of exactly the bound", batchOf(bound), false},
      {"a batch one byte beyond it", batchOf(bound + 1), true},
      {"a batch that never ends", std::string(4 * bound, 'x'), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    this->log_.clear();
    this->events_ = 0;
    RawPeer peer(TypeParam::kMode, 8);
    std::atomic<int> updates{0};
    ScriptClient client(TypeParam::kMode);
    EXPECT_EQ(client.setMaxPackageSize(bound), 0);
    EXPECT_EQ(client.setMaxPackageSize(0), -1);  // refused: the bound stays
    client.subscribeVariableUpdate([&](const std::string&, const std::string&) { ++updates; });
    int connection = -1;
    ASSERT_NO_FATAL_FAILURE(this->open(peer, client, connection));
    // The write ends once the client has read it all or dropped the connection.
    std::thread writer([&] { RawPeer::write(connection, row.bytes); });
    if (row.dropped) {
      EXPECT_TRUE(waitUntil([&] { return this->events_ == 1; }));
      EXPECT_TRUE(this->log_.has(Error, std::string(TypeParam::kMode == 0 ? "Script Tcp" : "Script Uds") +
                                            " client recv package failed: batch larger than " +
                                            std::to_string(bound) + " bytes"));
      EXPECT_FALSE(client.hasConnected());
    } else {
      EXPECT_TRUE(waitUntil([&] { return updates == 1; }));
      EXPECT_TRUE(client.hasConnected());
    }
    writer.join();  // the client took it all, or dropped the connection
    EXPECT_EQ(updates.load(), row.dropped ? 0 : 1);
  }
}

// A reconnect and login while the receive thread still serves the old connection (here: it is
// in a callback): the login is acknowledged and the new connection is polled.
TYPED_TEST_P(ScriptStalledPeer, LoginWhileTheOldConnectionIsStillServed) {
  const auto batch = [](const std::string& name) {
    return R"({"event":"updateVariable","name":")" + name + R"(","type":"number","value":1})" + "\r\n\r\n";
  };
  std::promise<void> gate;
  const std::shared_future<void> open_gate = gate.get_future().share();
  std::atomic<bool> in_callback{false};
  std::atomic<int> updates{0};
  RawPeer first(TypeParam::kMode, 8);
  ScriptClient client(TypeParam::kMode);
  client.subscribeVariableUpdate([&](const std::string& name, const std::string&) {
    ++updates;
    if (name != "a") return;
    in_callback = true;
    open_gate.wait();
  });
  int connection = -1;
  ASSERT_NO_FATAL_FAILURE(this->open(first, client, connection));
  ASSERT_TRUE(RawPeer::write(connection, batch("a")));
  ASSERT_TRUE(waitUntil([&] { return in_callback.load(); }));
  // From here on the gate opens whatever fails: the receive thread waits for it.
  EXPECT_EQ(client.disconnect(), 0);
  RawPeer second(TypeParam::kMode, 8);
  EXPECT_EQ(client.connect("127.0.0.1", second.port()), 0);
  const int next = second.accept();
  int login = -2;
  std::thread logging_in([&] { login = client.login("", ""); });
  EXPECT_TRUE(waitUntil([&] { return client.hasLogined(); }));
  gate.set_value();
  logging_in.join();
  EXPECT_EQ(login, 0);
  EXPECT_TRUE(RawPeer::write(next, batch("b")));
  EXPECT_TRUE(waitUntil([&] { return updates == 2; }));
}

REGISTER_TYPED_TEST_SUITE_P(ScriptStalledPeer, SendToAPeerThatStopsReadingIsBounded,
                            BatchBeyondTheBoundDropsTheConnection, LoginWhileTheOldConnectionIsStillServed);
INSTANTIATE_TYPED_TEST_SUITE_P(Both, ScriptStalledPeer, mavo_test::Transports);

// A controller whose queue of connections is full never accepts: connect gives up after the
// socket's time-out instead of waiting for ever (with the connection lock held).
TEST(ScriptStalledUdsPeer, ConnectToAControllerThatNeverAcceptsIsBounded) {
  RawPeer peer(1, 0);
  ASSERT_TRUE(peer.bound());
  // Fill the queue with connections nobody accepts, until one more would have to wait.
  std::vector<int> queued;
  int refused = 0;
  for (int i = 0; i < 64 && refused == 0; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    queued.push_back(fd);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::strncpy(where.sun_path, kSocketPath, sizeof where.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) refused = errno;
  }
  ASSERT_EQ(refused, EAGAIN);
  LogCapture log;
  ScriptClient client(1);
  client.setLogHandler(log.handler());
  int result = 0;
  EXPECT_TRUE(returnsWithin(seconds(30), [&] { result = client.connect("", 0); }, [&] { peer.closeAll(); }));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.has(Error, "Connect to /run/telvo/script.socket FAILED: "));
  EXPECT_FALSE(client.hasConnected());
  for (const int fd : queued) ::close(fd);
}

}  // namespace
}  // namespace mavo_interface
