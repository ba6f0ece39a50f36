// The RPC channel against a controller that answers with documents built to hurt: nested far
// deeper than any record, larger than the memory a reply may cost, numbers that no int holds.
// Each is refused as an invalid reply (-14) within bounded time, the process survives, and the
// same client's next call is answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failure.h"
#include "hostile_test.h"
#include "mavo_interface/error.h"
#include "mavo_interface/rpc.h"

namespace mavo_interface {
namespace {

using mavo_test::HostileController;
using mavo_test::nestedJson;
using mavo_test::rpcErrorWithData;
using mavo_test::rpcResult;

constexpr const char* kInvalidReply = "invalid JSON response from server: ";
constexpr const char* kTooDeep = "nested deeper than 512 levels";
constexpr const char* kOverBudget = "exceeds the memory budget";
constexpr const char* kGood = "MavoInterface.good";

// Logs in to `controller` with a request time-out long enough for replies of tens of megabytes
// on a loaded machine; `max_reply` > 0 bounds the reply size.
void open(RpcClient& client, mavo_test::LogCapture& log, const HostileController& controller, std::size_t max_reply) {
  client.setLogHandler(log.handler());
  if (max_reply > 0) {
    ASSERT_EQ(client.setMaxReplySize(max_reply), 0);
  }
  ASSERT_EQ(client.connect("127.0.0.1", controller.port()), 0);
  client.setRequestTimeout(30000);
  ASSERT_EQ(client.login("admin", "admin"), 0);
}

// Answers kGood with 7 and every other method with what `hostile` makes of the request's id.
mavo_test::Attack hostileExceptGood(std::function<std::string(const std::string& id)> hostile) {
  return mavo_test::answerRequests([hostile](const std::string& id, const std::string& method) {
    return method == kGood ? rpcResult(id, "7") : hostile(id);
  });
}

// "[]," repeated: few bytes per value, and each value a node of the document.
std::string manyEmptyArrays(std::size_t bytes) {
  std::string out = "[";
  while (out.size() + 3 < bytes) out += "[],";
  return out + "[]]";
}

// A map record whose cell array is "[0" repeated: not the regular shape of a grid.
std::string brokenGrid(std::size_t bytes) {
  std::string out =
      R"({"data":)";
  out.reserve(bytes + 200);
  while (out.size() < bytes) out += "[0";
  return out;
}

struct Refused {
  const char* name;
  std::function<std::string(const std::string& id)> reply;
  std::function<void(RpcClient&)> call;
  std::vector<std::string> says;  // the message holds each
  std::size_t max_reply = 0;      // > 0: setMaxReplySize
  friend void PrintTo(const Refused& row, std::ostream* out) { *out << row.name; }
};

void callMethod(RpcClient& c) { c.callMethod("MavoInterface.getNavInfo"); }
void getAgvDetails(RpcClient& c) { (void)c.getAgvDetails(); }
void getGridMap(RpcClient& c) { (void)c.getGridMapFromAgv(Header{}); }
void cancelNavigation(RpcClient& c) { (void)c.cancelNavigation(); }

// Replies are made when asked for, so that no case costs memory before it runs.
using Text = std::function<std::string()>;
std::function<std::string(const std::string&)> result(Text text) {
  return [text](const std::string& id) { return rpcResult(id, text()); };
}
std::function<std::string(const std::string&)> errorData(Text text) {
  return [text](const std::string& id) { return rpcErrorWithData(id, text()); };
}
Text deep(std::size_t depth) {
  return [depth] { return nestedJson(depth); };
}
Text literal(const char* text) {
  return [text] { return std::string(text); };
}

constexpr std::size_t kDeep = 200000;

const Refused kRefused[] = {
    {"ErrorDataNestedDeep_CallMethod", errorData(deep(kDeep)), callMethod, {kInvalidReply, kTooDeep}},
    {"ErrorDataNestedDeep_Record", errorData(deep(kDeep)), getAgvDetails, {kInvalidReply, kTooDeep}},
    {"ResultNestedDeep_CallMethod", result(deep(kDeep)), callMethod, {kInvalidReply, kTooDeep}},
    {"ResultNestedDeep_Record", result(deep(kDeep)), getAgvDetails, {kInvalidReply, kTooDeep}},
    // The reply's object is a level of its own: a result 512 deep makes a reply 513 deep.
    {"ResultOneLevelTooDeep", result(deep(512)), callMethod, {kInvalidReply, kTooDeep}},
    // Tens of megabytes that the large-record reader cannot take and the general one must
    // refuse at once, not after minutes.
    {"GridOfOpenArrays", result([] { return brokenGrid(70u << 20); }), getGridMap, {kInvalidReply}},
    {"ManyValuesOverTheMemoryBudget", result([] { return manyEmptyArrays(900 * 1024); }), callMethod, {kInvalidReply, kOverBudget},
     1u << 20},
    // An int operation: a value that is no int is refused, never turned into 0 ("done").
    {"IntResultBeyondInt", result(literal("4294967296")), cancelNavigation, {}},
    {"IntResultFalse", result(literal("false")), cancelNavigation, {}},
    {"IntResultHugeDouble", result(literal("1e300")), cancelNavigation, {}},
    {"IntResultText", result(literal(R"("0")")), cancelNavigation, {}},
};

class RpcRefusesHostileReply : public mavo_test::HostileTestWithParam<Refused> {};

TEST_P(RpcRefusesHostileReply, WithInvalidReplyAndTheNextCallWorks) {
  const Refused& row = GetParam();
  HostileController controller(hostileExceptGood(row.reply));
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RpcClient client(0);
  ASSERT_NO_FATAL_FAILURE(open(client, log, controller, row.max_reply));

  MavoException refused(0, "");
  const auto took = mavo_test::timed([&] { refused = mavo_test::failure([&] { row.call(client); }); });
  EXPECT_EQ(refused.code(), -14) << refused.what();
  for (const auto& part : row.says) EXPECT_THAT(refused.what(), ::testing::HasSubstr(part));
  EXPECT_LT(took, std::chrono::seconds(30));

  EXPECT_EQ(client.callMethod(kGood), 7);
}

INSTANTIATE_TEST_SUITE_P(Hostile, RpcRefusesHostileReply, ::testing::ValuesIn(kRefused), mavo_test::RowName());

// The bounds leave room for every honest reply: as deep as allowed, or as large as allowed when
// made of plain numbers.
struct Accepted {
  const char* name;
  Text result;
  std::size_t max_reply;
  friend void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }
};

std::string zeros(std::size_t bytes) {
  std::string out = "[0";
  while (out.size() + 3 < bytes) out += ",0";
  return out + "]";
}

const Accepted kAccepted[] = {
    {"NestedExactlyToTheLimit", deep(511), 0},  // in a reply 512 deep
    {"PlainNumbersCloseToTheReplyBound", [] { return zeros((1u << 20) - 200); }, 1u << 20},
};

class RpcAcceptsHonestReply : public mavo_test::HostileTestWithParam<Accepted> {};

TEST_P(RpcAcceptsHonestReply, AsSent) {
  const Accepted& row = GetParam();
  const std::string text = row.result();
  HostileController controller(hostileExceptGood([&](const std::string& id) { return rpcResult(id, text); }));
  mavo_test::LogCapture log;  // outlives the client, which logs until it is gone
  RpcClient client(0);
  ASSERT_NO_FATAL_FAILURE(open(client, log, controller, row.max_reply));
  EXPECT_EQ(client.callMethod("MavoInterface.getNavInfo"), nlohmann::json::parse(text));
}

INSTANTIATE_TEST_SUITE_P(Hostile, RpcAcceptsHonestReply, ::testing::ValuesIn(kAccepted), mavo_test::RowName());

}  // namespace
}  // namespace mavo_interface
