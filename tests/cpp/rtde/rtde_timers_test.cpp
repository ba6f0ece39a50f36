// The TCP connection's two timers, on their real periods: the keep-alive ping after two silent
// seconds and the receive-rate check every five. One test waits them out for both at once.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "log_capture.h"
#include "mavo_interface/rtde.h"
#include "rtde_server.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

using mavo_sim::waitUntil;
using mavo_test::LogCapture;

class RtdeTimersTest : public mavo_sim::SimFixture {};

TEST_F(RtdeTimersTest, SilencePingsAfterTwoTicksAndSlowTopicsWarnExceptMessages) {
  auto& server = sim().rtde();
  server.faults().silence = true;  // nothing is streamed: every receive stays pending

  // The captures outlive the clients, whose destructors still log.
  LogCapture quiet_log;
  LogCapture log;
  const auto created = std::chrono::steady_clock::now();
  RtdeClient quiet(0);
  quiet.setLogHandler(quiet_log.handler());
  ASSERT_EQ(quiet.connect("127.0.0.1", sim().rtdePort()), 0);
  ASSERT_EQ(quiet.login("", ""), 0);

  RtdeClient slow(0);
  slow.setLogHandler(log.handler());
  ASSERT_EQ(slow.connect("127.0.0.1", sim().rtdePort()), 0);
  ASSERT_EQ(slow.login("", ""), 0);
  const int rated = slow.setTopic(false, {"sample_index"}, 10, 3);
  const int message = slow.setTopic(false, {"error_message"}, 10, 4);
  ASSERT_EQ(rated, 3);
  ASSERT_EQ(message, 4);
  slow.subscribe(rated, [](InputParser&) {});
  slow.subscribe(message, [](InputParser&) {});

  // Ticks at 1 s and 2 s count silence; the third sends the first ping, then one per tick.
  ASSERT_TRUE(waitUntil([&] { return server.pings().size() >= 3; }));
  const auto pings = server.pings();
  EXPECT_GE(pings[0] - created, std::chrono::milliseconds(2900));
  EXPECT_GE(pings[2] - pings[0], std::chrono::milliseconds(900));
  EXPECT_TRUE(quiet.hasConnected());

  const std::string warning = "The chanel 3 of RTDE received 0 packages less than 50 in 5 seconds";
  ASSERT_TRUE(waitUntil([&] { return log.has(Warning, warning); }));
  EXPECT_FALSE(log.has(Warning, "The chanel 4 "));  // a single "_message" value expects nothing
}

}  // namespace
}  // namespace mavo_interface
