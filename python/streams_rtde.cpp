// RtdeClient for Python: the operations of the library class under their names and parameter
// names, subscribers that receive an InputParser, publishers that fill an OutputBuilder, and the
// sample queue under RtdeClient.stream / astream (whose Python half is streams_helpers.py).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "mavo_interface/rtde.h"
#include "streams_common.h"
#include "streams_helpers.h"  // generated: kStreamsHelpers, the text of streams_helpers.py

namespace mavo_interface::python {

template <>
const char* Lent<InputParser>::kName = "InputParser";
template <>
const char* Lent<OutputBuilder>::kName = "OutputBuilder";

namespace {

using Parser = Lent<InputParser>;
using Builder = Lent<OutputBuilder>;

// Python's bool is an int subclass; a flag pushed as a number is a mistake, not a number.
bool isInt(py::handle value) { return PyLong_Check(value.ptr()) && !PyBool_Check(value.ptr()); }

int toInt32(py::handle value) {
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
  if (overflow != 0 || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) {
    throw py::value_error("push takes integers from -2147483648 to 2147483647, got " +
                          py::repr(value).cast<std::string>());
  }
  return static_cast<int>(n);
}

[[noreturn]] void refusePush(py::handle value) {
  throw py::type_error(
      "push takes an int, a float, a str, a list of int, a list of float, an (int, bool) tuple or an "
      "RtdeRecipe, got " +
      py::str("{!r:.60}").format(value).cast<std::string>());
}

void pushList(OutputBuilder& out, const py::list& list) {
  bool all_int = true;
  for (py::handle e : list) {
    if (isInt(e)) continue;
    if (!PyFloat_Check(e.ptr())) refusePush(list);
    all_int = false;
  }
  if (all_int) {
    std::vector<int> values;
    for (py::handle e : list) values.push_back(toInt32(e));
    out.push(values);
  } else {
    out.push(list.cast<std::vector<double>>());
  }
}

py::object push(py::object self, py::handle value) {
  OutputBuilder& out = self.cast<const Builder&>().get();
  if (isInt(value)) {
    out.push(toInt32(value));
  } else if (PyFloat_Check(value.ptr())) {
    out.push(value.cast<double>());
  } else if (PyUnicode_Check(value.ptr())) {
    out.push(value.cast<std::string>());
  } else if (PyList_Check(value.ptr())) {
    pushList(out, value.cast<py::list>());
  } else if (PyTuple_Check(value.ptr()) && PyTuple_Size(value.ptr()) == 2 &&
             isInt(PyTuple_GetItem(value.ptr(), 0)) && PyBool_Check(PyTuple_GetItem(value.ptr(), 1))) {
    out.push(std::make_tuple(toInt32(PyTuple_GetItem(value.ptr(), 0)), PyTuple_GetItem(value.ptr(), 1) == Py_True));
  } else if (py::isinstance<RtdeRecipe>(value)) {
    out.push(value.cast<const RtdeRecipe&>());
  } else {
    refusePush(value);
  }
  return self;
}

template <class R>
auto pop(R (InputParser::*f)()) {
  return [f](const Parser& parser) { return (parser.get().*f)(); };
}

// The samples of one output topic between the polling thread, which adds them without the
// interpreter lock, and a Python reader. Bounded: when full, the oldest sample goes (a live
// reader wants the newest) and is counted in `dropped`.
class SampleQueue {
 public:
  SampleQueue(const void* owner, std::vector<std::string> names, std::size_t capacity, py::object notify)
      : names_(std::move(names)), capacity_(capacity) {
    if (!notify.is_none()) notify_ = std::make_shared<ClientCallback>(owner, std::move(notify));
  }

  void add(nlohmann::json values) {
    std::shared_ptr<ClientCallback> notify;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_) return;
      if (samples_.size() >= capacity_) {
        samples_.pop_front();
        ++dropped_;
      }
      samples_.push_back(std::move(values));
      ++received_;
      notify = notify_;
    }
    ready_.notify_all();
    if (notify) (*notify)([] { return py::make_tuple(); });
  }

