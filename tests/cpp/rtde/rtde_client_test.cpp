// RtdeClient against the stand-in controller's real-time channel, over TCP and the Unix socket:
// connect information, login, topics in both directions with live vehicle values, the bytes of
// registrations, channel exhaustion, the message handler's caught errors, send limits,
// connection loss and destruction in the awkward moments.

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "mavo_interface/rtde.h"
#include "rtde_server.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

using Json = nlohmann::json;
using mavo_sim::waitUntil;
using mavo_test::LogCapture;

struct Tcp {
  static constexpr int kMode = 0;
  static constexpr const char* kSetTopicNotLogined = "setTopic: RTDE client has not logined";
  static constexpr const char* kSetTopicNotConnected = "setTopic: RTDE client has not connected";
  static constexpr const char* kNoOutputChannel = "setTopic: Run out of Output chanels.";
  static constexpr const char* kLoginSucceed = "RTDE client login succeed.";
  static constexpr const char* kDisconnected = "RTDE client disconnected.";
};
struct Uds {
  static constexpr int kMode = 1;
  static constexpr const char* kSetTopicNotLogined = "setTopic: RTDE Uds client has not logined";
  static constexpr const char* kSetTopicNotConnected = "setTopic: RTDEUds  client has not connected";
  static constexpr const char* kNoOutputChannel = "setTopic: Run out of Output channels.";
  static constexpr const char* kLoginSucceed = "RTDE Uds client login succeed.";
  static constexpr const char* kDisconnected = "RTDE Uds client disconnected.";
};

// Collects what a subscriber saw; the subscriber runs on the polling thread.
struct Received {
  std::mutex mutex;
  std::vector<Json> values;
  void add(Json v) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(std::move(v));
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.size();
  }
  Json last() {
    std::lock_guard<std::mutex> lock(mutex);
    return values.empty() ? Json() : values.back();
  }
  std::vector<Json> all() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }
};

template <class Transport>
class RtdeClientTest : public mavo_sim::SimFixture {
 protected:
  static constexpr bool kTcp = Transport::kMode == 0;

  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.rtde_uds = !kTcp;
    return o;
  }

  std::unique_ptr<RtdeClient> client() {
    auto c = std::make_unique<RtdeClient>(Transport::kMode);
    c->setLogHandler(log.handler());
    c->setEventHandler([this](int code) {
      events += code == 1 ? 1 : 1000;
    });
    return c;
  }
  int connect(RtdeClient& c) { return c.connect("127.0.0.1", sim().rtdePort()); }
  std::unique_ptr<RtdeClient> loggedIn() {
    auto c = client();
    EXPECT_EQ(connect(*c), 0);
    EXPECT_EQ(c->login("", ""), 0);
    return c;
  }
  mavo_sim::RtdeServer& server() { return sim().rtde(); }

  LogCapture log;
  std::atomic<int> events{0};
};

using Transports = ::testing::Types<Tcp, Uds>;
class TransportNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return T::kMode == 0 ? "Tcp" : "Uds";
  }
};
TYPED_TEST_SUITE(RtdeClientTest, Transports, TransportNames);

