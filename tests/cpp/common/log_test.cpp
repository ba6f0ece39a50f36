/*
 * Tests file_name, the Log statement that hands one formatted record to a handler, and the stderr
 * fallback used when the handler is empty.
 */
#include "mavo_interface/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavo_interface {
namespace {

// Holds each call the handler receives; file is copied into a std::string so the record outlives
// the pointer it was given.
struct Record {
  int level;
  std::string file;
  int line;
  std::string message;
};

TEST(FileName, KeepsThePartAfterTheLastSlash) {
  EXPECT_STREQ(file_name("/a/b/c"), "c");
  EXPECT_STREQ(file_name("c"), "c");
  EXPECT_STREQ(file_name("/a/b/"), "");
  const char* path = "/x/y.cpp";
  EXPECT_EQ(file_name(path), path + 3);  // a pointer into the path, nothing allocated
}

// A statement that writes nothing makes no record. std::flush ends one record and starts another
// within the same statement.
TEST(Log, OneStatementIsOneRecordAndAFlushSplitsIt) {
  std::vector<Record> records;
  LogHandler handler = [&](int level, const char* file, int line, const std::string& message) {
    records.push_back({level, file, line, message});
  };
  Log(handler).Get(Warning, "unit", 12) << "a" << 1 << ' ' << 2.5;
  Log(handler).Get(Info, "unit", 13);  // nothing written: no record
  Log(handler).Get(Debug, "unit", 14) << "a" << std::flush << "b";
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, Warning);
  EXPECT_EQ(records[0].file, "unit");
  EXPECT_EQ(records[0].line, 12);
  EXPECT_EQ(records[0].message, "a1 2.5");
  EXPECT_EQ(records[1].message, "a");
  EXPECT_EQ(records[2].message, "b");
  EXPECT_EQ(records[2].level, Debug);
  EXPECT_EQ(records[2].line, 14);
}

// An empty LogHandler falls back to stderr lines of the form "[Level] [file:line] message", the
// same format GetDefaultLogHandler writes.
TEST(Log, EmptyHandlerFallsBackToTheDefaultLine) {
  testing::internal::CaptureStderr();
  Log(LogHandler()).Get(Warning, "file", 7) << "text";
  GetDefaultLogHandler()(Info, "example_unit", 12, "RPC Client login");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Warning] [file:7] text\n[Info] [example_unit:12] RPC Client login\n");
  EXPECT_STREQ(BaseClass_statics<void>::level_names[5], "BackTrace");
}

// An exception thrown by the handler is caught inside the statement and does not reach the caller.
TEST(Log, AThrowingHandlerDoesNotEscapeTheStatement) {
  LogHandler handler = [](int, const char*, int, const std::string&) { throw std::runtime_error("handler"); };
  EXPECT_NO_THROW(Log(handler).Get(Error, "f", 1) << "x");
}

}  // namespace
}  // namespace mavo_interface
