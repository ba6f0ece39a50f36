// The JSON-RPC layer on a connector that answers with scripted reply texts: request text,
// reply validation, the error mapping and exception-free mode, independent of any socket.
#include "rpc/json_rpc_client.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "rpc/mavo_interface_impl.h"
#include "rpc/id_scan.h"

namespace mavo_interface {
namespace {

// Stands in for the transport: each request text is kept in `sent` in call order, parsed back to
// JSON and handed to `answer`, whose string becomes the reply the client decodes, so a test
// scripts replies per request without a socket.
class ScriptedConnector : public IClientConnector {
 public:
  std::function<std::string(const nlohmann::json& request)> answer;
  std::vector<std::string> sent;
  std::string Send(std::string request) override {
    sent.push_back(request);
    return answer(nlohmann::json::parse(request));
  }
};

// A reply for the request with `body` merged in ("result" or "error").
std::function<std::string(const nlohmann::json&)> replyWith(const std::string& body) {
  // Echoes the request's id through dump(), so a string id stays quoted and the reply matches its
  // request; for example, the body `"result":7` becomes {"id":"<request
  // id>","jsonrpc":"2.0","result":7}. The body must be whole members with no trailing comma.
  return [body](const nlohmann::json& request) {
    return R"({"id":)" + request["id"].dump() + R"(,"jsonrpc":"2.0",)" + body + "}";
  };
}

class JsonRpcTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedConnector> connector = std::make_shared<ScriptedConnector>();
  // DryRunSendsNothing passes true here to get a client that sends nothing; false makes every call
  // reach the scripted connector.
  MavoInterfaceImpl impl{connector, false};
  // error_no is reached through the class, not an instance, so it is reset before each test to
  // keep a code left by an earlier test out of this one.
  void SetUp() override { IClientConnector::error_no = 0; }
};

TEST_F(JsonRpcTest, RequestTextIsCompactWithSortedKeysAndNoEmptyParams) {
  connector->answer = replyWith(R"("result":{})");
  // The call fails only after the request was sent, so the request text can still be checked.
  EXPECT_THROW(impl.getAgvDetails(), MavoException);  // an empty object is no AgvDetails
  ASSERT_EQ(connector->sent.size(), 1u);
  // The whole text must match: an 8-4-4 id, then jsonrpc and method in key order, and no params
  // key when the method takes none.
  EXPECT_TRUE(std::regex_match(connector->sent[0],
                               std::regex(R"(\{"id":"[0-9a-zA-Z]{8}-[0-9a-zA-Z]{4}-[0-9a-zA-Z]{4}",)"
                                          R"("jsonrpc":"2.0","method":"MavoInterface.getAgvDetails"\})")))
      << connector->sent[0];

  connector->answer = replyWith(R"("result":7)");
  EXPECT_EQ(impl.setSystemClock("2026-12-12 10:00:00"), 7);
  // Sorted keys put params after method, with the argument under "stamp".
  EXPECT_NE(connector->sent[1].find(R"("method":"MavoInterface.setSystemClock","params":{"stamp":"2026-12-12 10:00:00"}})"),
            std::string::npos)
      << connector->sent[1];
  // Every request takes its own id.
  EXPECT_NE(nlohmann::json::parse(connector->sent[0])["id"], nlohmann::json::parse(connector->sent[1])["id"]);
}

TEST_F(JsonRpcTest, FailuresMapToLibraryCodesWithTheMethodInTheText) {
  struct Case {
    const char* body;
    int code;
    const char* text;  // what() after "MavoInterface.restartAgv-"
  };
  // Standard codes -32600, -32601, -32602, -32603, -32050 and -32700 map to -9 through -14. Any
  // other negative code maps to -13, a malformed error object maps to -12 with -32603 text, and a
  // result of the wrong type maps to -14. For example, -32602 with data appends ", data: " and the
  // compact data.
  const Case cases[] = {
      {R"("error":{"code":-32600,"message":"bad"})", -9, "-32600: bad"},
      {R"("error":{"code":-32601,"message":"Method not found"})", -10, "-32601: Method not found"},
      {R"("error":{"code":-32602,"message":"bad","data":{"k":1}})", -11, R"(-32602: bad, data: {"k":1})"},
      {R"("error":{"code":-32603,"message":"bad"})", -12, "-32603: bad"},
      {R"("error":{"code":-32050,"message":"busy"})", -13, "-32050: busy"},
      {R"("error":{"code":-32700,"message":"bad"})", -14, "-32700: bad"},
      // Controller-defined codes outside the JSON-RPC table are server errors, not success.
      {R"("error":{"code":-1,"message":"own"})", -13, "-1: own"},
      // Beyond int: kept exactly, never narrowed into a JSON-RPC code it is not.
      {R"("error":{"code":-4294999897,"message":"wide"})", -13, "-4294999897: wide"},
      {R"("error":{"code":5,"message":"positive"})", -12,
       R"(-32603: invalid error response: "code" (negative number) and "message" (string) are required)"},
      {R"("error":"plain text")", -12, "-32603: plain text"},
      {R"("other":1)", -12, R"(-32603: invalid server response: neither "result" nor "error" fields found)"},
      {R"("result":null)", -14, "[json.exception.type_error.302] type must be number, but is null"},
  };
  for (const auto& c : cases) {
    connector->answer = replyWith(c.body);
    try {
      impl.restartAgv();
      ADD_FAILURE() << c.body << " did not fail";
    } catch (const MavoException& e) {
      EXPECT_EQ(e.code(), c.code) << c.body;
      EXPECT_EQ(std::string(e.what()), std::string("MavoInterface.restartAgv-") + c.text) << c.body;
      // errorCode() keeps the same code the exception carried.
      EXPECT_EQ(impl.errorCode(), c.code) << c.body;
    }
  }
}

TEST_F(JsonRpcTest, NonJsonReplyIsAParseError) {
  connector->answer = [](const nlohmann::json&) { return std::string("not json"); };
  try {
    impl.restartAgv();
    FAIL();
  } catch (const MavoException& e) {
    EXPECT_EQ(e.code(), -14);
    // find rather than equality, because the JSON library's own parse message follows this prefix.
    EXPECT_NE(std::string(e.what()).find("MavoInterface.restartAgv--32700: invalid JSON response from server: "),
              std::string::npos)
        << e.what();
  }
}

TEST_F(JsonRpcTest, TransportFailuresPassThroughUnchanged) {
  // An exception from the connector reaches the caller as thrown: same code, and no method-name
  // prefix added to its text.
  connector->answer = [](const nlohmann::json&) -> std::string { throw MavoException(-6, "RPC request timeout."); };
  try {
    impl.getNavInfo();
    FAIL();
  } catch (const MavoException& e) {
    EXPECT_EQ(e.code(), -6);
    EXPECT_STREQ(e.what(), "RPC request timeout.");
  }
}

TEST_F(JsonRpcTest, ExceptionFreeModeReturnsPlaceholdersAndKeepsTheCodePerThread) {
  // With exceptions off, each failed call returns a fixed placeholder of its return type, and only
  // errorCode() tells which failure happened: here -10 for -32601.
  EXPECT_EQ(impl.setExceptionFree(true), 0);
  connector->answer = replyWith(R"("error":{"code":-32601,"message":"nope"})");
  EXPECT_EQ(impl.restartAgv(), 0);
  EXPECT_EQ(impl.isObstacleAhead(1.0), true);
  EXPECT_EQ(impl.getAgvLogMessage(), "\"str\"");
  EXPECT_EQ(impl.getScriptStatus(), ScriptRuntimeState::STOPPED);
  EXPECT_EQ(impl.getWifiList().size(), 6u);
  EXPECT_EQ(impl.errorCode(), -10);

  int other_thread_code = 99;
  // The code is kept per thread: a thread that made no call reads 0.
  std::thread([&] { other_thread_code = impl.errorCode(); }).join();
  EXPECT_EQ(other_thread_code, 0);

  // A success does not reset the code: the placeholder tells a failure, the code tells which.
  connector->answer = replyWith(R"("result":3)");
  // The result 3 comes through, yet the earlier -10 stays, so a caller must test the returned
  // value before trusting the code.
  EXPECT_EQ(impl.restartAgv(), 3);
  EXPECT_EQ(impl.errorCode(), -10);
}

TEST_F(JsonRpcTest, DryRunSendsNothing) {
  // Dry run returns the same kind of placeholders (error_code -1, an empty name, six list entries)
  // and never calls Send.
  MavoInterfaceImpl dry(connector, true);
  EXPECT_EQ(dry.getCurrentMapHeader().error_code, -1);
  EXPECT_EQ(dry.getAgvDetails().name, "");
  EXPECT_EQ(dry.getMapList().size(), 6u);
  EXPECT_TRUE(connector->sent.empty());
}

TEST(JsonRpcId, EightFourFourFromTheAlphabet) {
  const std::regex shape("[0-9a-zA-Z]{8}-[0-9a-zA-Z]{4}-[0-9a-zA-Z]{4}");
  std::set<std::string> seen;
  // 100 ids, each of the right shape and all distinct, so no two requests in a run share one.
  for (int i = 0; i < 100; ++i) {
    const auto id = JsonRpcClient::get_uuid();
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace mavo_interface

namespace mavo_interface {
namespace {

// scanId reads only as far as the top-level id: ids nested in result are passed over, a top-level
// array has none, and the id may be any JSON value, null or object included.
TEST(IdScan, FindsTheTopLevelIdOnly) {
  struct Case {
    const char* text;
    IdScan scan;
    nlohmann::json id;
  };
  const Case cases[] = {
      {R"({"id":"abc","result":1})", IdScan::kFound, "abc"},
      {R"({"result":{"id":"inner"},"id":7})", IdScan::kFound, 7},
      {R"({"result":[{"id":1}]})", IdScan::kMissing, nullptr},
      {R"({"id":{"a":1},"result":1})", IdScan::kFound, nlohmann::json::object()},
      {R"([1,2])", IdScan::kMissing, nullptr},
      {R"({"id":null})", IdScan::kFound, nullptr},
      // What follows the id is left to the full parse of the JSON-RPC client.
      {R"({"id":"x","result":)", IdScan::kFound, "x"},
  };
  for (const auto& c : cases) {
    nlohmann::json id;
    EXPECT_EQ(scanId(c.text, id), c.scan) << c.text;
    if (c.scan == IdScan::kFound) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
  nlohmann::json id;
  // Text that breaks before any top-level id is found throws the library's parse_error instead of
  // returning kMissing.
  EXPECT_THROW(scanId(R"({"result":tru)", id), nlohmann::json::parse_error);
}

}  // namespace
}  // namespace mavo_interface

namespace mavo_interface {
namespace {

TEST(Login, DigestAndMessage) {
  // Bits set in each byte of "Qm7#vT2!pX9%eR4$wK6z" + "admin" + the 50-byte suffix, worked out
  // byte by byte: Q=0x51 has 3, m=0x6D has 5, 7=0x37 has 5, ...
  const std::string admin = "355353323343433264453354523454533344343323523334444345435455646464445244435";
  EXPECT_EQ(passwordDigest("admin"), admin);
  // The digest has one digit per byte: 20 for the fixed prefix, then the password's bytes, then
  // the 50-byte suffix. That gives 70 for an empty password and 75 for "admin".
  EXPECT_EQ(passwordDigest("").size(), 70u);
  // The password's bytes start at offset 20: 0xFF has 8 bits set and 0x00 has none, giving "80".
  EXPECT_EQ(passwordDigest(std::string("\xff\x00", 2)).substr(20, 2), "80");
  // Four newline-terminated lines: the login marker, the user, the password digest, and 4000.
  EXPECT_EQ(loginMessage("admin", "admin"), "__login__\nadmin\n" + admin + "\n4000\n");
}

}  // namespace
}  // namespace mavo_interface
