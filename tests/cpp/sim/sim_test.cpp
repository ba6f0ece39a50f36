// The stand-in controller seen from a raw socket: bytes written by hand, replies cut by hand,
// no client library in between, so these tests judge the sim on its own.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace mavo_sim {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
// Bounds each receive() call, so a silent sim fails the test instead of hanging it.
constexpr auto kDeadline = std::chrono::seconds(10);

// Frames a payload as "SOF", a length-type byte, then the payload length big-endian: four bytes
// for type 1 and two for any other type. A 300-byte payload gives 00 00 01 2C for type 1 and 01 2C
// for type 0.
std::string package(const std::string& payload, int length_type = 1) {
  std::string out = "SOF";
  out.push_back(static_cast<char>(length_type));
  const std::size_t n = payload.size();
  if (length_type == 1) {
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
  }
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  return out + payload;
}

// The login text is "__login__", the user, the password's digest and "4000", each followed by a
// newline; the sim compares the digest, not the plain password.
std::string loginMessage(const std::string& user, const std::string& password) {
  return "__login__\n" + user + "\n" + passwordDigest(password) + "\n4000\n";
}

// A peer with nothing but a socket and a deadline on every read.
class RawPeer {
 public:
  // Connects to the loopback address. The constructor throws if the socket fails and connectTo
  // throws if the connect fails, so a returned peer is always connected.
  static RawPeer tcp(int port) {
    RawPeer peer(::socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer.connectTo(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return peer;
  }
  // strncpy copies at most one byte less than sun_path, so the zero left by the value-initialised
  // address still ends the path.
  static RawPeer uds(const std::string& path) {
    RawPeer peer(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    peer.connectTo(reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    return peer;
  }

  // Clears the source descriptor so only one destructor closes it. Declaring this constructor also
  // deletes the copy constructor, so the factories return peers by move.
  RawPeer(RawPeer&& other) noexcept : fd_(other.fd_), in_(std::move(other.in_)) { other.fd_ = -1; }
  ~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a closed
  // connection into an error instead of a SIGPIPE that would end the test process.
  void send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      done += static_cast<std::size_t>(n);
    }
  }
  // One send call per byte, so the sim sees the stream in one-byte pieces and has to reassemble
  // the header and the body.
  void sendByteByByte(const std::string& bytes) {
    for (char c : bytes) send(std::string(1, c));
  }

  // The next `n` bytes exactly.
  std::string readBytes(std::size_t n) {
    // Keeps receiving until enough bytes are buffered. Bytes past n stay in in_ for the next read,
    // so back-to-back packages from one read are not lost.
    while (in_.size() < n) {
      if (!receive()) throw std::runtime_error("connection ended after " + std::to_string(in_.size()) + " bytes");
    }
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
  }

  // The payload of the next package; the sim never sends anything between packages.
  std::string readPayload() {
    // A fourth header byte of 0 means a two-byte length, and any other value means four, matching
    // what package() writes.
    const std::string head = readBytes(4);
    if (head.compare(0, 3, "SOF") != 0) throw std::runtime_error("no package header: " + head);
    std::size_t length = 0;
    // Folds the length bytes big-endian, so 00 00 01 2C gives 300.
    for (char c : readBytes(head[3] == 0 ? 2 : 4)) length = (length << 8) | static_cast<unsigned char>(c);
    return readBytes(length);
  }

  // True when the sim closes the connection before the deadline, with no byte left unread.
  bool closedByPeer() { return !receive() && in_.empty(); }

 private:
  explicit RawPeer(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error("socket failed");
  }
  void connectTo(const sockaddr* addr, socklen_t size) {
    if (::connect(fd_, addr, size) != 0) throw std::runtime_error(std::string("connect failed: ") + std::strerror(errno));
  }
  // Appends what arrives before the deadline; false at end of stream, on reset or on time-out.
  bool receive() {
    // The deadline is set once per call, so retries after EINTR share the same 10 seconds instead
    // of each getting a fresh wait.
    const auto deadline = Clock::now() + kDeadline;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      // Zero means poll timed out; together with any poll error other than EINTR it ends the wait.
      if (ready <= 0) return false;
      char buffer[4096];
      // recv returns 0 at an orderly close and -1 on a reset, and both are reported as false.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      in_.append(buffer, static_cast<std::size_t>(n));
      // Returns after one chunk; readBytes loops when it needs more.
      return true;
    }
  }

  // Set to -1 after a move, which the destructor checks before closing.
  int fd_;
  // Holds bytes received but not yet handed out by readBytes.
  std::string in_;
};

// A sim with a method that returns its params, one that fails its way, and one that reads a
// parameter the request may not carry.
class SimTest : public SimFixture {
 protected:
  // Registers four methods. echo returns its params, and a request without params gets the result
  // {}. refuse throws RpcError with its own code. need reads "station" as an int, so a missing or
  // non-integer value fails. crash throws a plain exception.
  void configure(Sim& sim) override {
    sim.setMethods({
        {"Test.echo", [](const Json& params) { return params; }},
        {"Test.refuse", [](const Json&) -> Json { throw RpcError{7, "vehicle busy"}; }},
        {"Test.need", [](const Json& params) -> Json { return params.at("station").get<int>(); }},
        {"Test.crash", [](const Json&) -> Json { throw std::runtime_error("boom"); }},
    });
  }
};

// With an empty password the digest is still 70 digits long, and the "admin" digest is 75, five
// more.
TEST(PasswordDigest, CountsTheSetBitsOfTheSaltedPassword) {
  // Worked out by hand from the salt: "Q" 0x51 has three bits set, "m" 0x6D five, ...
  EXPECT_EQ(passwordDigest("admin"),
            "355353323343433264453354523454533344343323523334444345435455646464445244435");
  EXPECT_EQ(passwordDigest("").size(), 70u);
}

TEST_F(SimTest, LoginIsAnsweredByUserDigestAndTheFailLoginSwitch) {
  struct Case {
    const char* name;
    std::string message;
    bool fail_login;
    const char* answer;
  };
  const Case cases[] = {
      {"right user and password", loginMessage("admin", "admin"), false, "__login__\nSUCCEED"},
      {"wrong password", loginMessage("admin", "admin2"), false, "__login__\nFAILED"},
      {"wrong user", loginMessage("root", "admin"), false, "__login__\nFAILED"},
      {"digest cut short", "__login__\nadmin\n355353\n4000\n", false, "__login__\nFAILED"},
      {"fail_login set", loginMessage("admin", "admin"), true, "__login__\nFAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records so each case's logins() holds only its own message.
    sim().clearRecords();
    // fail_login makes the sim answer FAILED even for the right user and password.
    faults().fail_login = c.fail_login;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(c.message));
    EXPECT_EQ(peer.readPayload(), c.answer);
    // The login is recorded exactly as sent, whether it succeeded or not, and a login never shows
    // up among the requests.
    EXPECT_EQ(sim().logins(), std::vector<std::string>{c.message});
    EXPECT_TRUE(sim().requests().empty());
  }
}

// However a request reaches the sim, it is answered once, and recorded as the exact text sent.
// No login first: requests before the login exchange are served too.
TEST_F(SimTest, RequestIsReassembledFromAnyStreamShape) {
  const std::string request = R"({"id":"ab12cd34-ef56-gh78","jsonrpc":"2.0","method":"Test.echo","params":{"x":1}})";
  struct Case {
    const char* name;
    std::string bytes;
    bool byte_by_byte;
  };
  // The sim skips bytes until a real "SOF" header, and it skips a header whose length type it does
  // not know. None of these prefixes may produce a second answer or a second recorded request.
  const Case cases[] = {
      {"one write", package(request), false},
      {"two-byte length", package(request, 0), false},
      {"one byte per write", package(request), true},
      {"stray byte before the package", "\x7f" + package(request), false},
      {"an extra S before the package", "S" + package(request), true},
      {"a false start before the package", "xSO" + package(request), false},
      {"unknown length type skipped", std::string("SOF\x02", 4) + package(request), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().clearRecords();
    RawPeer peer = RawPeer::tcp(port());
    if (c.byte_by_byte) {
      peer.sendByteByByte(c.bytes);
    } else {
      peer.send(c.bytes);
    }
    EXPECT_EQ(peer.readPayload(), R"({"id":"ab12cd34-ef56-gh78","jsonrpc":"2.0","result":{"x":1}})");
    // Exactly one recorded request, so the bytes skipped before the package never count as a
    // request of their own.
    EXPECT_EQ(sim().requests(), std::vector<std::string>{request});
  }
}

// The codes are the standard JSON-RPC ones: -32601 method not found, -32700 parse error, -32600
// invalid request, -32602 invalid params, -32603 internal error. A request whose id cannot be read
// is answered with a null id.
TEST_F(SimTest, ErrorsFollowJsonRpc) {
  struct Case {
    const char* request;
    Json id;
    int code;
    const char* message_start;
  };
  const Case cases[] = {
      {R"({"id":"u1","jsonrpc":"2.0","method":"MavoInterface.noSuchThing"})", "u1", -32601, "Method not found"},
      {R"({"id":"p1","jsonrpc":"2.0","method":)", nullptr, -32700, "Parse error"},
      {R"(["id","m"])", nullptr, -32600, "Invalid Request"},
      {R"({"id":"i1","jsonrpc":"2.0","method":5})", "i1", -32600, "Invalid Request"},
      {R"({"id":"r1","jsonrpc":"2.0","method":"Test.refuse"})", "r1", 7, "vehicle busy"},
      {R"({"id":"n1","jsonrpc":"2.0","method":"Test.need"})", "n1", -32602, "Invalid params: "},
      {R"({"id":"n2","jsonrpc":"2.0","method":"Test.need","params":{"station":"x"}})", "n2", -32602, "Invalid params: "},
      {R"({"id":"c1","jsonrpc":"2.0","method":"Test.crash"})", "c1", -32603, ""},
  };
  // One connection serves every case, to show that an error never drops the connection.
  RawPeer peer = RawPeer::tcp(port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    peer.send(package(c.request));
    const Json reply = Json::parse(peer.readPayload());
    EXPECT_EQ(reply.at("id"), c.id);
    EXPECT_EQ(reply.at("jsonrpc"), "2.0");
    EXPECT_FALSE(reply.contains("result"));
    EXPECT_EQ(reply.at("error").at("code"), c.code);
    // rfind with position 0 checks that the message starts with the expected text; the empty start
    // of the crash case matches any message, so only its code is checked.
    EXPECT_EQ(reply.at("error").at("message").get<std::string>().rfind(c.message_start, 0), 0u);
  }
  // The connection survives every error.
  peer.send(package(R"({"id":"ok","jsonrpc":"2.0","method":"Test.need","params":{"station":3}})"));
  EXPECT_EQ(peer.readPayload(), R"({"id":"ok","jsonrpc":"2.0","result":3})");
}

// Each block sets one fault flag and clears it before the next, so each block's connection sees
// only that one fault.
TEST_F(SimTest, ReplyFaultsShapeWhatGoesOnTheWire) {
  const std::string request = R"({"id":"f1","jsonrpc":"2.0","method":"Test.echo"})";
  const std::string reply = R"({"id":"f1","jsonrpc":"2.0","result":{}})";
  {
    SCOPED_TRACE("wrong_id: a complete stale reply, then the real one");
    faults().wrong_id = true;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(request));
    // The stale reply carries the request id with "-stale" appended, and it is a complete package
    // that comes before the real reply.
    EXPECT_EQ(Json::parse(peer.readPayload()).at("id"), "f1-stale");
    EXPECT_EQ(peer.readPayload(), reply);
    faults().wrong_id = false;
  }
  {
    SCOPED_TRACE("garbage_reply: one package that is not JSON");
    faults().garbage_reply = true;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(request));
    // Json::accept tests whether the payload parses, without throwing.
    EXPECT_FALSE(Json::accept(peer.readPayload()));
    faults().garbage_reply = false;
  }
  {
    SCOPED_TRACE("huge_length: a header announcing 0xFFFFFFF0 bytes");
    faults().huge_length = true;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(request));
    // Reads only the eight header bytes, because readPayload would wait for a body of that length.
    EXPECT_EQ(peer.readBytes(8), std::string("SOF\x01\xFF\xFF\xFF\xF0", 8));
    faults().huge_length = false;
  }
  {
    SCOPED_TRACE("split_every_byte: the same bytes");
    faults().split_every_byte = true;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(request));
    // The reply is split into many writes but reassembles to the same bytes, because readPayload
    // does not depend on how the writes were cut.
    EXPECT_EQ(peer.readPayload(), reply);
    faults().split_every_byte = false;
  }
  {
    SCOPED_TRACE("close_mid_request: read, recorded, never answered");
    sim().clearRecords();
    faults().close_mid_request = true;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(request));
    // The request is recorded, yet the connection closes with no reply bytes at all.
    EXPECT_TRUE(peer.closedByPeer());
    EXPECT_EQ(sim().requests(), std::vector<std::string>{request});
    faults().close_mid_request = false;
  }
}

