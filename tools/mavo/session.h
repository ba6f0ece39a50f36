#pragma once
// What every subcommand shares: the global options, the connection to the controller (or to the
// stand-in controller embedded in this process), and failures with a hint for the person at the
// terminal.

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <mavo_interface/mavo_sdk.h>

namespace mavo_sim {
class Sim;
}

namespace mavo_cli {

// The options before (or after) the subcommand. Channels other than RPC get their ports here
// when they arrive; `host` and `uds` then apply to all of them.
struct Globals {
  // Empty and !uds: the stand-in that `mavo sim` runs on this machine (found at 127.0.0.1:port),
  // or else the embedded controller.
  std::string host;
  int port = 8800;         // RPC
  int rtde_port = 8801;    // real-time data exchange
  int script_port = 8802;  // scripts
  bool uds = false;
  bool embedded = false;  // the embedded controller even when `mavo sim` listens
  std::string user = "admin";
  std::string password = "admin";
  int timeout_ms = 2000;
  bool json = false;
  int verbosity = 0;          // 0 quiet, 1 library records up to Info, 2 up to Debug
  double sim_time_scale = 1;  // the embedded controller's vehicle clock
};

// A failure the tool reports and exits on, with what to try. Three kinds read apart, since a
// library code and a controller's code share numbers (-4 is "busy" to the library, "still in
// use" to the stand-in): a library code with its text ("error -4: ..."), a controller's refusal
// ("...: the controller refused: -4"), and the tool's own finding (the text alone).
class Failure : public std::runtime_error {
 public:
  enum class Kind { kLibrary, kRefused, kPlain };

  // A library code with its text.
  Failure(int code, const std::string& text, std::string hint);
  // `what` was answered with the controller's own code.
  static Failure refused(int code, const std::string& what, std::string hint);
  // No code: the text says it all.
  static Failure plain(const std::string& text, std::string hint);

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  const std::string& hint() const { return hint_; }

 private:
  Failure(Kind kind, int code, const std::string& text, std::string hint);

  Kind kind_;
  int code_;
  std::string hint_;
};

// What to try after a library code, in the words of the options a person can change.
std::string hintFor(int code, const Globals& globals);

// What the stand-in controller means by one of its own answer codes ("" for a code it does not
// give). A vehicle's controller has codes of its own.
std::string standInCode(int code);

class Session;
// Failure::refused for an `int` operation whose answer was not 0, with the stand-in's meaning
// of the code in the hint.
void requireOk(const Session& session, int controller_code, const std::string& what);

// Reports the failure of the exception being handled (Failure, MavoException, anything else)
// on standard error and returns the exit status. Call inside a catch block.
int reportCurrentException(const Globals& globals);

class Session {
 public:
  explicit Session(const Globals& globals);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Globals& globals() const { return globals_; }
  // "127.0.0.1:8800", "/run/telvo/rpc.socket", "embedded 127.0.0.1:41234".
  std::string target() const;
  // The controller is a stand-in: embedded, or the `mavo sim` found on this machine.
  bool standIn() const { return embedded_ != nullptr || found_local_; }
  // Before a command changes what the controller holds or does: when that controller is the
  // embedded one, which ends with this command, says so on standard error (once).
  void announceChange();

  // Connects (starting the embedded controller first when it is the target). Returns the
  // library's code: 0, or -8 with the library's own text in `text`.
  int connect(std::string& text);
  // Logs in over a connection made by connect(); returns 0, or the code with its text.
  int login(std::string& text);
  // Connected and logged in, or Failure with the code, text and hint.
  mavo_interface::RpcClient& rpc();
  // The real-time and script channels of the same controller, connected and logged in on first
  // use, or Failure. Their callbacks run on the clients' own threads.
  mavo_interface::RtdeClient& rtde();
  mavo_interface::ScriptClient& script();
  // "127.0.0.1:8801", "/run/telvo/rtde.socket", ... for a channel ("rtde", "script").
  std::string target(const char* channel) const;

 private:
  // Resolves --host, or without it looks for `mavo sim` on this machine and starts the embedded
  // controller when none answers; once.
  void locate();
  // The Failure for a channel whose connect or login did not succeed.
  Failure channelFailure(const char* channel, const char* port_option);
  int portOf(const char* channel) const;
  bool loginRefused();
  mavo_interface::LogHandler logHandler();

  Globals globals_;
  std::unique_ptr<mavo_sim::Sim> embedded_;
  std::unique_ptr<mavo_interface::RpcClient> client_;
  std::unique_ptr<mavo_interface::RtdeClient> rtde_;
  std::unique_ptr<mavo_interface::ScriptClient> script_;
  std::mutex last_error_mutex_;
  std::string last_error_;  // the newest Error record of the library, the text behind a code
  bool login_refused_ = false;  // the library logged that the controller answered FAILED
  std::string address_;     // the resolved --host
  int port_ = 0;
  bool found_local_ = false;  // no --host: `mavo sim` answered on 127.0.0.1:port
  bool announced_ = false;
  bool ready_ = false;
};

}  // namespace mavo_cli
