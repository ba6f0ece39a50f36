// RpcClient and its two transports against the stand-in controller: lifecycle, deadlines, stale
// and broken replies, lost connections, and destruction in every state. Every test runs over
// TCP and over the Unix socket.
#include "mavo_interface/rpc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>

#include "log_capture.h"
#include "rpc/connector_asio.h"
#include "failure.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

using mavo_test::failure;

using mavo_sim::waitUntil;
using mavo_test::LogCapture;

struct Tcp {
  static constexpr int kMode = 0;
  static constexpr const char* kPrefix = "RPC ";
  static std::shared_ptr<Connector> connector() { return makeConnectorAsio(); }
};
struct Uds {
  static constexpr int kMode = 1;
  static constexpr const char* kPrefix = "RPC Uds ";
  static std::shared_ptr<Connector> connector() { return makeConnectorAsioUds(); }
};

// A generous deadline for requests that must succeed on a loaded machine.
constexpr int kPatientMs = 5000;

template <class Transport>
class RpcClientTest : public mavo_sim::SimFixture {
 protected:
  static constexpr bool kTcp = Transport::kMode == 0;

  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rpc_uds = !kTcp;
    return o;
  }
  void configure(mavo_sim::Sim& sim) override {
    sim.setMethod("MavoInterface.restartAgv", [this](const nlohmann::json&) { return ++answers_; });
  }

  std::unique_ptr<RpcClient> client() {
    auto c = std::make_unique<RpcClient>(Transport::kMode);
    c->setLogHandler(log.handler());
    c->setEventHandler([this](int code) {
      events_.push_back(code);
    });
    return c;
  }
  std::unique_ptr<RpcClient> loggedIn() {
    auto c = client();
    EXPECT_EQ(c->connect(kTcp ? "127.0.0.1" : "", kTcp ? port() : 0), 0);
    EXPECT_EQ(c->setRequestTimeout(kPatientMs), 0);
    EXPECT_EQ(c->login("admin", "admin"), 0);
    return c;
  }
  static std::string text(const char* tail) { return std::string(Transport::kPrefix) + tail; }

  LogCapture log;
  std::vector<int> events_;  // the handler runs on the calling thread
  std::atomic<int> answers_{0};
};

using Transports = ::testing::Types<Tcp, Uds>;
class TransportNames {
 public:
  template <class T>
  static std::string GetName(int) { return T::kMode == 0 ? "Tcp" : "Uds"; }
};
TYPED_TEST_SUITE(RpcClientTest, Transports, TransportNames);


TYPED_TEST(RpcClientTest, FreshClientRefusesOperations) {
  auto c = this->client();
  EXPECT_FALSE(c->hasConnected());
  EXPECT_FALSE(c->hasLogined());
  const auto e = failure([&] { c->restartAgv(); });
  EXPECT_EQ(e.code(), -1);
  EXPECT_EQ(std::string(e.what()), this->text("client has not connected"));
  EXPECT_EQ(c->login("admin", "admin"), 0);  // not connected: nothing happens
  EXPECT_FALSE(c->hasLogined());
}

TYPED_TEST(RpcClientTest, ConnectLoginCallLogoutDisconnect) {
  auto c = this->client();
  ASSERT_EQ(c->connect(this->kTcp ? "127.0.0.1" : "", this->kTcp ? this->port() : 0), 0);
  EXPECT_TRUE(c->hasConnected());
  const auto info = this->log.messages(Info);
  ASSERT_GE(info.size(), 2u);
  EXPECT_EQ(info[info.size() - 2], "SDK INTERFACE VERSION: 4000");
  EXPECT_EQ(info.back(), "SERVER INTERFACE VERSION: 0.0.0");

  // Connected but not logged in.
  const auto refused = failure([&] { c->restartAgv(); });
  EXPECT_EQ(refused.code(), -2);
  EXPECT_EQ(std::string(refused.what()), this->text("client has not logined"));

  this->log.clear();
  EXPECT_EQ(c->connect("127.0.0.1", this->port()), 0);  // already connected: nothing, not even a log
  EXPECT_TRUE(this->log.messages().empty());

  c->setRequestTimeout(kPatientMs);
  ASSERT_EQ(c->login("admin", "admin"), 0);
  EXPECT_TRUE(c->hasLogined());
  if (this->kTcp) {
    ASSERT_EQ(this->sim().logins().size(), 1u);
    EXPECT_EQ(this->sim().logins()[0], "__login__\nadmin\n" + mavo_sim::passwordDigest("admin") + "\n4000\n");
  } else {
    EXPECT_TRUE(this->sim().logins().empty());
  }
  EXPECT_EQ(c->restartAgv(), 1);
  EXPECT_EQ(c->restartAgv(), 2);

  EXPECT_EQ(c->logout(), 0);
  EXPECT_FALSE(c->hasLogined());
  EXPECT_TRUE(c->hasConnected());
  EXPECT_EQ(this->sim().requests().size(), 2u);  // logout sends nothing
  EXPECT_EQ(c->login("admin", "admin"), 0);
  EXPECT_EQ(c->restartAgv(), 3);

  EXPECT_EQ(c->disconnect(), 0);
  EXPECT_EQ(c->disconnect(), 0);
  EXPECT_EQ(this->events_, std::vector<int>{1});
  EXPECT_TRUE(this->log.has(Info, "RPC client disconnected."));
  EXPECT_FALSE(c->hasConnected());
  EXPECT_EQ(failure([&] { c->restartAgv(); }).code(), -1);
}

