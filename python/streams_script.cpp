// ScriptClient for Python: the operations of the library class under their names and parameter
// names; send() lends a ScriptWriter to its Python filler.

#include <string>
#include <type_traits>

#include "mavo_interface/script.h"
#include "streams_common.h"

namespace mavo_interface::python {

// Sets the name that Lent<ScriptWriter> carries as kName; the Python class below is registered
// under the same text.
template <>
const char* Lent<ScriptWriter>::kName = "ScriptWriter";

namespace {

using Writer = Lent<ScriptWriter>;
using C = ScriptClient;

// One chainable writer operation: it returns the same Python object, so calls chain.
template <class... A>
auto chain(ScriptWriter& (ScriptWriter::*f)(A...)) {
  // std::decay_t turns a parameter such as const std::string& into std::string, so pybind11
  // converts the Python argument into a value the lambda owns. Returning self, not the C++
  // reference, hands back the same Python object, so w.moveJoint(...).end() chains.
  return [f](py::object self, std::decay_t<A>... args) {
    (self.cast<const Writer&>().get().*f)(args...);
    return self;
  };
}

// Whether `callable` can be called with two positional arguments (data, traceback).
bool takesTraceback(py::handle callable) {
  try {
    // Binds two None placeholders without calling anything: f(data, traceback), f(data, tb=None)
    // and f(*args) bind; f(data) raises TypeError; a callable with no readable signature raises
    // ValueError.
    py::module_::import("inspect").attr("signature")(callable).attr("bind")(py::none(), py::none());
    return true;
  } catch (py::error_already_set&) {  // TypeError from bind, or ValueError: no signature
    return false;
  }
}

int send(C& client, const std::string& name, py::function callable) {
  // Each copy of fill holds its own ClientCallback. A false from callLent becomes a FillFailed
  // thrown out through client.send, and sendFilled, which runs the send, produces the returned
  // code.
  ClientCallback callback(&client, std::move(callable));
  std::function<int(ScriptWriter&)> fill = [callback](ScriptWriter& writer) {
    if (!callLent(callback, writer)) throw FillFailed{};
    return 0;
  };
  return sendFilled([&] { return client.send(name, fill); });
}

}  // namespace

void bindScript(py::module_& m) {
  using py::arg;

  py::class_<Writer, std::shared_ptr<Writer>>(
      m, "ScriptWriter",
      "The script body that send() wraps in \"def NAME() ... end\", lent to its callback for the length of "
      "the call (using it later raises ValueError). Every method returns the writer, so calls chain.")
      // Bytes first: the str form would take bytes too, and add a line end.
      .def(
          "append",
          [](py::object self, const py::bytes& data) {
            // Converting py::bytes to std::string copies the raw bytes, zero bytes included, and
            // the explicit size passes all of them on.
            const std::string bytes = data;
            self.cast<const Writer&>().get().append(bytes.data(), bytes.size());
            return self;
          },
          arg("data"),
          "Exactly these bytes, no line end: the next append continues the line.")
      .def("append", chain<const std::string&>(&ScriptWriter::append), arg("line"),
           "One line of script text; a line end follows it.")
      .def("moveJoint", chain(&ScriptWriter::moveJoint))
      .def("moveLine", chain(&ScriptWriter::moveLine))
      .def("ifCondition", chain(&ScriptWriter::ifCondition))
      .def("elseCondition", chain(&ScriptWriter::elseCondition))
      .def("elseIfCondition", chain(&ScriptWriter::elseIfCondition))
      .def("whileCondition", chain(&ScriptWriter::whileCondition))
      .def("end", chain(&ScriptWriter::end), "Closes a block with an \"end\" line.");

  py::class_<C, std::shared_ptr<C>> script(
      m, "ScriptClient",
      "The script channel. mode 0: TCP; 1: the controller's Unix socket. Variable-update and error "
      "callbacks run on the client's receive thread; every call that can wait releases the "
      "interpreter lock.");
  script.def(py::init([](int mode) {
               // The client is built with the interpreter lock released. The shared_ptr carries
               // destroyClient<C> as its deleter, so Python's last reference ends the client
               // through that function rather than through plain delete.
               return withoutLock([mode] { return std::shared_ptr<C>(new C(mode), &destroyClient<C>); });
             }),
             arg("mode") = 0);
  script.def("setLogHandler", &setLogHandler<C>, arg("handler"));
  script.def("connect", unlocked<C>(&C::connect), arg("ip"), arg("port"));
  // Bound without unlocked<C>, so the interpreter lock stays held for the whole call.
  script.def("setMaxPackageSize", &C::setMaxPackageSize, arg("bytes"),
             "The largest batch taken (default 64 MiB); a larger one drops the connection. -1 for 0.");
  script.def("hasConnected", unlocked<C>(&C::hasConnected));
  script.def("login", unlocked<C>(&C::login), arg("username"), arg("password"));
  script.def("hasLogined", unlocked<C>(&C::hasLogined));
  script.def("logout", unlocked<C>(&C::logout));
  script.def("disconnect", unlocked<C>(&C::disconnect));
  script.def("sendFile", unlocked<C>(&C::sendFile), arg("path"));
  script.def("sendString", unlocked<C>(&C::sendString), arg("script"));
  // Bound directly as well, because the fill that send calls is Python code running on this
  // thread.
  script.def("send", &send, arg("name"), arg("fill"),
             "Calls fill(writer: ScriptWriter) here and sends the script it wrote as \"def NAME() ... end\". "
             "A fill that raises is reported and nothing is sent (-1).");
  script.def(
      "subscribeVariableUpdate",
      [](C& client, py::function callable) {
        // install hands the registering lambda a ClientCallback, and the C++ listener keeps a copy
        // of it. The listener passes a thunk rather than a tuple, so the Python strings are built
        // only when the callback runs that thunk.
        return install(client, std::move(callable), [&](const ClientCallback& callback) {
          return client.subscribeVariableUpdate([callback](const std::string& name, const std::string& value) {
            callback([&] { return py::make_tuple(text(name), text(value)); });
          });
        });
      },
      arg("callback"), "Calls callback(name, value) on the receive thread for every variable update.");
  script.def(
      "subscribeScriptError",
      [](C& client, py::function callable) {
        // The arity test runs once, at subscription. A two-argument callable is registered through
        // subscribeScriptError2; every other callable, including one inspect cannot read, goes
        // through subscribeScriptError.
        if (takesTraceback(callable)) {
          return install(client, std::move(callable), [&](const ClientCallback& callback) {
            return client.subscribeScriptError2([callback](const std::string& data, const std::string& traceback) {
              callback([&] { return py::make_tuple(text(data), text(traceback)); });
            });
          });
        }
        return install(client, std::move(callable), [&](const ClientCallback& callback) {
          return client.subscribeScriptError(
              [callback](const std::string& data) { callback([&] { return py::make_tuple(text(data)); }); });
        });
      },
      arg("callback"),
      "Calls callback(data) on the receive thread for every script error, with the JSON text of its "
      "data; a callback that takes two arguments gets callback(data, traceback) instead (the "
      "traceback's JSON text, empty when the controller sent none).");
  script.def("setEventHandler", &setEventHandler<C>, arg("handler"));
}

}  // namespace mavo_interface::python