// Login and both requests go out in one write. With limit n the sim answers the first n packages,
// counting the login as one, and then closes. So limit 0 closes without answering, and request "b"
// is never answered.
TEST_F(SimTest, FailAfterPackagesCountsTheLoginAndClosesAfterTheLastAnswer) {
  for (int limit = 0; limit <= 2; ++limit) {
    SCOPED_TRACE("fail_after_packages " + std::to_string(limit));
    faults().fail_after_packages = limit;
    RawPeer peer = RawPeer::tcp(port());
    peer.send(package(loginMessage("admin", "admin")) +
              package(R"({"id":"a","jsonrpc":"2.0","method":"Test.echo"})") +
              package(R"({"id":"b","jsonrpc":"2.0","method":"Test.echo"})"));
    if (limit >= 1) {
      EXPECT_EQ(peer.readPayload(), "__login__\nSUCCEED");
    }
    if (limit >= 2) {
      EXPECT_EQ(Json::parse(peer.readPayload()).at("id"), "a");
    }
    EXPECT_TRUE(peer.closedByPeer());
  }
  // Every connection the sim closed is gone from its count, not left open.
  EXPECT_TRUE(waitUntil([&] { return sim().connectionsOpen() == 0; }));
}

// A peer that announces gigabytes gets dropped instead of making the sim reserve them; the sim
// goes on serving everyone else.
TEST_F(SimTest, AbsurdLengthDropsOnlyThatConnection) {
  RawPeer good = RawPeer::tcp(port());
  RawPeer hostile = RawPeer::tcp(port());
  // Announces 0x7FFFFFFF bytes and sends only a few, so the sim must drop the connection from the
  // header alone instead of waiting for the body.
  hostile.send(std::string("SOF\x01\x7F\xFF\xFF\xFF", 8) + "{\"id\":");
  EXPECT_TRUE(hostile.closedByPeer());
  good.send(package(R"({"id":"g","jsonrpc":"2.0","method":"Test.echo"})"));
  EXPECT_EQ(Json::parse(good.readPayload()).at("id"), "g");
}