TYPED_TEST(RpcClientTest, LateReplyTimesOutAndIsSkippedByTheNextRequest) {
  auto c = this->loggedIn();
  c->setRequestTimeout(10);
  this->faults().reply_delay_ms = 20;
  const auto late = failure([&] { c->restartAgv(); });
  EXPECT_EQ(late.code(), -6);
  EXPECT_EQ(std::string(late.what()), this->text("request timeout."));
  if (!this->kTcp) {
    EXPECT_TRUE(this->log.has(Info, "timer_result = error "));
  }
  EXPECT_TRUE(c->hasConnected());  // a time-out does not close the connection

  this->faults().reply_delay_ms = 0;
  c->setRequestTimeout(kPatientMs);
  // The first answer (1) is still in the stream; this request must get its own (2).
  EXPECT_EQ(c->restartAgv(), 2);
  EXPECT_TRUE(this->log.has(Debug, "JsonRPC id unmatch request: "));
}

TYPED_TEST(RpcClientTest, TimeoutSettingIgnoresNonPositiveValues) {
  auto c = this->loggedIn();
  EXPECT_EQ(c->setRequestTimeout(0), 0);
  EXPECT_EQ(c->setRequestTimeout(-5), 0);
  this->faults().reply_delay_ms = 50;  // far beyond the 10 ms default
  EXPECT_EQ(c->restartAgv(), 1);
}

TYPED_TEST(RpcClientTest, WrongIdFirstThenTheRealReply) {
  auto c = this->loggedIn();
  this->faults().wrong_id = true;
  EXPECT_EQ(c->restartAgv(), 1);
  EXPECT_TRUE(this->log.has(Debug, "JsonRPC id unmatch request: "));
}

TYPED_TEST(RpcClientTest, BrokenRepliesGiveCodesNotCrashes) {
  auto c = this->loggedIn();
  this->faults().garbage_reply = true;
  const auto garbage = failure([&] { c->restartAgv(); });
  EXPECT_EQ(garbage.code(), -14);
  EXPECT_NE(std::string(garbage.what()).find("invalid JSON response from server: "), std::string::npos);
  this->faults().garbage_reply = false;

  this->faults().split_every_byte = true;
  EXPECT_EQ(c->restartAgv(), 2);
  this->faults().split_every_byte = false;

  // A header announcing ~4 GiB: the request ends by its deadline, the next one is clean.
  c->setRequestTimeout(200);
  this->faults().huge_length = true;
  EXPECT_EQ(failure([&] { c->restartAgv(); }).code(), -6);
  this->faults().huge_length = false;
  c->setRequestTimeout(kPatientMs);
  EXPECT_GE(c->restartAgv(), 4);
  EXPECT_TRUE(this->events_.empty());
}

TYPED_TEST(RpcClientTest, ARequestLargerThanTheSocketBuffersGoesOutUnderItsDeadline) {
  // Far more than the kernel buffers of both ends hold, so the write goes out in pieces.
  const nlohmann::json large = {{"pad", std::string(16u << 20, 'x')}};
  auto c = this->loggedIn();
  // 16 MiB through both ends under a sanitizer on a loaded machine takes seconds: the deadline
  // here only has to be met, not measured.
  c->setRequestTimeout(60000);
  EXPECT_EQ(c->callMethod("MavoInterface.restartAgv", large), 1);
  EXPECT_TRUE(this->events_.empty());

  // A controller that stops reading: the request ends by its deadline with part of its package
  // in the stream, so the connection is dropped rather than left to desynchronise the next one.
  c->setRequestTimeout(300);
  this->faults().stop_reading = true;
  EXPECT_EQ(failure([&] { c->callMethod("MavoInterface.restartAgv", large); }).code(), -6);
  EXPECT_EQ(this->events_, std::vector<int>{1});
  EXPECT_TRUE(this->log.has(Info, "RPC client disconnected."));
  EXPECT_FALSE(c->hasConnected());
}

