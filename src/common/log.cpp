#include "mavo_interface/log.h"

#include <cstdio>

namespace mavo_interface {

template <class Dummy>
const char* const BaseClass_statics<Dummy>::level_names[6] = {"Critical", "Error", "Warning",
                                                              "Info",     "Debug", "BackTrace"};

template <class Dummy>
const LogHandler BaseClass_statics<Dummy>::log_handler = [](int level, const char* file, int line,
                                                            const std::string& message) {
  const char* name = (level >= 0 && level < 6) ? BaseClass_statics<void>::level_names[level] : "Unknown";
  std::fprintf(stderr, "[%s] [%s:%d] %s\n", name, file ? file : "", line, message.c_str());
  std::fflush(stderr);
};

template struct BaseClass_statics<void>;

LogHandler GetDefaultLogHandler() { return BaseClass_statics<void>::log_handler; }

namespace {
const char* str_end(const char* s) {
  while (*s) ++s;
  return s;
}
bool str_slant(const char* s) {
  for (; *s; ++s)
    if (*s == '/') return true;
  return false;
}
const char* r_slant(const char* begin, const char* pos) {
  while (pos > begin && pos[-1] != '/') --pos;
  return pos;
}
}  // namespace

const char* file_name(const char* path) {
  if (!path || !str_slant(path)) return path;
  return r_slant(path, str_end(path));
}

LogBuf::LogBuf(const LogHandler& handler) : handler_(handler ? handler : GetDefaultLogHandler()) {}

void LogBuf::set(LogLevel level, const char* file, int line) {
  level_ = level;
  file_ = file;
  line_ = line;
}

int LogBuf::overflow(int c) {
  if (c == traits_type::eof()) {
    sync();
  } else {
    text_.push_back(static_cast<char>(c));
  }
  return c;
}

int LogBuf::sync() {
  if (!text_.empty()) {
    // Hand on a moved-out copy so that a handler that logs again cannot see a half record.
    std::string text;
    text.swap(text_);
    // A handler that throws must not take the emitting thread down: records are flushed from a
    // destructor, where an escaping exception would terminate the process.
    try {
      if (handler_) handler_(level_, file_, line_, text);
    } catch (...) {
    }
  }
  return 0;
}

Log::Log(const LogHandler& handler) : buf_(new LogBuf(handler)), stream_(buf_) {}

Log::~Log() {
  stream_.flush();
  delete buf_;
}

std::ostream& Log::Get(LogLevel level, const char* file, int line) {
  buf_->set(level, file, line);
  return stream_;
}

}  // namespace mavo_interface
