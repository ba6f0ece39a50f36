#pragma once
// The script channel: send controller scripts and hear back what they do (variable updates,
// script errors). A third connection to the controller, independent of RpcClient and
// RtdeClient.

#include <cstddef>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "mavo_interface/export.h"
#include "mavo_interface/log.h"

namespace mavo_interface {

// The builder handed to the callable of ScriptClient::send. Every operation returns the writer,
// so calls chain: w.append("a = 1").append("b = 2").
class MAVO_SDK_API ScriptWriter {
 public:
  virtual ~ScriptWriter() = default;
  // One line of script text; a line end follows it.
  virtual ScriptWriter& append(const std::string& line) = 0;
  // Exactly `length` bytes of `data`, no line end: the next append continues the same line.
  virtual ScriptWriter& append(const char* data, std::size_t length) = 0;
  // Placeholders for motion and control-flow statements; they write nothing.
  virtual ScriptWriter& moveJoint() = 0;
  virtual ScriptWriter& moveLine() = 0;
  virtual ScriptWriter& ifCondition() = 0;
  virtual ScriptWriter& elseCondition() = 0;
  virtual ScriptWriter& elseIfCondition() = 0;
  virtual ScriptWriter& whileCondition() = 0;
  // Closes a block with an "end" line.
  virtual ScriptWriter& end() = 0;
};

namespace detail {

// Wraps the lines it is given in a named script definition: "def NAME() " and a line end, the
// lines, then "end" and a line end from build().
class MAVO_SDK_API ScriptWriter : public mavo_interface::ScriptWriter {
 public:
  explicit ScriptWriter(const std::string& name);

  ScriptWriter& append(const std::string& line) override;
  ScriptWriter& append(const char* data, std::size_t length) override;
  ScriptWriter& moveJoint() override;
  ScriptWriter& moveLine() override;
  ScriptWriter& ifCondition() override;
  ScriptWriter& elseCondition() override;
  ScriptWriter& elseIfCondition() override;
  ScriptWriter& whileCondition() override;
  ScriptWriter& end() override;

  // Closes the definition (through end()) and returns the whole text written so far; a second
  // call closes it again.
  std::string build();

 private:
  std::stringstream stream_;
};

}  // namespace detail

// A script connection to the controller, over TCP (mode 0) or the controller's Unix socket
// /run/telvo/script.socket (mode 1).
//
// Threads: the constructor starts one receive thread ("kolu_script_tcp" / "kolu_script_uds"),
// which reads and decodes what the controller sends once login() has started the polling. The
// variable-update and script-error callbacks run on that thread; the event handler runs on the
// thread whose call found the connection closed or lost (a caller's thread, or the receive
// thread). Callbacks may be replaced at any time, also while one runs: messages decoded after
// the setter returns go to the new callback; a call already under way finishes with the old one.
// A client must not be destroyed from one of its own callbacks.
//
// Results: 0 success, -1 failure (logged at Error with its cause); connect also 1 for "already
// connected". A client made with a mode other than 0 or 1 has no connection: every operation
// answers -1 (hasConnected and hasLogined false, setLogHandler does nothing) and nothing is
// logged.
class MAVO_SDK_API ScriptClient {
 public:
  using VariableUpdate = std::function<void(const std::string& name, const std::string& value)>;
  using ScriptError = std::function<void(const std::string& data)>;
  using ScriptErrorWithTraceback = std::function<void(const std::string& data, const std::string& traceback)>;

  explicit ScriptClient(int mode);
  // Logs out and disconnects (event 1 when it was connected), then stops and joins the receive
  // thread.
  ~ScriptClient();
  ScriptClient(const ScriptClient&) = delete;
  ScriptClient& operator=(const ScriptClient&) = delete;

  // An empty handler is ignored.
  void setLogHandler(const LogHandler& handler);
  // Mode 0: the controller's IPv4 or IPv6 address (no host names) and port; raises
  // std::system_error for an address that does not parse. Mode 1 ignores both arguments.
  int connect(const std::string& ip, int port);
  // Looks at the connection without taking bytes from it; a connection found lost raises event 1.
  bool hasConnected() const;
  // Starts the receive polling; the arguments are not used (the channel has no credentials).
  // -1 when not connected, or when the receive thread does not answer within 1 s (as happens
  // for a second login while polling).
  int login(const std::string& username, const std::string& password);
  bool hasLogined();
  int logout();
  // 0 also when not connected; event 1 when a connection was closed.
  int disconnect();

  // Send one script (at most 65535 bytes) as one package; 0 once written, -1 when it was not
  // sent. A controller that does not take the package within 10 s (it stopped reading) fails
  // the send and the connection is closed, as a part of a package would spoil the stream; a
  // disconnect() from another thread ends a send under way at once. sendFile and
  // sendString refuse a text holding "\r\n\r\n" anywhere but at its very end (the controller
  // would take it for the end of a batch); sendFile refuses a file it cannot open. send wraps
  // what `fill` writes in a definition named `name` (see detail::ScriptWriter); the int that
  // `fill` returns is not used.
  int sendFile(const std::string& path);
  int sendString(const std::string& script);
  int send(const std::string& name, std::function<int(ScriptWriter&)> fill);

  // Called on the receive thread for every variable update: the name and the value as text
  // (numbers as the controller writes them, strings quoted over TCP and bare over the Unix
  // socket, tables of numbers as "{1, 2.5, 3}", nil as "nil").
  int subscribeVariableUpdate(VariableUpdate callback);
  // Called on the receive thread for every script error with the JSON text of its data. When
  // the two-argument callback is set, only it is called, with the traceback's JSON text too
  // (empty when the controller sent none).
  int subscribeScriptError(ScriptError callback);
  int subscribeScriptError2(ScriptErrorWithTraceback callback);
  // Receives 1 when the connection is closed by disconnect() or found lost.
  int setEventHandler(std::function<void(int)> handler);
  // Bytes one batch from the controller may hold, its end included (default 64 MiB). A batch
  // that grows beyond it is dropped undecoded with an Error record and the connection is closed
  // (event 1), so a controller cannot make the client hold more. 0 is refused with -1 and the
  // bound kept.
  int setMaxPackageSize(std::size_t bytes);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mavo_interface
