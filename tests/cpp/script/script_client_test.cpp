// ScriptClient against the stand-in controller, over TCP and over the Unix socket: scripts run
// in Lua on the controller and their assignments and errors come back through the callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_capture.h"
#include "mavo_interface/rpc.h"
#include "mavo_interface/script.h"
#include "sim_fixture.h"

namespace mavo_sim {
namespace {

using mavo_interface::ScriptClient;
using mavo_interface::ScriptRuntimeState;
using mavo_interface::ScriptWriter;
using mavo_test::LogCapture;

// Traits for one transport. kMode selects the client's transport in its constructor, kUds sets the
// simulator option, and str wraps an expected string value as that transport renders it. The two
// texts are the errors sendString logs before connect and before login.
struct Tcp {
  static constexpr int kMode = 0;
  static constexpr bool kUds = false;
  static std::string str(const std::string& s) { return "\"" + s + "\""; }  // strings come quoted
  static constexpr const char* kNotConnected = "SCRIPT Tcp client send FAILED: not connected";
  static constexpr const char* kNotLogined = "SCRIPT Tcp client send FAILED: not logined";
};
struct Uds {
  static constexpr int kMode = 1;
  static constexpr bool kUds = true;
  static std::string str(const std::string& s) { return s; }  // and bare over the Unix socket
  static constexpr const char* kNotConnected = "SCRIPT Uds client send FAILED: not connected";
  static constexpr const char* kNotLogined = "SCRIPT Uds client send FAILED: not logined";
};

// What the callbacks saw, from the receive thread.
class Calls {
 public:
  // Callbacks run on the client's receive thread while the test thread reads, so every access
  // takes the mutex and get returns a copy.
  void add(std::string call) {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> get() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
  }
  // Waits through waitUntil until at least n calls are recorded, and returns false if they never
  // arrive.
  bool waitFor(std::size_t n) const {
    return waitUntil([&] { return get().size() >= n; });
  }
  // The data of the first error, parsed back from its JSON text.
  std::string firstError() const {
    for (const auto& c : get())
      if (c.rfind("error ", 0) == 0) return nlohmann::json::parse(c.substr(6, c.find(" | ") - 6)).get<std::string>();
    return "";
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

template <class T>
class ScriptChannelTest : public SimFixture {
 protected:
  // The instruction budget and the 8 MiB memory limit (8u << 20) are what end the runaway scripts
  // below.
  SimOptions options() const override {
    SimOptions o;
    o.script_uds = T::kUds;
    o.time_scale = 20;  // the vehicle drives a few metres in a fraction of a second
    o.script_instruction_budget = 5000000;
    o.script_memory_limit = 8u << 20;
    return o;
  }

  // The callbacks are in place before any connect, so the first message a test causes is recorded.
  void SetUp() override {
    SimFixture::SetUp();
    client_ = std::make_unique<ScriptClient>(T::kMode);
    client_->setLogHandler(log_.handler());
    client_->subscribeVariableUpdate([this](const std::string& n, const std::string& v) { calls_.add(n + "=" + v); });
    client_->subscribeScriptError2(
        [this](const std::string& d, const std::string& t) { calls_.add("error " + d + " | " + t); });
    // Only event code 1 is counted. The close, disconnect and destroy tests expect exactly one for
    // each connection that ends.
    client_->setEventHandler([this](int e) {
      if (e == 1) ++events_;
    });
  }
  // The client is destroyed first, while the simulator it talks to and the log capture it writes
  // to still exist.
  void TearDown() override {
    client_.reset();
    SimFixture::TearDown();
  }

  void connect() {
    ASSERT_EQ(client_->connect("127.0.0.1", sim().scriptPort()), 0);
    ASSERT_EQ(client_->login("admin", "admin"), 0);
  }

  // Opens a separate RPC connection to query and control the controller, with each request giving
  // up after 2000 ms.
  std::unique_ptr<mavo_interface::RpcClient> rpc() {
    auto rpc = std::make_unique<mavo_interface::RpcClient>(0);
    EXPECT_EQ(rpc->connect("127.0.0.1", port()), 0);
    rpc->setRequestTimeout(2000);
    rpc->login("admin", "admin");
    return rpc;
  }

  ScriptClient& client() { return *client_; }

  LogCapture log_;
  Calls calls_;
  std::atomic<int> events_{0};
  std::unique_ptr<ScriptClient> client_;
};

using Transports = ::testing::Types<Tcp, Uds>;
// Every typed test runs once over TCP and once over the Unix socket.
TYPED_TEST_SUITE(ScriptChannelTest, Transports);

TYPED_TEST(ScriptChannelTest, WriterScriptAssignmentsComeBack) {
  this->connect();
  ASSERT_EQ(this->client().send("main",
                                [](ScriptWriter& w) {
                                  w.append("a = 1").append("b = 'hi'").append("c = {1, 2.5, 3}");
                                  w.append("d = nil").append("e = true").append("a = a + 1");
                                  w.append("f = {name = 'pallet', w = 2}");
                                  return 0;
                                }),
            0);
  // Seven assignments give seven calls. Reassigning a reports it again as a=2, and the table with
  // a name field shows only "pallet".
  ASSERT_TRUE(this->calls_.waitFor(7));
  EXPECT_EQ(this->calls_.get(), (std::vector<std::string>{"a=1", "b=" + TypeParam::str("hi"), "c={1, 2.5, 3}",
                                                          "d=nil", "e=true", "a=2", "f=pallet"}));
}

TYPED_TEST(ScriptChannelTest, ErrorsComeWithTraceback) {
  this->connect();
  // The traceback starts with its heading, except for a text that never ran (it does not load):
  // no stack, so no heading over nothing.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"x = 1\nerror('boom')", "script:2: boom", "stack traceback:"},
      {"def main() \nlocal t = nil\ny = t.field\nend\n", "main:3: attempt to index a nil value (local 't')",
       "stack traceback:"},
      {"x = = 1", "script:1: unexpected symbol near '='", ""},
      // Quoting code with braces: the message is not cut in two on its way.
      {"error('near } \\n { here', 0)", "near } \n { here", "stack traceback:"},
  };
  // Each error call holds two JSON texts: the data, between the six characters of "error " and " |
  // ", and the traceback after it. A script that fails to load, like "x = = 1", brings an empty
  // traceback.
  for (const auto& [script, message, heading] : cases) {
    SCOPED_TRACE(script);
    const std::size_t before = this->calls_.get().size();
    ASSERT_EQ(this->client().sendString(script), 0);
    ASSERT_TRUE(waitUntil([&] {
      const auto calls = this->calls_.get();
      return calls.size() > before && calls.back().rfind("error ", 0) == 0;
    }));
    const std::string last = this->calls_.get().back();
    const auto bar = last.find(" | ");
    EXPECT_EQ(nlohmann::json::parse(last.substr(6, bar - 6)), message);
    const std::string traceback = nlohmann::json::parse(last.substr(bar + 3)).get<std::string>();
    if (heading.empty()) {
      EXPECT_EQ(traceback, "") << last;
    } else {
      EXPECT_EQ(traceback.rfind(heading, 0), 0u) << last;
    }
  }
}

TYPED_TEST(ScriptChannelTest, RunawayScriptsEndAndTheControllerStaysResponsive) {
  this->connect();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"while true do end", "instruction budget exceeded"},
      {"while true do pcall(function() while true do end end) end", "instruction budget exceeded"},
      {"local t = {} for i = 1, 1e9 do t[i] = string.rep('x', 100) .. i end", "not enough memory"},
      {"local s = string.rep('x', 1 << 30)", "not enough memory"},
      {"return io.open('/etc/passwd')", "attempt to index a nil value (global 'io')"},
      {"return os.exit(1)", "attempt to index a nil value (global 'os')"},
      {"return require('io')", "attempt to call a nil value (global 'require')"},
      {"return load(string.char(27) .. 'Lua')()", "attempt to call a nil value"},
  };
  for (const auto& [script, fragment] : cases) {
    SCOPED_TRACE(script);
    const std::size_t before = this->calls_.get().size();
    // Each runaway script must end in an error call containing the fragment. Endless loops stop on
    // the instruction budget and large allocations on the memory limit, and io, os and require are
    // absent globals in the controller's Lua.
    ASSERT_EQ(this->client().sendString(script), 0);
    ASSERT_TRUE(this->calls_.waitFor(before + 1));
    const std::string call = this->calls_.get().back();
    EXPECT_NE(call.find(fragment), std::string::npos) << call;
  }
  // A plain script still runs afterwards, so none of the failures left the controller stuck.
  ASSERT_EQ(this->client().sendString("after = 1"), 0);
  ASSERT_TRUE(waitUntil([&] { return this->calls_.get().back() == "after=1"; }));
}

TYPED_TEST(ScriptChannelTest, ScriptDrivesTheVehicleToAStation) {
  this->connect();
  ASSERT_EQ(this->client().send("drive",
                                [](ScriptWriter& w) {
                                  w.append("code = vehicle.goto_station('S2')");
                                  w.append("status = vehicle.wait(60)");
                                  w.append("local p = vehicle.pose()");
                                  // Rounds to one decimal so small driving error still compares
                                  // exactly: a pose x of 4.49 gives floor(44.9 + 0.5) / 10 = 4.5.
                                  w.append("x = math.floor(p.x * 10 + 0.5) / 10");
                                  w.append("y = math.floor(p.y * 10 + 0.5) / 10");
                                  w.append("battery = vehicle.battery() > 0");
                                  return 0;
                                }),
            0);
  ASSERT_TRUE(this->calls_.waitFor(5));
  EXPECT_EQ(this->calls_.get(), (std::vector<std::string>{"code=0", "status=" + TypeParam::str("FINISHED"), "x=4.5",
                                                          "y=1.5", "battery=true"}));
  auto rpc = this->rpc();
  // The pose read over RPC confirms the script moved the vehicle, within 0.05.
  EXPECT_NEAR(rpc->getAgvCurrentPose().x, 4.5, 0.05);
}

TYPED_TEST(ScriptChannelTest, RpcPausesResumesAndStopsTheRunningScript) {
  this->connect();
  auto rpc = this->rpc();
  EXPECT_EQ(rpc->getScriptStatus(), ScriptRuntimeState::STOPPED);
  // -6 is returned whenever the current state does not allow the request: pausing with nothing
  // running, resuming while running, or stopping once already stopped.
  EXPECT_EQ(rpc->scriptPaused(), -6);  // nothing runs
  ASSERT_EQ(this->client().sendString("started = 1\nvehicle.sleep(1e6)\nfinished = 1"), 0);
  // The first call, started=1, proves the script is running, and the long sleep keeps it running
  // for the rest of the test.
  ASSERT_TRUE(this->calls_.waitFor(1));
  EXPECT_EQ(rpc->getScriptStatus(), ScriptRuntimeState::RUNNING);
  EXPECT_EQ(rpc->scriptResume(), -6);
  EXPECT_EQ(rpc->scriptPaused(), 0);
  EXPECT_EQ(rpc->getScriptStatus(), ScriptRuntimeState::PAUSED);
  EXPECT_EQ(rpc->scriptResume(), 0);
  EXPECT_EQ(rpc->getScriptStatus(), ScriptRuntimeState::RUNNING);
  EXPECT_EQ(rpc->scriptPaused(), 0);
  EXPECT_EQ(rpc->scriptStop(), 0);  // also from paused
  EXPECT_EQ(rpc->getScriptStatus(), ScriptRuntimeState::STOPPED);
  EXPECT_EQ(rpc->scriptStop(), -6);
  // The runner is free again, and the stopped script said nothing more (no "finished", no error).
  ASSERT_EQ(this->client().sendString("next = 1"), 0);
  ASSERT_TRUE(this->calls_.waitFor(2));
  // next=1 proves the runner is free again. "finished" never arrives because stop ended the script
  // inside its sleep.
  EXPECT_EQ(this->calls_.get(), (std::vector<std::string>{"started=1", "next=1"}));
}

TYPED_TEST(ScriptChannelTest, SendChecks) {
  auto& c = this->client();
  EXPECT_EQ(c.sendString("a = 1"), -1);
  EXPECT_TRUE(this->log_.has(mavo_interface::Error, TypeParam::kNotConnected));
  ASSERT_EQ(c.connect("127.0.0.1", this->sim().scriptPort()), 0);
  EXPECT_EQ(c.sendString("a = 1"), -1);
  EXPECT_TRUE(this->log_.has(mavo_interface::Error, TypeParam::kNotLogined));
  ASSERT_EQ(c.login("", ""), 0);

  // "a = 1" is five characters, so the batch terminator is found at index 5 and the script is
  // refused before sending.
  EXPECT_EQ(c.sendString("a = 1\r\n\r\nb = 2"), -1);
  EXPECT_EQ(this->log_.messages(mavo_interface::Error).back(),
            "Script send fail! The script contains '\\r\\n\\r\\n' at index [5]\n");
  // 70000 bytes exceed 65535, the largest length two bytes can hold.
  EXPECT_EQ(c.sendString(std::string(70000, ' ') + "a = 1"), -1);  // no two-byte length for it
  EXPECT_EQ(c.sendFile("/nonexistent/script.lua"), -1);
  EXPECT_NE(this->log_.messages(mavo_interface::Error).back().find("/nonexistent/script.lua"), std::string::npos);

  const std::string path = ::testing::TempDir() + "script_client_test_" + std::to_string(TypeParam::kMode) + ".lua";
  {
    std::ofstream file(path);
    // The line of 600 dashes starts with "--", so it is a Lua comment and only the two assignments
    // report back.
    file << "from_file = 'x'\n" << std::string(600, '-') << "\nsecond = 2\n";  // more than one read chunk
  }
  EXPECT_EQ(c.sendString("a = 1\r\n\r\n"), 0);  // ending with it is fine
  // The comma operator makes the lambda return 0 after appending. Scripts built with ScriptWriter
  // are sent even with the terminator inside, so b and c both arrive.
  EXPECT_EQ(c.send("main", [](ScriptWriter& w) { return w.append("b = 2\r\n\r\nc = 3"), 0; }), 0);  // not checked
  EXPECT_EQ(c.sendFile(path), 0);
  std::remove(path.c_str());
  ASSERT_TRUE(this->calls_.waitFor(5));
  EXPECT_EQ(this->calls_.get(),
            (std::vector<std::string>{"a=1", "b=2", "c=3", "from_file=" + TypeParam::str("x"), "second=2"}));
  // No connection ended during these sends, so no event was raised.
  EXPECT_EQ(this->events_, 0);
}

TYPED_TEST(ScriptChannelTest, ConnectAndLoginTwice) {
  this->connect();
  // A second connect returns 1 and keeps the existing connection.
  EXPECT_EQ(this->client().connect("127.0.0.1", this->sim().scriptPort()), 1);
  EXPECT_TRUE(this->log_.has(mavo_interface::Warning, "SCRIPT client already connected"));
  const auto start = std::chrono::steady_clock::now();
  // The second login waits at least a second for an acknowledgement that never comes, then fails
  // with -1. The connection keeps receiving.
  EXPECT_EQ(this->client().login("admin", "admin"), -1);  // already polling: nobody acknowledges
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_TRUE(this->log_.has(mavo_interface::Error, TypeParam::kUds ? "Script Uds client login TIMEOUT: "
                                                                      : "Script Tcp client login TIMEOUT: "));
  // Still polling.
  ASSERT_EQ(this->client().sendString("still = true"), 0);
  ASSERT_TRUE(this->calls_.waitFor(1));
  EXPECT_EQ(this->calls_.get().back(), "still=true");
}

TYPED_TEST(ScriptChannelTest, EventOnceWhenTheControllerCloses) {
  this->connect();
  // With this fault set, the controller closes the connection when a script arrives.
  this->sim().scriptFaults().close_on_script = true;
  ASSERT_EQ(this->client().sendString("a = 1"), 0);
  ASSERT_TRUE(waitUntil([&] { return this->events_ == 1; }));
  EXPECT_FALSE(this->client().hasConnected());
  EXPECT_FALSE(this->client().hasLogined());
  // Disconnecting after the connection was already lost returns 0 without a second event. After
  // reconnecting, a deliberate disconnect raises one event and a repeated disconnect none.
  EXPECT_EQ(this->client().disconnect(), 0);
  EXPECT_EQ(this->events_, 1);
  // And the client comes back.
  this->sim().scriptFaults().close_on_script = false;
  this->connect();
  ASSERT_EQ(this->client().sendString("back = 1"), 0);
  ASSERT_TRUE(this->calls_.waitFor(1));
  EXPECT_EQ(this->calls_.get(), std::vector<std::string>{"back=1"});
  EXPECT_EQ(this->client().disconnect(), 0);
  EXPECT_EQ(this->events_, 2);
  EXPECT_EQ(this->client().disconnect(), 0);
  EXPECT_EQ(this->events_, 2);
}

TYPED_TEST(ScriptChannelTest, FaultyBatchesStillDeliverEveryUpdate) {
  struct Switch {
    const char* what;
    // Pointer to one atomic fault switch in ScriptFaults. Each switch is set for one script and
    // cleared after it, so the faults never combine.
    std::atomic<bool> ScriptFaults::*flag;
  };
  const std::vector<Switch> switches = {{"split inside the batch end", &ScriptFaults::split_batches},
                                        {"several batches in one write", &ScriptFaults::join_batches},
                                        {"a batch that is not JSON", &ScriptFaults::not_json},
                                        {"an unknown event", &ScriptFaults::unknown_event}};
  this->connect();
  for (const auto& s : switches) {
    SCOPED_TRACE(s.what);
    this->sim().scriptFaults().*(s.flag) = true;
    const std::size_t before = this->calls_.get().size();
    // Three assignments must give the same three calls in every fault mode: a batch split inside
    // its end, several batches in one write, a batch that is not JSON, and an unknown event.
    ASSERT_EQ(this->client().sendString("a = 1\nb = 'two'\nc = {3}"), 0);
    ASSERT_TRUE(this->calls_.waitFor(before + 3));
    const auto calls = this->calls_.get();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
              (std::vector<std::string>{"a=1", "b=" + TypeParam::str("two"), "c={3}"}));
    this->sim().scriptFaults().*(s.flag) = false;
  }
}