  // The next sample, waiting at most `timeout` seconds (None: as long as it takes); None when
  // the time ran out or the queue was closed and is empty. Waits without the interpreter lock,
  // and wakes every 50 ms to let a signal (Ctrl-C) through.
  py::object get(std::optional<double> timeout) {
    const auto deadline = timeout ? std::chrono::steady_clock::now() +
                                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(std::max(0.0, *timeout)))
                                  : std::chrono::steady_clock::time_point::max();
    for (;;) {
      std::optional<nlohmann::json> sample;
      bool over = false;
      withoutLock([&] {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
        ready_.wait_until(lock, slice, [&] { return closed_ || !samples_.empty(); });
        sample = takeLocked();
        over = !sample && (closed_ || std::chrono::steady_clock::now() >= deadline);
      });
      if (sample) return toSample(*sample);
      if (over) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    return py::none();
  }

  // The next sample if one is waiting, else None.
  py::object pop() {
    std::optional<nlohmann::json> sample;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      sample = takeLocked();
    }
    if (!sample) return py::none();
    return toSample(*sample);
  }

  // Safe on any thread, with or without the interpreter lock.
  void close() {
    std::shared_ptr<ClientCallback> notify;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (closed_) return;
      closed_ = true;
      notify.swap(notify_);
    }
    ready_.notify_all();
    // An asynchronous reader waits for a wake-up, not for the flag.
    if (notify) (*notify)([] { return py::make_tuple(); });
  }

  bool closed() const { return locked<bool>([&] { return closed_; }); }
  std::size_t dropped() const { return locked<std::size_t>([&] { return dropped_; }); }
  std::size_t received() const { return locked<std::size_t>([&] { return received_; }); }
  std::size_t pending() const { return locked<std::size_t>([&] { return samples_.size(); }); }

 private:
  template <class R, class F>
  R locked(F&& f) const {
    std::lock_guard<std::mutex> guard(mutex_);
    return f();
  }
  std::optional<nlohmann::json> takeLocked() {
    if (samples_.empty()) return std::nullopt;
    nlohmann::json sample = std::move(samples_.front());
    samples_.pop_front();
    return sample;
  }
  // Name to value, in the topic's order; a message with fewer values than names lacks the rest.
  py::dict toSample(const nlohmann::json& values) const {
    py::dict sample;
    for (std::size_t i = 0; i < names_.size() && i < values.size(); ++i) sample[text(names_[i])] = toPython(values[i]);
    return sample;
  }

  const std::vector<std::string> names_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<nlohmann::json> samples_;
  std::size_t dropped_ = 0;
  std::size_t received_ = 0;
  bool closed_ = false;
  std::shared_ptr<ClientCallback> notify_;
};

// The connection events of one Python RtdeClient. The library keeps one event handler per client:
// this one first ends the client's sample queues (their topics went with the connection, so a
// reader would otherwise wait for a sample that never comes), then calls the application's.
class ConnectionEvents {
 public:
  void setHandler(std::shared_ptr<ClientCallback> handler) {
    std::lock_guard<std::mutex> guard(mutex_);
    handler_.swap(handler);
  }  // the old handler is released here, after the guard

  void watch(const std::shared_ptr<SampleQueue>& queue) {
    std::lock_guard<std::mutex> guard(mutex_);
    queues_.erase(std::remove_if(queues_.begin(), queues_.end(), [](const auto& q) { return q.expired(); }),
                  queues_.end());
    queues_.push_back(queue);
  }

