// The script builder's texts, and a client without a connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mavo_interface/script.h"

namespace mavo_interface {
namespace {

// Each case fills a fresh writer and compares the whole built text. The header is "def <name>() "
// with a trailing space. A whole-string append adds the string and a newline, and build() adds the
// closing "end\n". So "nothing appended" is just the header and "end\n".
TEST(ScriptWriterTest, Texts) {
  struct Case {
    const char* what;
    std::function<void(ScriptWriter&)> fill;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"nothing appended", [](ScriptWriter&) {}, "def main() \nend\n"},
      {"lines", [](ScriptWriter& w) { w.append("a = 1").append("b = 2"); }, "def main() \na = 1\nb = 2\nend\n"},
      {"bytes continue the line",
       [](ScriptWriter& w) { w.append("abcdef", 3).append("x = 1"); },
       "def main() \nabcx = 1\nend\n"},
      {"end twice", [](ScriptWriter& w) { w.append("if a then").append("b = 1").end(); },
       "def main() \nif a then\nb = 1\nend\nend\n"},
      {"control flow writes nothing",
       [](ScriptWriter& w) {
         // These calls return the writer so the chain goes on, but they add no text, so only "z =
         // 0" appears between header and end.
         w.moveJoint().moveLine().ifCondition().elseCondition().elseIfCondition().whileCondition().append("z = 0");
       },
       "def main() \nz = 0\nend\n"},
      {"inner batch end kept", [](ScriptWriter& w) { w.append("a = 1\r\n\r\nb = 2"); },
       "def main() \na = 1\r\n\r\nb = 2\nend\n"},
  };
  for (const auto& c : cases) {
    // The writer is built with the function name and filled through the base ScriptWriter
    // reference that each case's lambda takes.
    detail::ScriptWriter writer("main");
    // append("abcdef", 3) writes only "abc" with no newline, so the next append continues that
    // line as "abcx = 1".
    c.fill(writer);
    EXPECT_EQ(writer.build(), c.text) << c.what;
  }
}

// build() does not reset anything: each call appends another "end\n" to the same text and returns
// all of it.
TEST(ScriptWriterTest, BuildTwiceClosesTwice) {
  detail::ScriptWriter writer("loop");
  writer.append("x = 1");
  EXPECT_EQ(writer.build(), "def loop() \nx = 1\nend\n");
  EXPECT_EQ(writer.build(), "def loop() \nx = 1\nend\nend\n");
}

// Every operation returns a reference to the same object through the base interface, which is what
// lets the Texts cases chain calls.
TEST(ScriptWriterTest, OperationsReturnTheWriter) {
  detail::ScriptWriter writer("w");
  ScriptWriter& base = writer;
  EXPECT_EQ(&base.append("a"), &base);
  EXPECT_EQ(&base.append("a", 1), &base);
  EXPECT_EQ(&base.moveJoint(), &base);
  EXPECT_EQ(&base.end(), &base);
}

// With this mode every call returns -1 and leaves the connection and login flags false, and the
// log handler fails the test if anything is logged.
TEST(ScriptClientTest, UnknownModeAnswersWithoutConnection) {
  ScriptClient client(7);
  client.setLogHandler([](int, const char*, int, const std::string&) { ADD_FAILURE() << "logged"; });
  EXPECT_EQ(client.connect("127.0.0.1", 1), -1);
  EXPECT_FALSE(client.hasConnected());
  EXPECT_EQ(client.login("u", "p"), -1);
  EXPECT_FALSE(client.hasLogined());
  EXPECT_EQ(client.logout(), -1);
  EXPECT_EQ(client.disconnect(), -1);
  EXPECT_EQ(client.sendString("a = 1"), -1);
  EXPECT_EQ(client.sendFile("/nonexistent"), -1);
  EXPECT_EQ(client.send("main", [](ScriptWriter&) { return 0; }), -1);
  EXPECT_EQ(client.subscribeVariableUpdate([](const std::string&, const std::string&) {}), -1);
  EXPECT_EQ(client.subscribeScriptError([](const std::string&) {}), -1);
  EXPECT_EQ(client.subscribeScriptError2([](const std::string&, const std::string&) {}), -1);
  EXPECT_EQ(client.setEventHandler([](int) {}), -1);
}

}  // namespace
}  // namespace mavo_interface
