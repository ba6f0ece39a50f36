// The size bounds of the real-time and script channels, set by the application: a package or
// batch over the bound ends the connection, and a document within the bound that would cost
// more memory than the bound allows (many tiny values) is refused as a bad message.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "hostile_channels.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"

namespace mavo_interface {
namespace {

using mavo_test::package;

constexpr std::size_t kBound = 1u << 20;

// "[]," repeated inside an array: 900 KB of text, each three bytes a value of the document.
std::string manyEmptyArrays() {
  std::string out = "[";
  while (out.size() < 900 * 1024) out += "[],";
  return out + "[]]";
}

class BoundsHostile : public mavo_test::HostileTest {};

TEST_F(BoundsHostile, SettersTakeABoundAndRefuseZero) {
  RtdeClient rtde(0);
  ScriptClient script(0);
  EXPECT_EQ(rtde.setMaxPackageSize(kBound), 0);
  EXPECT_EQ(rtde.setMaxPackageSize(0), -1);
  EXPECT_EQ(script.setMaxPackageSize(kBound), 0);
  EXPECT_EQ(script.setMaxPackageSize(0), -1);
}

TEST_F(BoundsHostile, RtdePackageOverTheSetBoundDropsTheConnection) {
  // A whole package of 2 MiB, sent in full: refused at its header all the same.
  mavo_test::expectRtdeDropsConnection(package(std::string(2u << 20, ' '), 1), "package larger than 1048576 bytes",
                                       [](RtdeClient& c) { ASSERT_EQ(c.setMaxPackageSize(kBound), 0); });
}

TEST_F(BoundsHostile, RtdeMessageOverTheMemoryBudgetIsDropped) {
  mavo_test::expectRtdeDropsThenDelivers(package(manyEmptyArrays(), 1), "exceeds the memory budget",
                                         [](RtdeClient& c) { ASSERT_EQ(c.setMaxPackageSize(kBound), 0); });
}

TEST_F(BoundsHostile, ScriptBatchOverTheMemoryBudgetIsDropped) {
  const std::string bad = R"({"event":"updateVariable","name":"v","type":"number","value":)" + manyEmptyArrays() + "}";
  mavo_test::expectScriptDropsThenDelivers(
      mavo_test::scriptBatch({bad}), R"({"event":"updateVariable","name":"ok","type":"number","value":1})", "ok=1",
      "exceeds the memory budget", [](ScriptClient& c) { ASSERT_EQ(c.setMaxPackageSize(kBound), 0); });
}

// A batch that grows past the bound without its end: the connection is dropped, not the
// memory spent.
TEST_F(BoundsHostile, ScriptBatchOverTheSetBoundDropsTheConnection) {
  mavo_test::HostileController controller([](mavo_test::PeerConnection& peer) {
    if (peer.waitForCue()) peer.write(std::string(2u << 20, ' '));
  });
  mavo_test::LogCapture log;
  std::atomic<int> events{0};
  ScriptClient client(0);
  client.setLogHandler(log.handler());
  client.setEventHandler([&](int) { ++events; });
  ASSERT_EQ(client.setMaxPackageSize(kBound), 0);
  ASSERT_EQ(client.connect("127.0.0.1", controller.port()), 0);
  ASSERT_EQ(client.login("", ""), 0);
  controller.cue();
  EXPECT_TRUE(mavo_sim::waitUntil([&] { return events.load() == 1; }));
  EXPECT_TRUE(mavo_test::logged(log, Error, "", {"larger than 1048576 bytes"}));
  EXPECT_FALSE(client.hasConnected());
}

}  // namespace
}  // namespace mavo_interface