TYPED_TEST(RtdeClientTest, ConnectReadsTheMapsAndLoginStartsPolling) {
  auto c = this->client();
  EXPECT_EQ(c->getProtocolVersion(), -1);
  EXPECT_EQ(c->login("", ""), -1);  // not connected
  EXPECT_EQ(c->setTopic(false, {"pose"}, 10, 0), -1);
  EXPECT_TRUE(this->log.has(Error, TypeParam::kSetTopicNotConnected));
  EXPECT_EQ(c->disconnect(), 0);  // never connected: nothing to do, no event
  this->server().faults().connect_info_segments = 4;
  ASSERT_EQ(this->connect(*c), 0);
  EXPECT_TRUE(c->hasConnected());
  EXPECT_EQ(c->getProtocolVersion(), 1);
  const Json info = mavo_sim::RtdeServer::connectInfo();
  EXPECT_EQ(Json(c->getInputMaps()), info["input"]);
  EXPECT_EQ(Json(c->getOutputMaps()), info["output"]);
  EXPECT_EQ(this->connect(*c), 1);
  EXPECT_TRUE(this->log.has(Warning, "RTDE client already connected"));
  EXPECT_EQ(c->setTopic(false, {"pose"}, 10, 0), -1);
  EXPECT_TRUE(this->log.has(Error, TypeParam::kSetTopicNotLogined));
  EXPECT_EQ(c->publish(0, [](OutputBuilder&) {}), -1);
  EXPECT_EQ(c->login("", ""), 0);
  EXPECT_TRUE(c->hasLogined());
  EXPECT_TRUE(this->log.has(Info, TypeParam::kLoginSucceed));
  EXPECT_TRUE(waitUntil([&] { return this->log.has(Info, "Start RTDE polling..."); }));
  EXPECT_EQ(c->logout(), 0);
  EXPECT_TRUE(waitUntil([&] { return this->log.has(Info, "Pause RTDE polling..."); }));
  EXPECT_EQ(c->login("", ""), 0);  // polling resumes on the same connection
  EXPECT_EQ(this->events.load(), 0);
}

TYPED_TEST(RtdeClientTest, ConnectInfoWithTrailingBytesRaises) {
  this->server().faults().connect_info_trailing = true;
  auto c = this->client();
  EXPECT_THROW(this->connect(*c), nlohmann::json::parse_error);
  EXPECT_FALSE(c->hasConnected());
}

TYPED_TEST(RtdeClientTest, SubscribedTopicStreamsLiveValuesAndPublishDrivesTheVehicle) {
  // Outlives the client: the subscriber may run until the client is gone.
  Received poses;
  auto c = this->loggedIn();
  const int out = c->setTopic(false, {"sample_index", "pose", "speed"}, 1000, 3);
  ASSERT_EQ(out, 3);
  c->subscribe(out, [&](InputParser& in) {
    const int64_t index = in.popInt64();
    const Pose2d pose = in.popPose2d();
    const std::vector<double> speed = in.popVectorDouble();
    poses.add({index, pose.x, pose.y, speed});
  });
  const auto start = std::chrono::steady_clock::now();
  // Probing all along must not take bytes from the stream: the indices stay consecutive.
  ASSERT_TRUE(waitUntil([&] { return c->hasConnected() && poses.size() >= 200; }));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 199 / 1000.0 * 0.8) << "faster than the registered rate";
  const auto first = poses.all();
  for (std::size_t i = 1; i < first.size(); ++i) ASSERT_EQ(first[i][0], first[i - 1][0].get<int>() + 1) << i;
  const double x0 = first.front()[1];

  const int in = c->setTopic(true, {"speed_command"}, 10, 5);
  ASSERT_EQ(in, 5);
  ASSERT_EQ(c->publish(in, [](OutputBuilder& b) { b.push(std::vector<double>{1.0, 0.0}); }), 0);
  // The vehicle at S1 faces along x: a forward speed moves the streamed pose along x.
  EXPECT_TRUE(waitUntil([&] { return poses.last()[1].get<double>() > x0 + 0.05; })) << poses.last();
  EXPECT_TRUE(waitUntil([&] { return poses.last()[3][0].get<double>() == 1.0; })) << poses.last();
  const auto inputs = this->server().inputs();
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs.back(), Json::parse("[5, [1.0, 0.0]]"));
  EXPECT_TRUE(this->log.has(Info, "publish [5,[1.0,0.0]]"));
}

