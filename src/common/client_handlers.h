#pragma once
// The log and event handlers of one connection. Callers' threads set them while requests and
// background threads read them, so they are guarded; each use takes a copy and calls it outside
// the guard.

#include <exception>
#include <functional>
#include <mutex>
#include <string>

#include "mavo_interface/log.h"

namespace mavo_interface {

class ClientHandlers {
 public:
  // The handler to log through (empty: the default handler).
  LogHandler log() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return log_;
  }
  // An empty handler is ignored.
  void setLog(const LogHandler& handler) {
    if (!handler) return;
    std::lock_guard<std::mutex> guard(mutex_);
    log_ = handler;
  }
  // An empty handler clears the slot.
  void setEvent(std::function<void(int)> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    event_ = std::move(handler);
  }
  // Calls the event handler, if one is set, on the calling thread. An application handler must
  // not break the connection's bookkeeping: what it throws is logged at Error and dropped.
  void raise(int code) {
    std::function<void(int)> handler;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      handler = event_;
    }
    if (!handler) return;
    try {
      handler(code);
    } catch (const std::exception& e) {
      MAVO_LOG(log(), Error) << "Event handler raised: " << e.what();
    } catch (...) {
      MAVO_LOG(log(), Error) << "Event handler raised an unknown exception";
    }
  }

 private:
  mutable std::mutex mutex_;
  LogHandler log_;
  std::function<void(int)> event_;
};

}  // namespace mavo_interface
