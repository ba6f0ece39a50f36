// The script channel against a controller that reports events built to hurt (values and error
// data nested far deeper than any script value) or stops reading the scripts it is sent. A bad
// message is dropped with a Warning and the next batch is decoded; a send that cannot go out
// gives up, and neither disconnect nor the destructor waits on the peer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <ostream>
#include <thread>

#include "hostile_channels.h"
#include "mavo_interface/script.h"

namespace mavo_interface {
namespace {

using mavo_sim::waitUntil;

constexpr std::size_t kDeep = 75000;

struct BadEvent {
  const char* name;
  std::string (*object)();
  const char* good;       // a good object sent in a later batch
  const char* delivered;  // what the good one delivers
  friend void PrintTo(const BadEvent& row, std::ostream* out) { *out << row.name; }
};

const BadEvent kBadEvents[] = {
    {"UpdateVariableValueNestedDeep",
     [] { return R"({"event":"updateVariable","name":"v","type":"number","value":)" + mavo_test::nestedJson(kDeep) + "}"; },
     R"({"event":"updateVariable","name":"ok","type":"number","value":1})", "ok=1"},
    {"ErrorDataNestedDeep",
     [] { return R"({"event":"error","data":)" + mavo_test::nestedJson(kDeep) + "}"; },
     R"({"event":"error","data":"fine"})", R"(error:"fine")"},
};

class ScriptDropsBadEvent : public mavo_test::HostileTestWithParam<BadEvent> {};

TEST_P(ScriptDropsBadEvent, LogsItAndDecodesTheNextBatch) {
  const BadEvent& row = GetParam();
  mavo_test::expectScriptDropsThenDelivers(mavo_test::scriptBatch({row.object()}), row.good, row.delivered,
                                           "nested deeper");
}

INSTANTIATE_TEST_SUITE_P(Hostile, ScriptDropsBadEvent, ::testing::ValuesIn(kBadEvents), mavo_test::RowName());

// Scripts to a peer that reads none of them: a send gives up with -1 instead of waiting on the
// peer for ever, and disconnect from another thread and the destructor are not held up by it.
struct Stalled {
  const char* name;
  bool disconnect_while_sending;  // else the send has to give up by itself
  friend void PrintTo(const Stalled& row, std::ostream* out) { *out << row.name; }
};

const Stalled kStalled[] = {{"SendGivesUp", false}, {"DisconnectWhileASendWaits", true}};

class ScriptPeerStopsReading : public mavo_test::HostileTestWithParam<Stalled> {};

TEST_P(ScriptPeerStopsReading, HoldsUpNothing) {
  mavo_test::HostileController controller([](mavo_test::PeerConnection&) {});  // accepts, then reads nothing
  mavo_test::LogCapture log;
  auto client = std::make_unique<ScriptClient>(0);
  client->setLogHandler(log.handler());
  ASSERT_EQ(client->connect("127.0.0.1", controller.port()), 0);
  ASSERT_EQ(client->login("", ""), 0);

  const std::string script(60000, 's');
  mavo_test::SendWatch sends;
  ScriptClient* const raw = client.get();
  std::thread sender([&] {
    while (!sends.refused()) sends.run([&] { return raw->sendString(script); });
  });
  if (GetParam().disconnect_while_sending) {
    EXPECT_TRUE(waitUntil([&] { return sends.refusedOrWaiting(std::chrono::seconds(2)); },
                          std::chrono::seconds(30)));
    EXPECT_LT(mavo_test::timed([&] { client->disconnect(); }), std::chrono::seconds(10));
  }
  // -1: the script did not go out.
  EXPECT_TRUE(waitUntil([&] { return sends.refused(); }, std::chrono::seconds(30)));
  sender.join();
  EXPECT_LT(mavo_test::timed([&] { client.reset(); }), std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Hostile, ScriptPeerStopsReading, ::testing::ValuesIn(kStalled), mavo_test::RowName());

}  // namespace
}  // namespace mavo_interface