TYPED_TEST(RtdeClientTest, RegistrationBytesChannelsAndRemoval) {
  // Outlives the client: the subscriber may run until the client is gone.
  Received received;
  auto c = this->loggedIn();
  ASSERT_EQ(c->setTopic(false, {"battery_voltage"}, 50, 3), 3);
  const Json recipe = Json::parse(
      R"({"chanel":3,"frequency":50.0,"segments":["battery_voltage"],"to_server":false,"trigger":0})");
  ASSERT_TRUE(waitUntil([&] { return this->server().registrations().size() == 1; }));
  EXPECT_EQ(this->server().registrations()[0], recipe);
  const std::vector<uint8_t> expected = Json::to_cbor(Json::array({100, recipe}));
  EXPECT_EQ(this->server().payloads()[0], std::string(expected.begin(), expected.end()));
  const auto registered = c->getRegisteredOutputRecipe();
  ASSERT_EQ(registered.count(3), 1u);
  EXPECT_EQ(registered.at(3).chanel, 3);

  // Taken: another free channel. Unknown names and the wrong direction's map: refused.
  const int other = c->setTopic(false, {"pose"}, 5, 3);
  EXPECT_TRUE(other >= 0 && other < 100 && other != 3) << other;
  EXPECT_EQ(c->setTopic(false, {"pose", "no_such_value"}, 5, 7), -1);
  EXPECT_TRUE(this->log.has(Error, "Cannot find no_such_value in input/output map"));
  EXPECT_TRUE(this->log.has(Error, "Check recipe FAILED"));
  EXPECT_EQ(c->setTopic(true, {"pose"}, 5, 7), -1);  // an output name is no input
  EXPECT_EQ(c->setTopic(true, {"note"}, 5, 3), 3);   // channels count per direction
  EXPECT_EQ(c->getRegisteredOutputRecipe().size(), 2u);

  c->subscribe(3, [&](InputParser& in) { received.add(in.popDouble()); });
  ASSERT_TRUE(waitUntil([&] { return received.size() > 0; }));
  EXPECT_GT(received.last().get<double>(), 0.0);  // the vehicle's battery voltage
  EXPECT_EQ(c->removeTopic(false, 3), 0);
  ASSERT_TRUE(waitUntil([&] { return this->server().registrations().size() == 4; }));
  EXPECT_EQ(this->server().registrations()[3],
            Json::parse(R"({"chanel":3,"frequency":0.0,"segments":[],"to_server":false,"trigger":0})"));
  EXPECT_EQ(c->getRegisteredOutputRecipe().count(3), 0u);
  // The subscriber is gone: a message for the channel is logged and dropped.
  this->server().sendToAll(Json::array({3, 1.0}).dump());
  EXPECT_TRUE(waitUntil([&] { return this->log.has(Error, "Cannot find chanel 3"); }));
  EXPECT_EQ(c->setTopic(false, {"battery_voltage"}, 50, 3), 3);  // free again
}

TYPED_TEST(RtdeClientTest, TheHundredAndFirstChannelOfADirectionIsRefused) {
  auto c = this->loggedIn();
  for (int i = 0; i < 100; ++i) ASSERT_EQ(c->setTopic(false, {"sample_index"}, 0.001, i), i);
  EXPECT_EQ(c->setTopic(false, {"sample_index"}, 0.001, 0), -2);
  EXPECT_TRUE(this->log.has(Error, TypeParam::kNoOutputChannel));
  EXPECT_EQ(c->setTopic(true, {"note"}, 1, 0), 0);
}