TYPED_TEST(ScriptChannelTest, SilentControllerKeepsTheConnection) {
  this->connect();
  auto rpc = this->rpc();
  this->sim().scriptFaults().silent = true;
  // The goal shows that the script ran, and so that its report went nowhere.
  ASSERT_EQ(this->client().sendString("quiet = 1\nvehicle.goto_station('S2')"), 0);
  // The navigation status leaving NONE shows the script ran, even though none of its reports
  // arrived.
  ASSERT_TRUE(waitUntil([&] { return rpc->getNavInfo().status != mavo_interface::FeedbackStatus::NONE; }));
  this->sim().scriptFaults().silent = false;
  EXPECT_TRUE(this->client().hasConnected());
  ASSERT_EQ(this->client().sendString("loud = 1"), 0);
  ASSERT_TRUE(this->calls_.waitFor(1));
  // quiet=1 is never delivered later; only the report sent after the silence ends arrives.
  EXPECT_EQ(this->calls_.get(), std::vector<std::string>{"loud=1"});
}

TYPED_TEST(ScriptChannelTest, DestroyedWhilePolling) {
  this->connect();
  // Destroying the connected client raises the event once and logs the logout.
  this->client_.reset();  // joins the receive thread
  EXPECT_EQ(this->events_, 1);
  EXPECT_TRUE(this->log_.has(mavo_interface::Info, TypeParam::kUds ? "Script Uds Client logout" : "Script Tcp Client logout"));
}