TEST_F(SimTest, StopIsPromptWithConnectionsInReplyDelayAndStopReading) {
  // A ten-minute delay, so the stop must not wait for the pending reply.
  faults().reply_delay_ms = 600000;
  RawPeer delayed = RawPeer::tcp(port());
  delayed.send(package(R"({"id":"d","jsonrpc":"2.0","method":"Test.echo"})"));
  // Waits until the request is recorded, so the delayed connection is inside its delay when stop
  // runs.
  ASSERT_TRUE(waitUntil([&] { return sim().requests().size() == 1; }));

  // A connection opened with stop_reading is never read, so its request must never be recorded.
  faults().stop_reading = true;
  RawPeer stuck = RawPeer::tcp(port());
  stuck.send(package(R"({"id":"s","jsonrpc":"2.0","method":"Test.echo"})"));
  ASSERT_TRUE(waitUntil([&] { return sim().connectionsOpen() == 2; }));

  const auto begin = Clock::now();
  // stop must close both connections within three seconds, despite the pending delay and the
  // unread request.
  sim().stop();
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
  EXPECT_EQ(sim().connectionsOpen(), 0);
  EXPECT_EQ(sim().requests().size(), 1u);  // the stuck connection was never read
  EXPECT_TRUE(delayed.closedByPeer());
  EXPECT_TRUE(stuck.closedByPeer());
  // A second stop on a stopped sim has no further effect and does not fail.
  sim().stop();  // idempotent
}

