#pragma once
// What both Python modules share at the boundary: calls that run without the interpreter lock,
// texts that may quote bytes off the wire, and a Python callable held inside a library handler.

#include <Python.h>

#include <atomic>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif

#include <pybind11/pybind11.h>

namespace mavo_interface::python {

namespace py = pybind11;

// Runs `f` without the interpreter lock and takes the lock back by a plain call, never from a
// destructor. Once the interpreter finalizes, a thread that takes the lock back (a daemon thread
// still waiting in a call) is ended on the spot by unwinding its stack; an unwinding that passes
// a destructor, which may not throw, aborts the whole process instead.
template <class F>
auto withoutLock(F&& f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  PyThreadState* state = PyEval_SaveThread();
  std::exception_ptr error;
  [[maybe_unused]] std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
  try {
    if constexpr (std::is_void_v<R>) {
      f();
    } else {
      result.emplace(f());
    }
#ifdef __GLIBCXX__
  } catch (abi::__forced_unwind&) {
    throw;  // a Python callback inside `f` took the lock back at the end: the thread is ending
#endif
  } catch (...) {
    error = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (error) std::rethrow_exception(error);
  if constexpr (!std::is_void_v<R>) return std::move(*result);
}

// A library call that may wait (for the connection lock, the socket or the controller) runs
// without the interpreter lock: another thread may be calling a Python handler that needs it,
// and other Python threads keep running meanwhile. The arguments are taken by value, converted
// while the lock is still held, so the library never reads a Python-owned record that another
// thread could be changing; the result is converted after the lock is back. `Self` is the class
// Python calls the method on (the member may belong to a base).
template <class Self, class R, class K, class... A>
auto unlocked(R (K::*f)(A...)) {
  return [f](Self& client, std::decay_t<A>... args) -> R {
    return withoutLock([&]() -> R { return (client.*f)(args...); });
  };
}
template <class Self, class R, class K, class... A>
auto unlocked(R (K::*f)(A...) const) {
  return [f](const Self& client, std::decay_t<A>... args) -> R {
    return withoutLock([&]() -> R { return (client.*f)(args...); });
  };
}

// Library texts are meant to be UTF-8, but a log record or an error may quote bytes that came
// off the wire; those must not turn into a decoding error of their own.
inline py::str text(const char* data, std::size_t size) {
  PyObject* s = PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(size), "replace");
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}
inline py::str text(const std::string& s) { return text(s.data(), s.size()); }
inline py::str text(const char* s) { return text(s, std::char_traits<char>::length(s)); }

// "ValueError: x", as the interpreter words the last line of a traceback.
inline std::string describe(py::error_already_set& e) {
  try {
    py::list lines = py::module_::import("traceback").attr("format_exception_only")(e.type(), e.value());
    std::string joined = py::str("").attr("join")(lines).cast<std::string>();
    while (!joined.empty() && joined.back() == '\n') joined.pop_back();
    return joined;
  } catch (const std::exception&) {
    return e.what();
  }
}

inline void report(const std::string& description) {
  std::cerr << "Python callback threw an exception: " << description << std::endl;
}

// A Python callable inside a library handler. The library copies and drops its handlers where
// it likes; copying this touches no Python object, and the last copy releases the callable with
// the interpreter lock taken. A call takes the lock back (the client call that raised it runs
// without it; a setter or teardown on a thread that holds it re-enters), and what the callable
// raises is printed and dropped: it must not unwind through the library's event or log path.
class PythonCallback {
 public:
  explicit PythonCallback(py::object callable) : PythonCallback(std::move(callable), [](py::object* p) {
    py::gil_scoped_acquire gil;
    delete p;
  }) {}

  // `release` drops the callable where the last copy goes (a library thread, under a library
  // lock, or a Python thread); it must take the interpreter lock to do so.
  PythonCallback(py::object callable, std::function<void(py::object*)> release)
      : callable_(new py::object(std::move(callable)), std::move(release)) {}

  // False when the callable raised (or an argument did not convert); the report is printed.
  // `after` runs once the call is over, still under the lock.
  template <class MakeArgs, class After = void (*)()>
  bool operator()(MakeArgs&& make_args, After&& after = [] {}) const {
    py::gil_scoped_acquire gil;
    bool ok = false;
    try {
      (*callable_)(*make_args());
      ok = true;
    } catch (py::error_already_set& e) {
      report(describe(e));
    } catch (const std::exception& e) {  // an argument that did not convert
      report(e.what());
    }
    after();
    return ok;
  }

 private:
  std::shared_ptr<py::object> callable_;
};

}  // namespace mavo_interface::python
