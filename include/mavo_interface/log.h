#pragma once
// Log records of every client. Each client keeps its own handler; a client without one
// writes through the process-wide default handler, which prints to standard error.

#include <functional>
#include <ostream>
#include <streambuf>
#include <string>

#include "mavo_interface/export.h"

namespace mavo_interface {

enum LogLevel : int {
  Critical = 0,
  Error = 1,
  Warning = 2,
  Info = 3,
  Debug = 4,
  BackTrace = 5,
};

// A record: its level (a LogLevel value), the base name of the emitting source file, the line
// of the emitting statement and the text without a line end. A handler may be called from
// several threads at once (every thread that calls into the client; the real-time and script
// clients also call it from their own receiving thread), so it must be safe for concurrent
// calls. There is no level filter: a handler sees every record.
using LogHandler = std::function<void(int level, const char* file, int line, const std::string& message)>;

template <class Dummy>
struct MAVO_SDK_API BaseClass_statics {
  // Six names in value order: Critical, Error, Warning, Info, Debug, BackTrace.
  static const char* const level_names[6];
  // Prints "[Level] [file:line] message" on standard error, one write and a flush per record,
  // so records of different threads never mix within a line.
  static const LogHandler log_handler;
};

// A copy of the default handler.
MAVO_SDK_API LogHandler GetDefaultLogHandler();

// The part of `path` after its last "/", or `path` itself when it has none. Points into
// `path`; allocates nothing.
MAVO_SDK_API const char* file_name(const char* path);

// Gathers one record's text and hands it to the handler on flush. It has no put area, so every
// character arrives through overflow().
class MAVO_SDK_API LogBuf : public std::streambuf {
 public:
  explicit LogBuf(const LogHandler& handler);
  void set(LogLevel level, const char* file, int line);

 protected:
  int overflow(int c) override;
  int sync() override;

 private:
  std::string text_;
  LogLevel level_ = Info;
  LogHandler handler_;
  const char* file_ = "";
  int line_ = 0;
};

// One record per statement:
//   Log(handler).Get(Info, file_name(__FILE__), __LINE__) << "Connect to " << ip;
// The temporary's destruction at the end of the statement hands the text on in one call.
class MAVO_SDK_API Log {
 public:
  explicit Log(const LogHandler& handler);
  virtual ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;
  std::ostream& Get(LogLevel level, const char* file, int line);

 private:
  LogBuf* buf_;
  std::ostream stream_;
};

}  // namespace mavo_interface

// Emits one record on `handler` at `level` from the current source line.
#define MAVO_LOG(handler, level) \
  ::mavo_interface::Log(handler).Get(::mavo_interface::level, ::mavo_interface::file_name(__FILE__), __LINE__)