TYPED_TEST(ScriptChannelTest, DestroyedWhileACallbackRuns) {
  this->connect();
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  this->client().subscribeVariableUpdate([&](const std::string&, const std::string&) {
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a slow application callback
    left = true;
  });
  ASSERT_EQ(this->client().sendString("a = 1"), 0);
  ASSERT_TRUE(waitUntil([&] { return entered.load(); }));
  this->client_.reset();
  // left is already true, so the destructor waited for the running callback instead of returning
  // while it ran.
  EXPECT_TRUE(left);  // the destructor waited for the callback
}

TYPED_TEST(ScriptChannelTest, CallbackReplacedWhileMessagesArrive) {
  this->connect();
  std::atomic<int> seen{0};
  ASSERT_EQ(this->client().sendString("for i = 1, 2000 do v = i end"), 0);
  // Replacing the callback 200 times while 2000 updates arrive must lose none. Every update
  // reaches either the original recorder or one of the replacements, which all count into seen.
  for (int i = 0; i < 200; ++i) {
    this->client().subscribeVariableUpdate([&](const std::string&, const std::string&) { ++seen; });
  }
  ASSERT_TRUE(waitUntil([&] { return seen + static_cast<int>(this->calls_.get().size()) >= 2000; }));
}

// The Unix variant ignores the address and the port it is given.
TEST(ScriptUdsTest, ConnectIgnoresAddressAndPort) {
  SimOptions o;
  o.script_uds = true;
  o.script_tcp = false;
  Sim sim(o);
  ASSERT_NO_THROW(sim.start());
  LogCapture log;  // outlives the client, which logs while it is destroyed
  ScriptClient client(1);
  client.setLogHandler(log.handler());
  // Neither "not an address" nor port 1 is used; the connection is made through the socket.
  EXPECT_EQ(client.connect("not an address", 1), 0);
  EXPECT_TRUE(log.has(mavo_interface::Info, "Connect to Script Uds successed"));
  EXPECT_EQ(client.disconnect(), 0);
  EXPECT_TRUE(log.has(mavo_interface::Info, "SCRIPT Uds client disconnected."));
  sim.stop();
}

TEST(ScriptTcpTest, ConnectFailures) {
  LogCapture log;  // outlives the client, which logs while it is destroyed
  int events = 0;
  ScriptClient client(0);
  client.setLogHandler(log.handler());
  client.setEventHandler([&](int) { ++events; });
  // Nothing listens on port 1 of localhost here, so connect returns -1. An unresolvable host name
  // throws std::system_error instead.
  EXPECT_EQ(client.connect("127.0.0.1", 1), -1);
  EXPECT_TRUE(log.has(mavo_interface::Error, "SCRIPT client connected FAILED: "));
  EXPECT_THROW(client.connect("no.such.host", 1), std::system_error);
  EXPECT_EQ(client.login("", ""), -1);
  EXPECT_EQ(client.disconnect(), 0);
  // login without a connection fails, and disconnect without one returns 0. No event is raised
  // because no connection was ever made.
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace mavo_sim