TYPED_TEST(RtdeClientTest, MessageHandlerLogsBadMessagesAndCarriesOn) {
  // Outlives the client: the subscriber may run until the client is gone.
  Received received;
  auto c = this->loggedIn();
  c->subscribe(4, [&](InputParser& in) {
    const double d = in.popDouble();
    if (d == 13) throw std::runtime_error("unlucky");
    received.add(d);
  });
  this->server().sendToAll("[4, 1.5]");          // JSON text is accepted
  this->server().sendToAll("{\"a\":1}");         // not an array
  this->server().sendToAll("[\"x\", 1]");        // channel is no number
  this->server().sendToAll("[4, 13]");           // the subscriber throws
  this->server().sendToAll("not json at all {");  // neither CBOR nor JSON
  const auto cbor = Json::to_cbor(Json::array({4, 2.5}));
  this->server().sendToAll(std::string(cbor.begin(), cbor.end()));
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received.all(), (std::vector<Json>{1.5, 2.5}));
  EXPECT_TRUE(this->log.has(Error, "Json str is not array: \"{\"a\":1}\""));
  EXPECT_TRUE(this->log.has(Error, "RTDE type_error: "));
  EXPECT_TRUE(this->log.has(Error, "RTDE unknown error: unlucky"));
  EXPECT_TRUE(this->log.has(Error, "RTDE parse_error: "));
  EXPECT_TRUE(this->log.has(Error, "len: 17 data: not json at all {"));
  EXPECT_TRUE(c->hasLogined());
}

TYPED_TEST(RtdeClientTest, StreamFaultsReachTheHandlerAndTheStreamRecovers) {
  // Outlives the client: the subscriber may run until the client is gone.
  Received received;
  auto c = this->loggedIn();
  const int ch = c->setTopic(false, {"sample_index"}, 200, 1);
  c->subscribe(ch, [&](InputParser& in) { received.add(in.popInt64()); });
  auto& faults = this->server().faults();
  faults.json_text = true;
  ASSERT_TRUE(waitUntil([&] { return received.size() >= 3; }));
  faults.json_text = false;
  faults.non_array = true;
  EXPECT_TRUE(waitUntil([&] { return this->log.has(Error, "Json str is not array: \"{\"chanel\":1}\""); }));
  faults.non_array = false;
  faults.garbage_payloads = true;
  EXPECT_TRUE(waitUntil([&] { return this->log.has(Error, "RTDE parse_error: "); }));
  faults.garbage_payloads = false;
  const std::size_t before = received.size();
  EXPECT_TRUE(waitUntil([&] { return received.size() >= before + 3; }));
  EXPECT_TRUE(c->hasConnected());
}

// A controller that stops reading: each send gives up within its bound, and -1 means the
// controller never gets that message: a send that could not begin is simply not sent, one that
// began and could not finish closes the connection, so no half package is followed by another.
// Once the controller reads again it has every message that was reported sent, whole and in
// order, and none of the others.
TYPED_TEST(RtdeClientTest, AStalledControllerGetsExactlyTheMessagesReportedSent) {
  auto c = this->loggedIn();
  this->server().faults().stop_reading = true;
  const std::vector<double> block(7000, 0.5);  // ~63 kB of CBOR, just under the limit
  std::vector<int> sent;
  int refused = 0;
  // Until two sends were refused: after the first, the peer's window may still open a little.
  for (int i = 0; i < 2000 && refused < 2; ++i) {
    const auto started = std::chrono::steady_clock::now();
    if (c->publish(1, [&](OutputBuilder& b) { b.push(i).push(block); }) == 0) {
      sent.push_back(i);
    } else {
      ++refused;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3)) << i;
  }
  ASSERT_EQ(refused, 2);
  EXPECT_TRUE(this->log.has(Error, "RTDE send TIMEOUT") || this->log.has(Error, "RTDE send failed: "));
  this->server().faults().stop_reading = false;
  if (this->events.load() == 0) {
    // Nothing of the refused sends went out: the connection goes on.
    ASSERT_TRUE(waitUntil([&] { return c->publish(1, [](OutputBuilder& b) { b.push(-2); }) == 0; }));
  } else {
    EXPECT_EQ(this->events.load(), 1);
    EXPECT_FALSE(c->hasConnected());
    ASSERT_EQ(this->connect(*c), 0);
    ASSERT_EQ(c->login("", ""), 0);
    ASSERT_EQ(c->publish(1, [](OutputBuilder& b) { b.push(-2); }), 0);
  }
  ASSERT_TRUE(waitUntil([&] {
    const auto inputs = this->server().inputs();
    return !inputs.empty() && inputs.back() == Json::parse("[1, -2]");
  }));
  const auto inputs = this->server().inputs();
  ASSERT_EQ(inputs.size(), sent.size() + 1);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(inputs[i][1], sent[i]) << "message " << i;
    ASSERT_EQ(inputs[i][2].size(), block.size()) << "message " << i;
  }
}