TYPED_TEST(RpcClientTest, ControllerClosingMidRequestIsFoundLostOnce) {
  auto c = this->loggedIn();
  c->setRequestTimeout(200);
  this->faults().close_mid_request = true;
  EXPECT_EQ(failure([&] { c->restartAgv(); }).code(), -6);
  EXPECT_EQ(this->events_, std::vector<int>{1});
  EXPECT_TRUE(this->log.has(Debug, "Check connection with server FAILED: "));
  EXPECT_FALSE(c->hasConnected());
  EXPECT_FALSE(c->hasLogined());
  EXPECT_EQ(failure([&] { c->restartAgv(); }).code(), -1);
  c.reset();  // no second event from the destructor
  EXPECT_EQ(this->events_, std::vector<int>{1});
}

TYPED_TEST(RpcClientTest, EveryFailurePointGivesACleanCode) {
  // Walk the point where the controller drops the connection forward until the call succeeds.
  for (int packages = 0;; ++packages) {
    ASSERT_LT(packages, 10);
    this->faults().fail_after_packages = packages;
    auto c = this->client();
    c->setRequestTimeout(300);
    ASSERT_EQ(c->connect(this->kTcp ? "127.0.0.1" : "", this->kTcp ? this->port() : 0), 0);
    try {
      c->login("admin", "admin");
      c->restartAgv();
      c->restartAgv();
      break;
    } catch (const MavoException& e) {
      EXPECT_TRUE(e.code() == -6 || e.code() == -5 || e.code() == -7 || e.code() == -2) << e.code() << " " << e.what();
    }
  }
}

TYPED_TEST(RpcClientTest, DestructionInEveryState) {
  { auto never = this->client(); }
  EXPECT_TRUE(this->events_.empty());

  {
    auto connected = this->client();
    ASSERT_EQ(connected->connect(this->kTcp ? "127.0.0.1" : "", this->kTcp ? this->port() : 0), 0);
    this->log.clear();
  }
  EXPECT_EQ(this->events_, std::vector<int>{1});
  const auto info = this->log.messages(Info);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], this->kTcp ? "RPC Client logout" : "RPC Uds Client logout");
  EXPECT_EQ(info[1], "RPC client disconnected.");

  { auto logged_in = this->loggedIn(); }
  EXPECT_EQ(this->events_, (std::vector<int>{1, 1}));
  EXPECT_TRUE(waitUntil([&] { return this->sim().connectionsOpen() == 0; }));
}

TYPED_TEST(RpcClientTest, ASecondThreadIsRefusedWhileARequestRuns) {
  auto c = this->loggedIn();
  this->faults().reply_delay_ms = 600;
  std::atomic<bool> started{false};
  std::thread slow([&] {
    started = true;
    EXPECT_EQ(c->restartAgv(), 1);
  });
  // Wait until the slow request is really on the wire, then contend for the connection.
  ASSERT_TRUE(waitUntil([&] { return this->sim().requests().size() == 1; }));
  const auto busy = failure([&] { c->getRunningInfo(); });
  EXPECT_EQ(busy.code(), -4);
  EXPECT_EQ(std::string(busy.what()).rfind(this->text("client is busy({"), 0), 0u) << busy.what();
  // Neither the probe nor disconnect may touch the socket under the running request.
  EXPECT_TRUE(c->hasConnected());
  EXPECT_EQ(c->disconnect(), -4);
  slow.join();
  EXPECT_TRUE(c->hasConnected());
  EXPECT_TRUE(this->events_.empty());
}

TYPED_TEST(RpcClientTest, AnyMethodByItsFullName) {
  auto c = this->loggedIn();
  EXPECT_EQ(c->callMethod("MavoInterface.restartAgv"), 1);
  EXPECT_NE(this->sim().requests().back().find(R"("method":"MavoInterface.restartAgv"})"), std::string::npos);
  const auto unknown = failure([&] { c->callMethod("Other.method", {{"a", 1}}); });
  EXPECT_EQ(unknown.code(), -10);
  EXPECT_EQ(std::string(unknown.what()), "Other.method--32601: Method not found");
  c->setExceptionFree(true);
  EXPECT_TRUE(c->callMethod("Other.method").is_null());
  EXPECT_EQ(c->errorCode(), -10);
}

