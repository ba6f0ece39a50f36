#pragma once
// The pieces of the pykolu_mavo_streams module that its real-time and script halves share: how
// a client is owned and destroyed, how a Python callable runs on a client's thread, and objects
// lent to a callback for the length of one call.
//
// Threads: RtdeClient and ScriptClient each own a thread of the library (polling / receive) that
// runs the callbacks. A callback takes the interpreter lock only while Python code runs; every
// call that can wait releases it. The library's destructor joins that thread, so a client whose
// last reference goes while one of its own callbacks runs on its thread (the callback dropped
// it, or a garbage collection there did) must not be destroyed on that thread: it is handed to a
// reaper, a short Python thread that destroys it without the lock (its join then waits for the
// callback to return), and which the interpreter waits for at exit. The same holds just after a
// callback: the library drops its copy of a callback on the client's thread (after the call, or
// when a disconnect or a new callback replaces it), and the callable may be what held the client.

#include <Python.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python_callback.h"

namespace mavo_interface::python {

namespace py = pybind11;

// Marks, for this thread, that a callback of `owner` runs here; nested marks stack.
class Serving {
 public:
  explicit Serving(const void* owner);
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;
  static bool active(const void* owner);
};

// Python callbacks in flight on any thread. At interpreter exit (an atexit hook, before the
// interpreter starts finalizing) the gate closes: it waits for the callbacks under way, and
// from then on a client's thread runs no callback and releases no Python object, because a
// thread taking the interpreter lock during finalization is ended on the spot, unwinding
// through the library.
class CallbackGate {
 public:
  static bool enter();
  static void leave();
  // Called without the interpreter lock.
  static void close();
};

// A Python callable run for one client: marks the client as served while the callable runs and
// while it is released, so that dropping the client there hands its destruction to the reaper.
// From interpreter exit on the callable is left alone: a thread that is not the interpreter's
// would be ended trying to take the lock.
class ClientCallback {
 public:
  ClientCallback(const void* owner, py::object callable)
      : owner_(owner), callback_(std::move(callable), [owner](py::object* p) {
          if (!CallbackGate::enter()) return;
          struct Leave {
            ~Leave() { CallbackGate::leave(); }
          } leave;
          Serving serving(owner);
          py::gil_scoped_acquire gil;
          delete p;
        }) {}
  template <class... A>
  bool operator()(A&&... a) const {
    if (!CallbackGate::enter()) return false;
    struct Leave {
      ~Leave() { CallbackGate::leave(); }
    } leave;
    Serving serving(owner_);
    return callback_(std::forward<A>(a)...);
  }

 private:
  const void* owner_;
  PythonCallback callback_;
};

// Runs `destroy` on a reaper thread (a Python thread, so the interpreter waits for it at exit).
// Called with the interpreter lock held.
void reap(std::function<void()> destroy);

// The deleter of a client's shared owner. On the client's own thread (inside one of its
// callbacks) the destruction goes to the reaper; elsewhere it runs here, without the
// interpreter lock, because the join waits for a callback that may need it.
template <class Client>
void destroyClient(Client* client) {
  if (Serving::active(client)) {
    if (_Py_IsFinalizing()) return;  // no thread can start any more; the process is ending
    reap([client] { delete client; });
    return;
  }
  if (PyGILState_Check() && !_Py_IsFinalizing()) {
    withoutLock([client] { delete client; });
  } else {
    delete client;
  }
}

// An object the library lends to a callback for the length of one call (a parser, a builder, a
// writer). Python may keep the wrapper beyond the call; using it then raises instead of reaching
// into a destroyed object.
template <class T>
class Lent {
 public:
  explicit Lent(T* target) : target_(target) {}
  T& get() const {
    if (!target_) throw py::value_error(std::string(kName) + " used after its callback returned");
    return *target_;
  }
  void expire() { target_ = nullptr; }
  static const char* kName;

 private:
  T* target_;
};

// Runs `callback` with `target` lent to it as its only argument.
template <class T>
bool callLent(const ClientCallback& callback, T& target) {
  auto lent = std::make_shared<Lent<T>>(&target);
  return callback([&] { return py::make_tuple(lent); }, [&] { lent->expire(); });
}

// Wraps `callable` for `client` under the lock, then installs it without: the setter may wait
// for the client's lock while a callback of the client's thread waits for the interpreter lock.
template <class Client, class How>
auto install(Client& client, py::object callable, How&& how) {
  ClientCallback callback(&client, std::move(callable));
  return withoutLock([&] { return how(callback); });
}

// Raised through the library's publish or send when the Python filler raised: the half-built
// message is not sent, and the call answers -1.
struct FillFailed {};

template <class Send>
int sendFilled(Send&& send) {
  return withoutLock([&] {
    try {
      return send();
    } catch (const FillFailed&) {
      return -1;
    }
  });
}

template <class Client>
void setLogHandler(Client& client, py::function callable) {
  install(client, std::move(callable), [&](const ClientCallback& callback) {
    client.setLogHandler([callback](int level, const char* file, int line, const std::string& message) {
      callback([&] { return py::make_tuple(level, text(file), line, text(message)); });
    });
    return 0;
  });
}

template <class Client>
int setEventHandler(Client& client, py::object callable) {
  return install(client, std::move(callable), [&](const ClientCallback& callback) {
    return client.setEventHandler([callback](int event) { callback([&] { return py::make_tuple(event); }); });
  });
}

// A JSON value as plain Python: None, bool, int, float, str, bytes, list, dict.
py::object toPython(const nlohmann::json& value);

// Registers the translation of the JSON errors that the parser's strict reads raise.
void translateJsonErrors();

void bindRtde(py::module_& m);
void bindScript(py::module_& m);

}  // namespace mavo_interface::python