// The application and a subscriber publish at once: neither waits for the other's thread, and
// every message the controller received was reported sent (0), every -1 one never arrived, so
// a retry after -1 never sends a message twice.
TYPED_TEST(RtdeClientTest, PublishersOnTwoThreadsReportExactlyWhatArrived) {
  struct Outcomes {
    std::mutex mutex;
    std::vector<int> sent, refused;
    void add(int value, int code) {
      std::lock_guard<std::mutex> lock(mutex);
      (code == 0 ? sent : refused).push_back(value);
    }
  };
  Outcomes from_subscriber, from_application;  // outlive the client, whose subscriber writes here
  std::atomic<bool> publishing{true};
  std::atomic<int> inside{0};  // subscriber calls under way
  auto c = this->loggedIn();
  const int in = c->setTopic(true, {"note"}, 1000, 2);
  ASSERT_EQ(in, 2);
  const int out = c->setTopic(false, {"sample_index"}, 1000, 2);
  ASSERT_GE(out, 0);
  RtdeClient* const raw = c.get();
  std::atomic<int> samples{0};
  c->subscribe(out, [&, raw](InputParser&) {
    ++inside;
    if (publishing) {
      const int value = samples++;
      from_subscriber.add(value, raw->publish(in, [&](OutputBuilder& b) { b.push(0).push(value); }));
    }
    --inside;
  });
  // Until the subscriber has published a few hundred times meanwhile.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int i = 0; samples.load() < 300 && std::chrono::steady_clock::now() < until; ++i) {
    from_application.add(i, c->publish(in, [&](OutputBuilder& b) { b.push(1).push(i); }));
  }
  publishing = false;
  ASSERT_TRUE(waitUntil([&] { return inside.load() == 0; }));
  // A marker after the last message of either publisher: once it is in, all of theirs are.
  ASSERT_EQ(c->publish(in, [](OutputBuilder& b) { b.push(2); }), 0);
  ASSERT_TRUE(waitUntil([&] {
    const auto inputs = this->server().inputs();
    return !inputs.empty() && inputs.back() == Json::parse("[2, 2]");
  }));
  std::vector<int> arrived[2];
  for (const Json& message : this->server().inputs()) {
    if (message.size() == 3 && message[0] == in) arrived[message[1].get<int>()].push_back(message[2].get<int>());
  }
  std::lock_guard<std::mutex> lock(from_subscriber.mutex);
  EXPECT_GE(samples.load(), 300);
  EXPECT_EQ(arrived[0], from_subscriber.sent) << from_subscriber.refused.size() << " refused";
  EXPECT_EQ(arrived[1], from_application.sent) << from_application.refused.size() << " refused";
  EXPECT_EQ(this->events.load(), 0);
}

TYPED_TEST(RtdeClientTest, SendRefusesWhatATwoByteLengthCannotCarry) {
  auto c = this->loggedIn();
  const std::vector<double> huge(10000, 0.1);  // ~90 kB of CBOR
  EXPECT_EQ(c->publish(1, [&](OutputBuilder& b) { b.push(huge); }), -1);
  EXPECT_TRUE(this->log.has(Error, "RTDE send failed: "));
  // Nothing went out, so the stream is intact: the next message arrives whole.
  EXPECT_EQ(c->publish(1, [](OutputBuilder& b) { b.push(7); }), 0);
  ASSERT_TRUE(waitUntil([&] { return !this->server().inputs().empty(); }));
  EXPECT_EQ(this->server().inputs().back(), Json::parse("[1, 7]"));
  EXPECT_EQ(c->publish(1, nullptr), -1);
  EXPECT_EQ(c->logout(), 0);
  EXPECT_EQ(c->publish(1, [](OutputBuilder&) {}), -1);
}