TEST(RpcClientMode, UnknownModeIsRejectedWithItsNumber) {
  try {
    RpcClient c(2);
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("mode 2"), std::string::npos) << e.what();
  }
}

class TcpOnly : public mavo_sim::SimFixture {
 protected:
  // Connected and logged in, logging to `log`, with a patient deadline.
  void logIn(RpcClient& c) {
    c.setLogHandler(log.handler());
    ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
    c.setRequestTimeout(kPatientMs);
    ASSERT_EQ(c.login("admin", "admin"), 0);
  }

  LogCapture log;
};

TEST_F(TcpOnly, LoginRefusedOrUnansweredLeavesTheClientLoggedOut) {
  RpcClient c(0);
  c.setLogHandler(log.handler());
  ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
  faults().fail_login = true;
  c.setRequestTimeout(100);
  EXPECT_EQ(failure([&] { c.login("admin", "admin"); }).code(), -6);
  EXPECT_FALSE(c.hasLogined());
  EXPECT_TRUE(log.has(Warning, "login failed"));
  faults().fail_login = false;

  // A wrong password is refused the same way.
  EXPECT_EQ(failure([&] { c.login("admin", "wrong"); }).code(), -6);
  EXPECT_FALSE(c.hasLogined());
  c.setRequestTimeout(kPatientMs);
  EXPECT_EQ(c.login("admin", "admin"), 0);
  EXPECT_TRUE(c.hasLogined());
}

TEST_F(TcpOnly, AReplyInPiecesIsNotHeldBackByADelayedAcknowledgement) {
  RpcClient c(0);
  ASSERT_NO_FATAL_FAILURE(logIn(c));
  // The controller holds each payload until its header is acknowledged. A delayed
  // acknowledgement (40 ms at least) would outlast the deadline; the client acknowledges at once.
  faults().nagle_pieces = true;
  c.setRequestTimeout(35);
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(c.restartAgv()) << "request " << i;
}

TEST_F(TcpOnly, ALateLoginAnswerNeverCompletesARequest) {
  RpcClient c(0);
  c.setLogHandler(log.handler());
  ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
  faults().reply_delay_ms = 300;
  c.setRequestTimeout(100);
  EXPECT_EQ(failure([&] { c.login("admin", "admin"); }).code(), -6);
  c.setRequestTimeout(kPatientMs);
  // Completed by the first login's answer; the second answer is still on its way and comes
  // before the reply to the next request (the controller answers in order).
  EXPECT_EQ(c.login("admin", "admin"), 0);
  EXPECT_NO_THROW(c.restartAgv());
  EXPECT_TRUE(log.has(Debug, "Stale login answer dropped: __login__"));
}

TEST_F(TcpOnly, AStaleReplyDuringALoginLogsNoDigest) {
  RpcClient c(0);
  ASSERT_NO_FATAL_FAILURE(logIn(c));
  faults().reply_delay_ms = 300;
  c.setRequestTimeout(100);
  EXPECT_EQ(failure([&] { c.restartAgv(); }).code(), -6);
  c.setRequestTimeout(kPatientMs);
  EXPECT_EQ(c.login("admin", "admin"), 0);  // the late reply arrives while the login waits
  EXPECT_TRUE(log.has(Debug, "JsonRPC id unmatch request: __login__ reply: "));
  for (const auto& m : log.messages()) EXPECT_EQ(m.find(passwordDigest("admin")), std::string::npos) << m;
}

TEST_F(TcpOnly, ABusyReLoginLeavesTheRunningSessionLoggedIn) {
  RpcClient c(0);
  ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
  c.setRequestTimeout(kPatientMs);
  ASSERT_EQ(c.login("admin", "admin"), 0);
  faults().reply_delay_ms = 600;
  std::thread slow([&] { EXPECT_NO_THROW(c.restartAgv()); });
  ASSERT_TRUE(waitUntil([&] { return sim().requests().size() == 1; }));
  EXPECT_EQ(failure([&] { c.login("admin", "admin"); }).code(), -4);
  EXPECT_TRUE(c.hasLogined());
  slow.join();
  faults().reply_delay_ms = 0;
  EXPECT_NO_THROW(c.restartAgv());
}

TEST_F(TcpOnly, ALoginAnswerThatIsNotJsonIsALibraryError) {
  RpcClient c(0);
  ASSERT_EQ(c.connect("127.0.0.1", port()), 0);
  c.setRequestTimeout(kPatientMs);
  faults().garbage_login = true;
  const auto e = failure([&] { c.login("admin", "admin"); });
  EXPECT_EQ(e.code(), -14);
  EXPECT_NE(std::string(e.what()).find("parse error"), std::string::npos) << e.what();
  EXPECT_FALSE(c.hasLogined());
}

