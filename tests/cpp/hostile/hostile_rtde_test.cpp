// The real-time channel against a controller that sends messages built to hurt (nested far
// deeper than any topic value, integers CBOR can carry and no int64 can), announces packages
// it never sends, stops reading, or describes itself with numbers no int holds. A bad message is
// dropped with an Error record and the stream goes on; what cannot go on ends in a dropped
// connection, never in a crash or a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostile_channels.h"
#include "mavo_interface/rtde.h"

namespace mavo_interface {
namespace {

using mavo_sim::waitUntil;
using mavo_test::HostileController;
using mavo_test::package;
using mavo_test::PeerConnection;

constexpr std::size_t kDeep = 100000;

struct BadMessage {
  const char* name;
  std::function<std::string()> payload;
  const char* says;
  friend void PrintTo(const BadMessage& row, std::ostream* out) { *out << row.name; }
};

std::string cborNested(std::size_t depth, const std::string& head = "", const std::string& tail = "") {
  return head + std::string(depth, '\x81') + tail;
}

const BadMessage kBadMessages[] = {
    // Arrays of one element, one inside the other, never closed.
    {"CborNestedDeep", [] { return cborNested(kDeep); }, "nested deeper than 512 levels"},
    {"JsonTextNestedDeep", [] { return mavo_test::nestedJson(kDeep); }, "nested deeper than 512 levels"},
    // The same as the value of a subscribed channel's message.
    {"CborNestedDeepInSubscribedMessage", [] { return cborNested(kDeep, "\x82\x05", "\x80"); },
     "nested deeper than 512 levels"},
    {"JsonTextNestedDeepInSubscribedMessage", [] { return "[5," + mavo_test::nestedJson(kDeep) + "]"; },
     "nested deeper than 512 levels"},
    // Negative integers below the int64 range: -2^63 - 1 and -2^64.
    {"CborIntegerJustBelowInt64",
     [] { return std::string("\x82\x05\x3b\x80\x00\x00\x00\x00\x00\x00\x00", 11); }, "CBOR integer below -2^63"},
    {"CborIntegerFarBelowInt64",
     [] { return std::string("\x82\x05\x3b\xff\xff\xff\xff\xff\xff\xff\xff", 11); }, "CBOR integer below -2^63"},
};

class RtdeDropsBadMessage : public mavo_test::HostileTestWithParam<BadMessage> {};

TEST_P(RtdeDropsBadMessage, LogsItAndDeliversTheNextOne) {
  mavo_test::expectRtdeDropsThenDelivers(package(GetParam().payload(), 1), GetParam().says);
}

INSTANTIATE_TEST_SUITE_P(Hostile, RtdeDropsBadMessage, ::testing::ValuesIn(kBadMessages), mavo_test::RowName());

class RtdeHostile : public mavo_test::HostileTest {};

// A header announcing 4 GiB and then nothing: refused at the header, not waited for.
TEST_F(RtdeHostile, PackageAnnouncedLargerThanTheBoundDropsTheConnection) {
  mavo_test::expectRtdeDropsConnection(mavo_test::packageHeader(0xFFFFFFFFu), "package larger than 16777216 bytes");
}

// Connect information whose numbers no int holds: connect fails (a code or the JSON library's
// error), and leaves no connection behind.
TEST_F(RtdeHostile, ConnectInformationWithNumbersBeyondIntFailsConnect) {
  const struct {
    const char* what;
    std::string greeting;
  } rows[] = {
      {"version 1e300", mavo_test::rtdeGreeting("1e300")},
      {"map value 1e300", mavo_test::rtdeGreeting("1", "1e300")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    HostileController controller([](PeerConnection&) {}, row.greeting);
    mavo_test::LogCapture log;
    RtdeClient client(0);
    client.setLogHandler(log.handler());
    int code = 0;
    try {
      code = client.connect("127.0.0.1", controller.port());
    } catch (const nlohmann::json::exception&) {
      code = -1;
    }
    EXPECT_NE(code, 0) << "protocol version " << client.getProtocolVersion();
    EXPECT_FALSE(client.hasConnected());
  }
}

// Sends that the peer never reads: every publish, from the application or from a subscriber on
// the polling thread, gives up within bounds, and disconnect and the destructor are not held
// up by a send that waits on the peer.
TEST_F(RtdeHostile, PeerThatStopsReadingHoldsUpNothing) {
  HostileController controller(
      [](PeerConnection& peer) {
        if (!peer.waitForCue()) return;
        // A sample per millisecond, and never a byte read.
        for (int i = 0; peer.write(package(std::string("\x82\x05", 2) + char(i % 24), 0)); ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      mavo_test::rtdeGreeting());
  const std::string command(30000, 'c');
  auto publish = [&command](RtdeClient& c) {
    return c.publish(1, [&command](OutputBuilder& out) { out.push(command); });
  };
  mavo_test::SendWatch subscriber;
  mavo_test::LogCapture log;
  std::atomic<bool> closing{false};
  auto client = std::make_unique<RtdeClient>(0);
  RtdeClient* const raw = client.get();
  client->setLogHandler(log.handler());
  ASSERT_EQ(client->connect("127.0.0.1", controller.port()), 0);
  ASSERT_EQ(client->login("", ""), 0);
  // A command per sample, sent from the polling thread.
  ASSERT_EQ(client->subscribe(mavo_test::kRtdeChannel,
                              [&, raw](InputParser&) {
                                if (!closing) subscriber.run([&] { return publish(*raw); });
                              }),
            0);
  controller.cue();
  // Until the peer's buffers are full: the subscriber's send gave up or waits on the peer.
  ASSERT_TRUE(waitUntil([&] { return subscriber.refusedOrWaiting(std::chrono::seconds(1)); }, std::chrono::seconds(30)));

  // The application's publishes are not held up behind it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_LT(mavo_test::timed([&] { publish(*client); }), std::chrono::seconds(5)) << i;
  }
  closing = true;
  EXPECT_LT(mavo_test::timed([&] { client->disconnect(); }), std::chrono::seconds(10));
  EXPECT_LT(mavo_test::timed([&] { client.reset(); }), std::chrono::seconds(10));
}

}  // namespace
}  // namespace mavo_interface