  void raise(int code) {
    std::vector<std::weak_ptr<SampleQueue>> queues;
    std::shared_ptr<ClientCallback> handler;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      queues.swap(queues_);
      handler = handler_;
    }
    for (const auto& weak : queues) {
      if (const auto queue = weak.lock()) queue->close();
    }
    if (handler) (*handler)([code] { return py::make_tuple(code); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<SampleQueue>> queues_;
  std::shared_ptr<ClientCallback> handler_;
};

// The class behind Python's RtdeClient: the library's client with its connection events.
class PyRtdeClient : public RtdeClient {
 public:
  explicit PyRtdeClient(int mode) : RtdeClient(mode), events_(std::make_shared<ConnectionEvents>()) {
    RtdeClient::setEventHandler([events = events_](int code) { events->raise(code); });
  }
  ConnectionEvents& events() { return *events_; }

 private:
  // Shared with the library's handler, which may still run while the client is destroyed.
  std::shared_ptr<ConnectionEvents> events_;
};

using C = PyRtdeClient;

int subscribe(C& client, int channel, py::function callable) {
  ClientCallback callback(&client, std::move(callable));
  std::function<void(InputParser&)> subscriber = [callback](InputParser& in) { callLent(callback, in); };
  return withoutLock([&] { return client.subscribe(channel, std::move(subscriber)); });
}

int publish(C& client, int channel, py::function callable) {
  ClientCallback callback(&client, std::move(callable));
  std::function<void(OutputBuilder&)> fill = [callback](OutputBuilder& out) {
    if (!callLent(callback, out)) throw FillFailed{};
  };
  return sendFilled([&] { return client.publish(channel, fill); });
}

// Held by every copy of a queue's subscriber: when the library lets the subscriber go
// (removeTopic, disconnect, another subscriber for the channel), nothing feeds the queue any
// more, and its reader learns so.
struct Feed {
  explicit Feed(std::shared_ptr<SampleQueue> q) : queue(std::move(q)) {}
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
  ~Feed() { queue->close(); }
  const std::shared_ptr<SampleQueue> queue;
};

std::shared_ptr<SampleQueue> subscribeSamples(C& client, int channel, std::vector<std::string> names,
                                              std::size_t capacity, py::object notify) {
  if (capacity == 0) throw py::value_error("maxsize must be at least 1");
  auto queue = std::make_shared<SampleQueue>(&client, std::move(names), capacity, std::move(notify));
  client.events().watch(queue);
  withoutLock([&] {
    // No Python runs here: the polling thread only files the values away.
    auto feed = std::make_shared<Feed>(queue);
    client.subscribe(channel, [feed](InputParser& in) { feed->queue->add(in.popRemaining()); });
    // A connection lost before the queue was watched raised its event without it.
    if (!client.hasConnected()) queue->close();
  });
  return queue;
}

}  // namespace

void bindRtde(py::module_& m) {
  using py::arg;

  py::class_<RtdeRecipe>(m, "RtdeRecipe", "A topic: value names sent at a frequency on one channel.")
      .def(py::init<>())
      .def_readwrite("to_server", &RtdeRecipe::to_server)
      .def_readwrite("chanel", &RtdeRecipe::chanel)
      .def_readwrite("frequency", &RtdeRecipe::frequency)
      .def_readwrite("trigger", &RtdeRecipe::trigger)
      .def_readwrite("segments", &RtdeRecipe::segments)
      .def("__repr__", [](const RtdeRecipe& r) {
        return py::str("RtdeRecipe(to_server={!r}, chanel={!r}, frequency={!r}, trigger={!r}, segments={!r})")
            .format(r.to_server, r.chanel, r.frequency, r.trigger, r.segments);
      });

  py::class_<Parser, std::shared_ptr<Parser>>(
      m, "InputParser",
      "One received message, lent to a subscriber for the length of its call (using it later raises "
      "ValueError). Each pop takes the next value after the channel.")
      .def("popBool", pop(&InputParser::popBool))
      .def("popInt32", pop(&InputParser::popInt32))
      .def("popInt64", pop(&InputParser::popInt64))
      .def("popInt16", pop(&InputParser::popInt16))
      .def("popChar", pop(&InputParser::popChar))
      .def("popDouble", pop(&InputParser::popDouble))
      .def("popString", pop(&InputParser::popString))
      .def("popVectorInt", pop(&InputParser::popVectorInt))
      .def("popVectorInt16", pop(&InputParser::popVectorInt16))
      .def("popVectorDouble", pop(&InputParser::popVectorDouble))
      .def("popVectorVectorDouble", pop(&InputParser::popVectorVectorDouble))
      .def("popPose2d", pop(&InputParser::popPose2d))
      .def("popRunningInfo", pop(&InputParser::popRunningInfo))
      .def("popAgvDetails", pop(&InputParser::popAgvDetails))
      .def("popNavInfo", pop(&InputParser::popNavInfo))
      .def("popVectorPoint2d", pop(&InputParser::popVectorPoint2d))
      .def("popVectorHeader", pop(&InputParser::popVectorHeader))
      .def(
          "values", [](const Parser& parser) { return toPython(parser.get().popRemaining()); },
          "The values not popped yet, as plain Python (None, bool, int, float, str, list, dict); the "
          "parser moves past them.");

  py::class_<Builder, std::shared_ptr<Builder>>(
      m, "OutputBuilder",
      "One outgoing message, lent to a publish callback for the length of its call (using it later "
      "raises ValueError).")
      .def("push", &push, arg("value"),
           "Appends one value and returns the builder, so pushes chain. The Python type picks the "
           "encoding: int -> a 32-bit integer; float -> a double; str -> a string; a list of int -> "
           "integers; a list of float (ints allowed among them) -> doubles; an (int, bool) tuple -> "
           "[int, bool]; RtdeRecipe -> its registration object. bool alone and other types raise "
           "TypeError; an int beyond 32 bits raises ValueError.");

  py::class_<SampleQueue, std::shared_ptr<SampleQueue>>(m, "_Samples")
      .def("get", &SampleQueue::get, arg("timeout"))
      .def("pop", &SampleQueue::pop)
      .def("close", &SampleQueue::close)
      .def_property_readonly("closed", &SampleQueue::closed)
      .def_property_readonly("dropped", &SampleQueue::dropped)
      .def_property_readonly("received", &SampleQueue::received)
      .def_property_readonly("pending", &SampleQueue::pending);

  py::class_<C, std::shared_ptr<C>> rtde(
      m, "RtdeClient",
      "The real-time data exchange. mode 0: TCP; 1: the controller's Unix socket. Subscribers run on "
      "the client's polling thread; every call that can wait releases the interpreter lock.");
  rtde.def(py::init([](int mode) {
             return withoutLock([mode] { return std::shared_ptr<C>(new C(mode), &destroyClient<C>); });
           }),
           arg("mode") = 0);
  rtde.def("setLogHandler", &setLogHandler<C>, arg("handler"));
  rtde.def("connect", unlocked<C>(&C::connect), arg("ip"), arg("port"));
  rtde.def("setMaxPackageSize", &C::setMaxPackageSize, arg("bytes"),
           "The largest package taken (default 16 MiB); a larger one drops the connection. -1 for 0.");
  rtde.def("hasConnected", unlocked<C>(&C::hasConnected));
  rtde.def(
      "hasConnected1",
      [](C& client, py::object callable) {
        ClientCallback callback(&client, std::move(callable));
        return withoutLock([&] {
          return client.hasConnected1([callback](bool connected) {
            callback([&] { return py::make_tuple(connected); });
          });
        });
      },
      arg("callback"));
  rtde.def("login", unlocked<C>(&C::login), arg("username"), arg("password"));
  rtde.def("hasLogined", unlocked<C>(&C::hasLogined));
  rtde.def("logout", unlocked<C>(&C::logout));
  rtde.def("disconnect", unlocked<C>(&C::disconnect));
  rtde.def("getProtocolVersion", unlocked<C>(&C::getProtocolVersion));
  rtde.def("getInputMaps", unlocked<C>(&C::getInputMaps));
  rtde.def("getOutputMaps", unlocked<C>(&C::getOutputMaps));
  rtde.def("setTopic", unlocked<C>(&C::setTopic), arg("to_server"), arg("names"), arg("frequency"), arg("channel"));
  rtde.def("removeTopic", unlocked<C>(&C::removeTopic), arg("to_server"), arg("channel"));
  rtde.def("getRegisteredOutputRecipe", unlocked<C>(&C::getRegisteredOutputRecipe));
  rtde.def("getRegisteredInputRecipe", unlocked<C>(&C::getRegisteredInputRecipe));
  rtde.def("subscribe", &subscribe, arg("channel"), arg("callback"),
           "Calls callback(parser: InputParser) on the polling thread for each message of the channel.");
  rtde.def("publish", &publish, arg("channel"), arg("callback"),
           "Calls callback(builder: OutputBuilder) here, then sends what it pushed. A callback that "
           "raises is reported and nothing is sent (-1).");
  rtde.def(
      "setEventHandler",
      [](C& client, py::object callable) {
        client.events().setHandler(std::make_shared<ClientCallback>(&client, std::move(callable)));
        return 0;
      },
      arg("handler"));
  rtde.def("_subscribeSamples", &subscribeSamples, arg("channel"), arg("names"), arg("maxsize"),
           arg("notify") = py::none());

  // The stream readers are plain Python over _Samples.
  py::module_ builtins = py::module_::import("builtins");
  py::object code = builtins.attr("compile")(kStreamsHelpers, "pykolu_mavo_streams/streams_helpers.py", "exec");
  builtins.attr("exec")(code, m.attr("__dict__"));
}

}  // namespace mavo_interface::python