TYPED_TEST(RtdeClientTest, ALostConnectionIsReportedOnceAndCanBeReopened) {
  // Outlives the client: the subscriber may run until the client is gone.
  Received received;
  auto c = this->loggedIn();
  ASSERT_EQ(c->setTopic(false, {"sample_index"}, 100, 1), 1);
  this->server().faults().close_mid_stream = true;
  ASSERT_TRUE(waitUntil([&] { return this->events.load() > 0; }));
  EXPECT_FALSE(c->hasConnected());
  EXPECT_FALSE(c->hasLogined());
  EXPECT_EQ(c->disconnect(), 0);
  EXPECT_EQ(this->events.load(), 1);

  this->server().faults().close_mid_stream = false;
  ASSERT_EQ(this->connect(*c), 0);
  ASSERT_EQ(c->login("", ""), 0);
  const int ch = c->setTopic(false, {"sample_index"}, 100, 1);
  ASSERT_GE(ch, 0);
  c->subscribe(ch, [&](InputParser& in) { received.add(in.popInt64()); });
  EXPECT_TRUE(waitUntil([&] { return received.size() >= 3; }));
  EXPECT_EQ(c->disconnect(), 0);
  EXPECT_TRUE(this->log.has(Info, TypeParam::kDisconnected));
  EXPECT_EQ(this->events.load(), 2);
  EXPECT_EQ(c->getProtocolVersion(), -1);
  EXPECT_TRUE(c->getRegisteredOutputRecipe().empty());
  EXPECT_TRUE(c->getOutputMaps().empty());
}

// Our own disconnect cancels the pending read: that is said in one Error record, not logged as
// a receive failure with its data as well (nor counted as one).
TYPED_TEST(RtdeClientTest, DisconnectLogsTheCancelledReadOnce) {
  auto c = this->client();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    this->log.clear();
    ASSERT_EQ(this->connect(*c), 0);
    ASSERT_EQ(c->login("", ""), 0);
    ASSERT_TRUE(waitUntil([&] { return this->log.has(Info, "Start RTDE polling..."); }));
    EXPECT_EQ(c->disconnect(), 0);
    // The polling thread has handled the cancelled read once it pauses.
    ASSERT_TRUE(waitUntil([&] { return this->log.has(Info, "Pause RTDE polling..."); }));
    const auto errors = this->log.messages(Error);
    EXPECT_LE(errors.size(), 1u) << testing::PrintToString(errors);
    EXPECT_FALSE(this->log.has(Error, "Data: "));
  }
}