TEST_F(TcpOnly, APortOutsideSixteenBitsIsRefused) {
  RpcClient c(0);
  c.setLogHandler(log.handler());
  EXPECT_EQ(c.connect("127.0.0.1", 65536 + port()), -8);
  EXPECT_EQ(c.connect("127.0.0.1", -1), -8);
  EXPECT_TRUE(log.has(Error, "Connect to 127.0.0.1:" + std::to_string(65536 + port()) + " FAILED: port out of range"));
  EXPECT_FALSE(c.hasConnected());
  EXPECT_EQ(sim().connectionsAccepted(), 0);
}

class Ipv6 : public mavo_sim::SimFixture {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.host = "::1";
    o.rtde_tcp = false;  // the stand-in's real-time channel listens on IPv4 only; RPC is tested here
    return o;
  }
  void SetUp() override {
    // A machine without IPv6 loopback has nothing to test here.
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io);
    std::error_code error;
    probe.open(asio::ip::tcp::v6(), error);
    if (!error) probe.bind({asio::ip::make_address("::1"), 0}, error);
    if (error) GTEST_SKIP() << "no IPv6 loopback: " << error.message();
    SimFixture::SetUp();
  }
};

TEST_F(Ipv6, ConnectsToAnIpv6Address) {
  RpcClient c(0);
  ASSERT_EQ(c.connect("::1", port()), 0);
  c.setRequestTimeout(kPatientMs);
  ASSERT_EQ(c.login("admin", "admin"), 0);
  EXPECT_NO_THROW(c.restartAgv());
}

// A controller whose backlog is full never accepts: connect gives up with -8 instead of holding
// the connection lock for ever.
TEST(UdsConnect, ABacklogThatNeverDrainsEndsTheConnect) {
  ::mkdir("/run/telvo", 0755);
  ::unlink(kRpcSocketPath);
  asio::io_context io;
  asio::local::stream_protocol::acceptor listener(io);
  listener.open();
  listener.bind(asio::local::stream_protocol::endpoint(kRpcSocketPath));
  listener.listen(0);
  std::vector<std::unique_ptr<asio::local::stream_protocol::socket>> queued;
  for (int i = 0; i < 64; ++i) {  // fill the backlog: the first refused attempt says it is full
    auto s = std::make_unique<asio::local::stream_protocol::socket>(io);
    s->open();
    s->non_blocking(true);
    std::error_code error;
    s->connect(asio::local::stream_protocol::endpoint(kRpcSocketPath), error);
    if (error) break;
    queued.push_back(std::move(s));
  }
  LogCapture log;
  RpcClient c(1);
  c.setLogHandler(log.handler());
  auto attempt = std::async(std::launch::async, [&] { return c.connect("", 0); });
  const bool ended = attempt.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!ended) listener.close();  // lets a hung connect go, so that the test fails instead
  EXPECT_TRUE(ended);
  EXPECT_EQ(attempt.get(), -8);
  EXPECT_TRUE(log.has(Error, std::string("Connect to ") + kRpcSocketPath + " FAILED: "));
  ::unlink(kRpcSocketPath);
}

TEST_F(TcpOnly, AddressesAreNotResolved) {
  RpcClient c(0);
  c.setLogHandler(log.handler());
  EXPECT_THROW(c.connect("localhost", port()), std::system_error);
  EXPECT_EQ(c.connect("::1", port()), -8);  // parses; nothing listens there
  EXPECT_TRUE(log.has(Error, "Connect to ::1:" + std::to_string(port()) + " FAILED: "));
  // The Unix socket's path is no IP address for the TCP transport.
  EXPECT_THROW(c.connect("", 0), std::system_error);
}

TEST_F(TcpOnly, ForceSendLetsRequestsThroughBeforeLogin) {
  auto connector = makeConnectorAsio();
  ASSERT_EQ(connector->connect("127.0.0.1", port()), 0);
  connector->setRequestTimeout(kPatientMs);
  const std::string request = R"({"id":"a","jsonrpc":"2.0","method":"MavoInterface.nothing"})";
  try {
    connector->Send(request);
    FAIL();
  } catch (const MavoException& e) {
    EXPECT_EQ(e.code(), -2);
  }
  connector->forceSend(true);
  const auto reply = nlohmann::json::parse(connector->Send(request));
  EXPECT_EQ(reply["id"], "a");
  EXPECT_EQ(reply["error"]["code"], -32601);
}

}  // namespace
}  // namespace mavo_interface
