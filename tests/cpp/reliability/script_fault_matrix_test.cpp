// The script channel against a failing controller, over TCP and the Unix socket: each row
// switches one fault on, sends a script, checks what the application sees, then switches the
// fault off and checks the channel carries on (reconnected through the public API where the
// connection was lost), every variable update delivered exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "log_capture.h"
#include "mavo_interface/script.h"
#include "sim_fixture.h"
#include "transports.h"

namespace mavo_interface {
namespace {

using mavo_sim::ScriptFaults;
using mavo_sim::waitUntil;


struct Updates {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>> values;  // name -> every value received
  void add(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> guard(mutex);
    values[name].push_back(value);
  }
  std::vector<std::string> of(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    return values[name];
  }
};

struct Cell {
  const char* what;
  std::function<void(ScriptFaults&)> set;
  bool lost;        // the connection goes (event 1 once)
  bool delivered;   // the script's update still arrives while the fault is on
  const char* warning;  // a Warning record that starts so, or nullptr
};

template <class Transport>
class ScriptFaultMatrix : public mavo_sim::SimFixture {
 protected:
  mavo_sim::SimOptions options() const override {
    mavo_sim::SimOptions o;
    o.script_uds = Transport::kMode == 1;
    return o;
  }
  bool open(ScriptClient& c) {
    return c.connect("127.0.0.1", this->sim().scriptPort()) == 0 && c.login("", "") == 0;
  }
  void clear() {
    auto& f = this->sim().scriptFaults();
    f.split_batches = false;
    f.join_batches = false;
    f.not_json = false;
    f.unknown_event = false;
    f.close_on_script = false;
    f.silent = false;
  }
};

TYPED_TEST_SUITE_P(ScriptFaultMatrix);

TYPED_TEST_P(ScriptFaultMatrix, EachFaultEndsCleanlyAndTheChannelCarriesOn) {
  const std::vector<Cell> cells = {
      {"batch end split across writes", [](ScriptFaults& f) { f.split_batches = true; }, false, true, nullptr},
      {"several batches in one write", [](ScriptFaults& f) { f.join_batches = true; }, false, true, nullptr},
      {"a batch that is not JSON", [](ScriptFaults& f) { f.not_json = true; }, false, true, "Parse json string |"},
      {"unknown events", [](ScriptFaults& f) { f.unknown_event = true; }, false, true, nullptr},
      {"peer closes when a script arrives", [](ScriptFaults& f) { f.close_on_script = true; }, true, false, nullptr},
      {"peer goes silent", [](ScriptFaults& f) { f.silent = true; }, false, false, nullptr},
  };
  for (const Cell& cell : cells) {
    SCOPED_TRACE(cell.what);
    Updates updates;  // outlives the client: the receive thread may call until it is gone
    mavo_test::LogCapture log;
    std::atomic<int> events{0};
    ScriptClient client(TypeParam::kMode);
    client.setLogHandler(log.handler());
    client.setEventHandler([&](int) { ++events; });
    client.subscribeVariableUpdate([&](const std::string& n, const std::string& v) { updates.add(n, v); });
    ASSERT_TRUE(this->open(client));
    cell.set(this->sim().scriptFaults());
    ASSERT_EQ(client.sendString("a = 1\nb = 2\na = 3"), 0);
    if (cell.delivered) {
      EXPECT_TRUE(waitUntil([&] { return updates.of("a").size() == 2; }));
      EXPECT_EQ(updates.of("a"), (std::vector<std::string>{"1", "3"}));
      EXPECT_EQ(updates.of("b"), std::vector<std::string>{"2"});
    }
    if (cell.lost) {
      EXPECT_TRUE(waitUntil([&] { return events == 1; }));
      EXPECT_FALSE(client.hasConnected());
    }
    if (cell.warning) { EXPECT_TRUE(log.has(Warning, cell.warning)); }
    this->clear();
    if (cell.lost) { ASSERT_TRUE(this->open(client)); }
    ASSERT_EQ(client.sendString("c = 7"), 0);
    EXPECT_TRUE(waitUntil([&] { return updates.of("c").size() == 1; }));
    EXPECT_EQ(updates.of("c"), std::vector<std::string>{"7"});
    EXPECT_EQ(events.load(), cell.lost ? 1 : 0);
  }
}

TYPED_TEST_P(ScriptFaultMatrix, RefusedAndRestartedController) {
  Updates updates;
  std::atomic<int> events{0};
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  ScriptClient client(TypeParam::kMode);
  client.setLogHandler(log.handler());
  client.setEventHandler([&](int) { ++events; });
  client.subscribeVariableUpdate([&](const std::string& n, const std::string& v) { updates.add(n, v); });
  ASSERT_TRUE(this->open(client));
  this->sim().stop();
  EXPECT_TRUE(waitUntil([&] { return events == 1; }));
  EXPECT_NE(client.connect("127.0.0.1", this->sim().scriptPort()), 0);  // nobody listens
  this->sim().start();
  ASSERT_TRUE(this->open(client));
  ASSERT_EQ(client.sendString("d = 4"), 0);
  EXPECT_TRUE(waitUntil([&] { return updates.of("d").size() == 1; }));
}

REGISTER_TYPED_TEST_SUITE_P(ScriptFaultMatrix, EachFaultEndsCleanlyAndTheChannelCarriesOn,
                            RefusedAndRestartedController);
using mavo_test::Transports;
INSTANTIATE_TYPED_TEST_SUITE_P(Both, ScriptFaultMatrix, Transports);

}  // namespace
}  // namespace mavo_interface