TYPED_TEST(RtdeClientTest, ASubscriberPublishesFromThePollingThread) {
  // Outlives the client: the subscriber may run until the client is gone.
  std::atomic<int> result{99};
  std::atomic<int> calls{0};
  auto c = this->loggedIn();
  const int in = c->setTopic(true, {"digital_output"}, 10, 2);
  ASSERT_EQ(in, 2);
  const int out = c->setTopic(false, {"sample_index"}, 50, 2);
  c->subscribe(out, [&](InputParser& sample) {
    if (calls++ > 0) return;
    const auto start = std::chrono::steady_clock::now();
    result = c->publish(in, [&](OutputBuilder& b) { b.push(static_cast<int>(sample.popInt64())); });
    // Written directly: no wait for a completion only this thread could deliver.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  });
  ASSERT_TRUE(waitUntil([&] { return result.load() != 99; }));
  EXPECT_EQ(result.load(), 0);
  ASSERT_TRUE(waitUntil([&] { return !this->server().inputs().empty(); }));
  EXPECT_EQ(this->server().inputs().back()[0], 2);
  EXPECT_FALSE(this->log.has(Error, "RTDE send TIMEOUT"));
}

TYPED_TEST(RtdeClientTest, DestructionWhilePollingAndWhileASubscriberRuns) {
  {
    auto c = this->loggedIn();  // polling, nothing streamed
  }
  EXPECT_EQ(this->events.load(), 1);

  // Outlives the client: the subscriber may run until the client is gone.
  std::atomic<bool> inside{false}, release{false}, finished{false};
  auto c = this->loggedIn();
  c->subscribe(c->setTopic(false, {"pose"}, 100, 0), [&](InputParser&) {
    if (finished) return;
    inside = true;
    while (!release) std::this_thread::yield();
    finished = true;
  });
  ASSERT_TRUE(waitUntil([&] { return inside.load(); }));
  std::thread destroyer([&] { c.reset(); });
  // The destructor has disconnected (event 1) and now waits for the subscriber to return.
  EXPECT_TRUE(waitUntil([&] { return this->events.load() == 2; }));
  release = true;
  destroyer.join();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(this->events.load(), 2);
}

// CPU time, in clock ticks, of this process's thread with that name (-1 if there is none).
long threadTicks(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  long ticks = -1;
  while (dirent* e = tasks ? readdir(tasks) : nullptr) {
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(dir + "/comm");
    std::string thread_name;
    if (!std::getline(comm, thread_name) || thread_name != name) continue;
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) {
        stime = std::stol(field);
        break;
      }
    }
    ticks = utime + stime;
  }
  if (tasks) closedir(tasks);
  return ticks;
}

class RtdeUdsTest : public RtdeClientTest<Uds> {};

// A receive that fails (the controller went away with our message unread) leaves the Unix-socket
// connection nothing to wait for: the polling thread must sleep until logout, not spin.
TEST_F(RtdeUdsTest, AFailedReceiveLeavesThePollingThreadAsleepUntilLogout) {
  std::atomic<int> samples{0};
  auto c = loggedIn();
  ASSERT_EQ(c->setTopic(false, {"sample_index"}, 100, 1), 1);
  c->subscribe(1, [&](InputParser&) { ++samples; });
  ASSERT_TRUE(waitUntil([&] { return samples.load() > 0; }));
  server().faults().stop_reading = true;
  // Two more samples: the controller has been round its loop since, and reads no more.
  const int seen = samples.load();
  ASSERT_TRUE(waitUntil([&] { return samples.load() >= seen + 2; }));
  ASSERT_EQ(c->publish(1, [](OutputBuilder& b) { b.push(1); }), 0);
  server().faults().close_mid_stream = true;
  ASSERT_TRUE(waitUntil([&] { return log.has(Error, "RTDE client recv package failed: "); }))
      << testing::PrintToString(log.messages());
  EXPECT_TRUE(log.has(Error, "Data: "));
  const long before = threadTicks("rtde_uds");
  ASSERT_GE(before, 0);
  // A measuring window, not a wait for something to happen: a spinning thread burns all of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(threadTicks("rtde_uds") - before, 5) << "the polling thread spins";
  EXPECT_TRUE(c->hasLogined());
  log.clear();
  EXPECT_EQ(c->logout(), 0);
  EXPECT_TRUE(waitUntil([&] { return log.has(Info, "Pause RTDE polling..."); }));
}

TEST(RtdeClientModes, AModeWithoutAConnectionAnswersFixedValues) {
  RtdeClient c(2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(c.connect("10.0.0.1", 8801), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rtde connect ip: 10.0.0.1, port: 8801\n");
  EXPECT_EQ(c.login("", ""), 0);
  EXPECT_EQ(c.setTopic(false, {"pose"}, 10, 1), 0);
  EXPECT_EQ(c.publish(1, nullptr), 0);
  EXPECT_EQ(c.disconnect(), -1);
  EXPECT_EQ(c.getProtocolVersion(), 0);
  EXPECT_FALSE(c.hasConnected());
  EXPECT_FALSE(c.hasConnected1([](bool) {}));
}

}  // namespace
}  // namespace mavo_interface
