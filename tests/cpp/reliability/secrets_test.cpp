// No log record, at any level, carries a password or the login digest: a whole session of each
// client is logged at every level (the library has no filter; the handler sees all) and searched.
#include <gtest/gtest.h>

#include <string>

#include "log_capture.h"
#include "mavo_interface/error.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/rtde.h"
#include "mavo_interface/script.h"
#include "rpc/connector.h"
#include "sim_fixture.h"

namespace mavo_interface {
namespace {

constexpr const char* kPassword = "Tr0ub4dor&3-vehicle";

class Secrets : public mavo_sim::SimFixture {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.password = kPassword;
    return o;
  }
  void expectClean(const mavo_test::LogCapture& log) {
    const std::string digest = passwordDigest(kPassword);
    const auto records = log.records();
    EXPECT_FALSE(records.empty());
    for (const auto& r : records) {
      EXPECT_EQ(r.message.find(kPassword), std::string::npos) << r.message;
      EXPECT_EQ(r.message.find(digest), std::string::npos) << r.message;
    }
  }
};

TEST_F(Secrets, RpcSession) {
  mavo_test::LogCapture log;
  {
    RpcClient client(0);
    client.setLogHandler(log.handler());
    ASSERT_EQ(client.connect("127.0.0.1", port()), 0);
    client.setRequestTimeout(5000);
    EXPECT_THROW(client.login("admin", "wrong password"), MavoException);  // refused, then the timeout
    ASSERT_EQ(client.login("admin", kPassword), 0);
    client.getAgvDetails();
    // A reply that comes late arrives during the next login, whose message holds the digest:
    // the record about the stray reply must not quote that message.
    faults().reply_delay_ms = 400;
    client.setRequestTimeout(50);
    EXPECT_THROW(client.getAgvDetails(), MavoException);
    faults().reply_delay_ms = 0;
    client.setRequestTimeout(5000);
    ASSERT_EQ(client.login("admin", kPassword), 0);
    EXPECT_TRUE(log.has(Debug, "JsonRPC id unmatch request: "));
    client.getRunningInfo();
    client.logout();
    client.disconnect();
  }
  expectClean(log);
}

TEST_F(Secrets, RtdeSession) {
  mavo_test::LogCapture log;
  {
    RtdeClient client(0);
    client.setLogHandler(log.handler());
    ASSERT_EQ(client.connect("127.0.0.1", sim().rtdePort()), 0);
    ASSERT_EQ(client.login("admin", kPassword), 0);
    const int ch = client.setTopic(false, {"pose"}, 50, 0);
    std::atomic<int> samples{0};
    client.subscribe(ch, [&](InputParser& in) {
      in.popPose2d();
      ++samples;
    });
    const int cmd = client.setTopic(true, {"speed_command"}, 10, 0);
    client.publish(cmd, [](OutputBuilder& out) { out.push(std::vector<double>{0.1, 0.0}); });
    EXPECT_TRUE(mavo_sim::waitUntil([&] { return samples > 2; }));
    client.logout();
    client.disconnect();
  }
  expectClean(log);
}

TEST_F(Secrets, ScriptSession) {
  mavo_test::LogCapture log;
  {
    ScriptClient client(0);
    client.setLogHandler(log.handler());
    ASSERT_EQ(client.connect("127.0.0.1", sim().scriptPort()), 0);
    ASSERT_EQ(client.login("admin", kPassword), 0);
    std::atomic<int> updates{0};
    client.subscribeVariableUpdate([&](const std::string&, const std::string&) { ++updates; });
    ASSERT_EQ(client.sendString("x = 1"), 0);
    EXPECT_TRUE(mavo_sim::waitUntil([&] { return updates > 0; }));
    client.disconnect();
  }
  expectClean(log);
}

}  // namespace
}  // namespace mavo_interface