// The Unix socket: no login exchange, a stale socket file from an earlier run is replaced, and
// the file is gone after stop.
class SimUdsTest : public SimTest {
 protected:
  // Only the Unix socket is served, at the per-process path.
  SimOptions options() const override {
    SimOptions o;
    o.rpc_tcp = false;
    o.rpc_uds = true;
    o.rpc_uds_path = path();
    return o;
  }
  void configure(Sim& sim) override {
    SimTest::configure(sim);
    ::mkdir(dir_.c_str(), 0755);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path().c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // leaves the file behind, as a crashed controller would
  }
  // rmdir only removes an empty directory, so it runs after the base TearDown.
  void TearDown() override {
    SimTest::TearDown();
    ::rmdir(dir_.c_str());
  }
  std::string path() const { return dir_ + "/rpc.socket"; }

  // The process id in the name keeps test processes that run at the same time from sharing a
  // directory.
  const std::string dir_ = "/tmp/mavo_sim_test_" + std::to_string(::getpid());
};

TEST_F(SimUdsTest, ServesWithoutLoginAndRemovesItsSocketFile) {
  RawPeer peer = RawPeer::uds(path());
  // A login text is just another request here, so it gets a JSON-RPC parse error.
  peer.send(package(loginMessage("admin", "admin")));
  // There is no login exchange on the Unix socket, so the login text is parsed as JSON and fails
  // as a parse error.
  EXPECT_EQ(Json::parse(peer.readPayload()).at("error").at("code"), -32700);
  peer.send(package(R"({"id":"u","jsonrpc":"2.0","method":"Test.echo"})"));
  EXPECT_EQ(peer.readPayload(), R"({"id":"u","jsonrpc":"2.0","result":{}})");
  EXPECT_TRUE(sim().logins().empty());

  sim().stop();
  struct stat st {};
  // lstat fails once no entry exists at the path, showing that stop removed the socket file.
  EXPECT_NE(::lstat(path().c_str(), &st), 0);
}

