// pykolu_mavo_streams: the real-time and script channels of mavo_sdk for CPython 3.12, beside
// pykolu_mavo_sdk, whose record classes it hands out (a Pose2d from either module is the same
// class).

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <vector>

#include "streams_common.h"

namespace mavo_interface::python {

namespace {
thread_local std::vector<const void*> served;
}  // namespace

Serving::Serving(const void* owner) { served.push_back(owner); }
Serving::~Serving() { served.pop_back(); }
bool Serving::active(const void* owner) { return std::find(served.begin(), served.end(), owner) != served.end(); }

namespace {
std::mutex gate_mutex;
std::condition_variable gate_idle;
int in_flight = 0;
std::atomic<bool> gate_closed{false};
}  // namespace

bool CallbackGate::enter() {
  std::lock_guard<std::mutex> guard(gate_mutex);
  if (gate_closed.load()) return false;
  ++in_flight;
  return true;
}

void CallbackGate::leave() {
  std::lock_guard<std::mutex> guard(gate_mutex);
  if (--in_flight == 0) gate_idle.notify_all();
}

void CallbackGate::close() {
  std::unique_lock<std::mutex> lock(gate_mutex);
  gate_closed = true;
  gate_idle.wait(lock, [] { return in_flight == 0; });
}

void reap(std::function<void()> destroy) {
  py::gil_scoped_acquire gil;  // the deleter runs where the last reference went, normally with the lock
  try {
    auto work = std::make_shared<std::function<void()>>(std::move(destroy));
    py::cpp_function target([work] { withoutLock(*work); });
    py::module_::import("threading").attr("Thread")(py::arg("target") = target, py::arg("name") = "mavo_reaper")
        .attr("start")();
  } catch (py::error_already_set& e) {
    // Without a thread the client cannot be destroyed safely here: it stays, and says so.
    report(describe(e));
  }
}

py::object toPython(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded:
      return py::none();
    case T::boolean:
      return py::bool_(value.get<bool>());
    case T::number_integer:
      return py::int_(value.get<int64_t>());
    case T::number_unsigned:
      return py::int_(value.get<uint64_t>());
    case T::number_float:
      return py::float_(value.get<double>());
    case T::string: {
      const auto& s = value.get_ref<const std::string&>();
      return text(s);
    }
    case T::binary: {
      const auto& b = value.get_binary();
      return py::bytes(reinterpret_cast<const char*>(b.data()), b.size());
    }
    case T::array: {
      py::list out;
      for (const auto& e : value) out.append(toPython(e));
      return std::move(out);
    }
    case T::object: {
      py::dict out;
      for (const auto& item : value.items()) out[text(item.key())] = toPython(item.value());
      return std::move(out);
    }
  }
  return py::none();
}

void translateJsonErrors() {
  // A strict pop of a value of another type is a type mismatch in Python terms too; a record
  // without a required key is a malformed value.
  py::register_local_exception_translator([](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const nlohmann::json::type_error& e) {
      PyErr_SetObject(PyExc_TypeError, text(e.what()).ptr());
    } catch (const nlohmann::json::exception& e) {
      PyErr_SetObject(PyExc_ValueError, text(e.what()).ptr());
    }
  });
}

}  // namespace mavo_interface::python

PYBIND11_MODULE(pykolu_mavo_streams, m) {
  m.doc() = "The real-time data exchange (RtdeClient) and the script channel (ScriptClient) of mavo_sdk.";
  // The records (Pose2d, RunningInfo, ...) are the classes of the first module.
  pybind11::module_::import("pykolu_mavo_sdk");
  mavo_interface::python::translateJsonErrors();
  pybind11::module_::import("atexit").attr("register")(pybind11::cpp_function([] {
    pybind11::gil_scoped_release release;  // the callbacks under way need it to finish
    mavo_interface::python::CallbackGate::close();
  }));
  mavo_interface::python::bindRtde(m);
  mavo_interface::python::bindScript(m);
}
