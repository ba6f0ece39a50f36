// What the receive path makes of the bytes the controller sends: batches gathered across reads,
// cut into messages, values rendered, callbacks called. Fed directly, chunk by chunk, as reads
// would deliver them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "log_capture.h"
#include "script/script_batch.h"

namespace mavo_interface {
namespace {

// Builds one updateVariable object. value is spliced in as raw JSON text, so callers pass "3",
// "null" or an already quoted "\"hi\"".
std::string update(const std::string& name, const std::string& type, const std::string& value) {
  return "{\"event\":\"updateVariable\",\"name\":\"" + name + "\",\"type\":\"" + type + "\",\"value\":" + value + "}";
}
// The four bytes that close a batch. Nothing is decoded until they have all been seen, even when
// they arrive split across reads.
const std::string kEnd = "\r\n\r\n";

// calls lists only the calls this read adds. The test accumulates them, so recorder.calls must
// equal every step's calls so far, in order.
struct Step {
  std::string bytes;                // one read
  std::vector<std::string> calls;   // the callback calls this read causes
};

struct Case {
  const char* what;
  // warnings is the number of Warning messages the whole case must log.
  bool quote_strings;               // true as over TCP, false as over the Unix socket
  std::vector<Step> steps;
  int warnings = 0;
  bool one_argument_error = false;  // subscribe only the error callback without traceback
};

class Recorder {
 public:
  // Records an update as "name=value", a one-argument error as "error data" and a two-argument
  // error as "error data | traceback", so each case can tell which callback the decoder chose.
  explicit Recorder(ScriptBatchDecoder& decoder, bool one_argument_error) {
    // Two names make the callback throw after recording its call: an application's failure,
    // standard or not, must cost only its own message.
    decoder.setVariableUpdate([this](const std::string& n, const std::string& v) {
      calls.push_back(n + "=" + v);
      if (n == "throws") throw std::runtime_error("application failure");
      if (n == "throws_int") throw 7;
    });
    decoder.setScriptError([this](const std::string& d) { calls.push_back("error " + d); });
    // When both error callbacks are set, only the traceback form is called. Without it, the
    // one-argument form gets the error. An error with no traceback still reaches the two-argument
    // form, with an empty traceback.
    if (!one_argument_error) {
      decoder.setScriptErrorWithTraceback(
          [this](const std::string& d, const std::string& t) { calls.push_back("error " + d + " | " + t); });
    }
  }
  std::vector<std::string> calls;
};

TEST(ScriptBatchTest, ReceivedBytesToCallbacks) {
  // Rendering rules these rows fix: strings are quoted only when quote_strings is true, and a nil
  // update shows nil whatever its value. A table of numbers and booleans becomes a brace list,
  // with booleans as 1 and 0 and numbers in six significant digits: 1234567.25 becomes
  // 1.23457e+06, while a plain number keeps 1234567.25. A table holding a string, or a value of
  // another type, passes on as its JSON text, and an object with a name field shows just that
  // name.
  const std::vector<Case> cases = {
      {"one number", true, {{update("a", "number", "3") + kEnd, {"a=3"}}}},
      {"two batches in one read", true,
       {{update("a", "number", "1") + kEnd + update("b", "number", "2") + kEnd, {"a=1", "b=2"}}}},
      {"two batches in one read, Unix socket: every update delivered", false,
       {{update("a", "number", "1") + kEnd + update("b", "number", "2") + kEnd, {"a=1", "b=2"}}}},
      {"batch split across reads", true,
       {{"{\"event\":\"updateVariable\",\"name\":\"a\",", {}}, {"\"type\":\"number\",\"value\":3}" + kEnd, {"a=3"}}}},
      {"batch end split across reads", true,
       {{update("a", "number", "3") + "\r\n", {}}, {"\r\n", {"a=3"}}}},
      {"batch end split three ways", true,
       {{update("a", "number", "3") + "\r", {}}, {"\n\r", {}}, {"\n", {"a=3"}}}},
      {"a complete batch is decoded at once, the start of the next waits", true,
       {{update("a", "number", "1") + kEnd + "{\"event\":\"update", {"a=1"}},
        {"Variable\",\"name\":\"b\",\"type\":\"number\",\"value\":2}" + kEnd, {"b=2"}}}},
      {"several objects in one batch", true,
       {{update("a", "number", "1") + "\n" + update("b", "boolean", "true") + " \t" + update("c", "nil", "null") + kEnd,
         {"a=1", "b=true", "c=nil"}}}},
      {"string over TCP is quoted", true, {{update("s", "string", "\"hi\"") + kEnd, {"s=\"hi\""}}}},
      {"string over the Unix socket is bare", false, {{update("s", "string", "\"hi\"") + kEnd, {"s=hi"}}}},
      {"each type", true,
       {{update("t", "table", "[1,2.5,3]") + kEnd + update("u", "table", "[\"x\",1]") + kEnd +
             update("v", "table", "[true,false,7]") + kEnd + update("w", "table", "[]") + kEnd +
             update("o", "table", "{\"name\":\"pallet\",\"w\":2}") + kEnd + update("p", "table", "{\"w\":2}") + kEnd +
             update("n", "nil", "42") + kEnd + update("f", "function", "\"function: 0x1\"") + kEnd +
             update("d", "userdata", "null") + kEnd + update("h", "thread", "\"thread: 0x2\"") + kEnd +
             update("x", "number", "1234567.25") + kEnd + update("k", "other", "{\"a\":1}") + kEnd,
         {"t={1, 2.5, 3}", "u=[\"x\",1]", "v={1, 0, 7}", "w={}", "o=pallet", "p={w = 2}", "n=nil", "f=\"function: 0x1\"",
          "d=null", "h=\"thread: 0x2\"", "x=1234567.25", "k={\"a\":1}"}}}},
      // Named keys read as the script writes them, nested, in key order; keys 1..n as a list.
      {"table with named keys", true,
       {{update("p", "table", R"({"x":1.5,"y":-2,"yaw":0.0})") + kEnd +
             update("q", "table", R"({"tag":"a","at":{"1":"S1","2":"S2"},"two words":null,"3d":[1,true]})") + kEnd,
         {"p={x = 1.5, y = -2, yaw = 0.0}", R"(q={["3d"] = {1, true}, at = {"S1", "S2"}, tag = "a", ["two words"] = nil})"}}}},
      {"table of numbers written with six digits", true,
       {{update("t", "table", "[1234567.25,0.1]") + kEnd, {"t={1.23457e+06, 0.1}"}}}},
      {"error with traceback", true,
       {{"{\"event\":\"error\",\"data\":\"main:2: boom\",\"traceback\":\"stack traceback:\\n\\tmain:2\"}" + kEnd,
         {"error \"main:2: boom\" | \"stack traceback:\\n\\tmain:2\""}}}},
      {"error without traceback", true,
       {{"{\"event\":\"error\",\"data\":{\"code\":7}}" + kEnd, {"error {\"code\":7} | "}}}},
      {"error, only the one-argument callback", true,
       {{"{\"event\":\"error\",\"data\":\"boom\",\"traceback\":\"tb\"}" + kEnd, {"error \"boom\""}}},
       0,
       true},
      {"error text quoting code with braces stays whole", true,
       {{"{\"event\":\"error\",\"data\":\"near 'x = } \\n {'\",\"traceback\":\"t } {\"}\n" + update("a", "number", "1") +
             kEnd,
         {"error \"near 'x = } \\n {'\" | \"t } {\"", "a=1"}}}},
      {"not JSON, then the next batch", true,
       {{"this is not JSON" + kEnd, {}}, {update("a", "number", "1") + kEnd, {"a=1"}}},
       1},
      {"not JSON and a good batch in one read", true,
       {{"this is not JSON" + kEnd + update("a", "number", "1") + kEnd, {"a=1"}}},
       1},
      {"unknown event and no event are ignored", true,
       {{"{\"event\":\"heartbeat\",\"data\":1}\n{\"data\":2}\n" + update("a", "number", "1") + kEnd, {"a=1"}}}},
      {"name that is not a string", true,
       {{"{\"event\":\"updateVariable\",\"name\":5,\"type\":\"number\",\"value\":1}" + kEnd + update("a", "number", "1") +
             kEnd,
         {"a=1"}}},
       1},
      {"top level that is not an object", true, {{"[1,2]" + kEnd, {}}}, 1},
      {"missing value", true,
       {{"{\"event\":\"updateVariable\",\"name\":\"a\",\"type\":\"number\"}" + kEnd, {}}}, 1},
      {"callbacks that throw: each logged, the messages after still delivered", true,
       {{update("throws", "number", "1") + "\n" + update("throws_int", "number", "2") + "\n" + update("a", "number", "3") +
             kEnd,
         {"throws=1", "throws_int=2", "a=3"}}},
       2},
      {"start repaired: object without its opening brace", true,
       {{"\"event\":\"updateVariable\",\"name\":\"a\",\"type\":\"number\",\"value\":1}" + kEnd, {"a=1"}}}},
  };
  // Text that is not JSON, a non-string name, a non-object top level, a missing value and each
  // throwing callback each cost one warning and only their own message. An unknown or absent event
  // is dropped without a warning.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mavo_test::LogCapture log;
    ScriptBatchDecoder decoder(c.quote_strings);
    Recorder recorder(decoder, c.one_argument_error);
    std::vector<std::string> expected;
    for (const auto& step : c.steps) {
      // One feed call per step, as one read would deliver the bytes.
      decoder.feed(step.bytes.data(), step.bytes.size(), log.handler());
      expected.insert(expected.end(), step.calls.begin(), step.calls.end());
      EXPECT_EQ(recorder.calls, expected);
    }
    EXPECT_EQ(log.messages(Warning).size(), static_cast<std::size_t>(c.warnings));
    // Every case ends its input with kEnd, so nothing may stay gathered afterwards.
    EXPECT_EQ(decoder.pending(), 0u);
  }
}

TEST(ScriptBatchTest, ParseFailureLogsTheRepairedText) {
  mavo_test::LogCapture log;
  ScriptBatchDecoder decoder(true);
  const std::string bytes = "not json" + kEnd;
  decoder.feed(bytes.data(), bytes.size(), log.handler());
  ASSERT_EQ(log.messages(Warning).size(), 1u);
  // The warning quotes the text after repair: {" is put ahead of the bytes that arrived, and the
  // batch end is still attached.
  EXPECT_TRUE(log.has(Warning, "Parse json string |{\"not json\r\n\r\n| FAILED:[json.exception.parse_error"))
      << log.messages(Warning)[0];
}

TEST(ScriptBatchTest, SplitsLikeTheBoundariesBetweenObjects) {
  // A piece loses the whitespace that separated it from the next object, while the last piece
  // keeps its trailing batch end.
  EXPECT_EQ(splitBatch("{\"a\":1}\r\n\r\n{\"b\":2}\r\n\r\n"),
            (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}\r\n\r\n"}));
  EXPECT_EQ(splitBatch("{\"a\":{\"b\":1}} {\"c\":[{}]}"), (std::vector<std::string>{"{\"a\":{\"b\":1}}", "{\"c\":[{}]}"}));
  // Adjacent objects without whitespace are one piece, as before.
  EXPECT_EQ(splitBatch("{\"a\":1}{\"b\":2}"), (std::vector<std::string>{"{\"a\":1}{\"b\":2}"}));
  // An unterminated string ends at the line end, so what follows is still found.
  EXPECT_EQ(splitBatch("{\"a\":\"open\n}\n{\"b\":2}"), (std::vector<std::string>{"{\"a\":\"open\n}", "{\"b\":2}"}));
}

// A batch beyond the bound is refused whole: none of its messages reaches a callback, nothing of
// it stays gathered, and a batch of exactly the bound still goes through.
TEST(ScriptBatchTest, BatchBeyondTheBoundIsRefused) {
  const std::size_t bound = 256;
  // Pads one update with spaces so the whole batch, kEnd included, is exactly size bytes.
  // update("a", "number", "1") is 63 bytes, so batchOf("a", 256) adds 189 spaces. size must exceed
  // the message plus kEnd, or the size_t subtraction wraps.
  const auto batchOf = [](const std::string& name, std::size_t size) {
    const std::string message = update(name, "number", "1");
    return message + std::string(size - message.size() - kEnd.size(), ' ') + kEnd;
  };
  struct Bounded {
    const char* what;
    std::vector<std::string> reads;
    std::vector<bool> accepted;  // what feed says to each read
    std::vector<std::string> calls;
  };
  const std::string beyond = batchOf("b", bound + 1);
  // feed returns true while everything gathered stays within the bound, and false on the read that
  // goes beyond it. For example, 256 bytes with no end are accepted and the one byte after them is
  // refused. A complete batch in the same read before the overflow is still delivered.
  const std::vector<Bounded> cases = {
      {"exactly the bound", {batchOf("a", bound)}, {true}, {"a=1"}},
      {"one byte beyond, in one read", {beyond}, {false}, {}},
      {"one byte beyond, its end in the second read", {beyond.substr(0, bound), beyond.substr(bound)}, {true, false}, {}},
      {"no end at all", {std::string(bound, 'x'), "x"}, {true, false}, {}},
      {"a batch within, then one beyond in the same read", {batchOf("a", 100) + beyond}, {false}, {"a=1"}},
      {"a batch within after the start of one beyond",
       {batchOf("a", bound) + std::string(bound, 'x'), "x"}, {true, false}, {"a=1"}},
  };
  for (const Bounded& c : cases) {
    SCOPED_TRACE(c.what);
    mavo_test::LogCapture log;
    ScriptBatchDecoder decoder(true);
    decoder.setMaxBatch(bound);
    Recorder recorder(decoder, false);
    std::vector<bool> accepted;
    for (const std::string& read : c.reads) accepted.push_back(decoder.feed(read.data(), read.size(), log.handler()));
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(recorder.calls, c.calls);
    // Only a refusal guarantees an empty buffer; an accepted last read may leave a partial batch
    // gathered.
    if (!accepted.back()) EXPECT_EQ(decoder.pending(), 0u);
  }
}

// The default bound holds against a peer that never ends its batch.
TEST(ScriptBatchTest, BatchWithoutEndIsBounded) {
  mavo_test::LogCapture log;
  ScriptBatchDecoder decoder(true);
  const std::string chunk(65536, 'x');
  bool accepted = true;
  // Feeds 64 KiB chunks with no batch end. The loop stops at the first refusal, and since it can
  // run one chunk past kMaxBatch, feed must have refused by then or accepted stays true.
  for (std::size_t fed = 0; accepted && fed <= ScriptBatchDecoder::kMaxBatch; fed += chunk.size()) {
    accepted = decoder.feed(chunk.data(), chunk.size(), log.handler());
  }
  EXPECT_FALSE(accepted);
  EXPECT_EQ(decoder.pending(), 0u);
}

}  // namespace
}  // namespace mavo_interface