#ifdef MAVO_SIM_EXE
// The program: announces its port on standard output, serves, and ends cleanly on SIGTERM.
TEST(SimProgram, PrintsItsPortServesAndStopsOnSigterm) {
  // A pipe that the child's standard output is redirected into, so the parent can read the
  // announced port.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child redirects standard output to the pipe and runs the program with port 0 and its own
  // credentials. _exit(127) runs only if execl fails, and it skips the parent's exit handlers and
  // buffered output copied by fork.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(MAVO_SIM_EXE, MAVO_SIM_EXE, "--rpc-port", "0", "--user", "op", "--password", "pw",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  // Reads one byte at a time until a newline, giving up at end of file or when a poll waits longer
  // than kDeadline.
  while (line.find('\n') == std::string::npos &&
         ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) > 0 &&
         ::read(out[0], &c, 1) == 1) {
    line.push_back(c);
  }
  ::close(out[0]);
  int port = 0;
  // Port 0 lets the system pick a free port, so the program must print the port it actually got,
  // as "mavo_sim rpc <port>".
  EXPECT_EQ(std::sscanf(line.c_str(), "mavo_sim rpc %d\n", &port), 1) << line;
  if (port > 0) {
    RawPeer peer = RawPeer::tcp(port);
    // The login succeeds only with the user and password given on the command line.
    peer.send(package(loginMessage("op", "pw")));
    EXPECT_EQ(peer.readPayload(), "__login__\nSUCCEED");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  // A clean shutdown on SIGTERM means a normal exit with status 0, not death by the signal.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
}  // namespace mavo_sim
