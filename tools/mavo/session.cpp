/*
 * Session finds the controller once and opens its RPC, real-time and script clients only when
 * first asked for. locate picks the target: the sockets under /run/telvo with --uds, the resolved
 * --host, a `mavo sim` answering on the loopback port, or else a Sim started in this process; it
 * fills address_, port_ and embedded_, which target and portOf then read. rpc connects and logs
 * in, turning a failing code into a Failure with a hint. The shared log handler records the newest
 * Error and a refused login under a mutex, because clients call it from their own threads.
 * reportCurrentException turns whatever is being handled into a message on standard error and exit
 * status 1.
 */
#include "session.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <utility>

#include "mavo_sim.h"

namespace mavo_cli {

using mavo_interface::MavoException;
using mavo_interface::RpcClient;

namespace {

// The library takes address texts only; a person types names too.
std::string resolve(const std::string& host) {
  addrinfo hints{};
  // AF_UNSPEC takes IPv4 or IPv6; only the first result is used, turned back into numeric text.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // -8 is the code hintFor words as a failed connection.
  if (error != 0) throw Failure(-8, "cannot resolve " + host + ": " + gai_strerror(error), "check --host");
  char text[NI_MAXHOST] = {};
  getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  freeaddrinfo(found);
  return text;
}

// Whether something accepts connections on this machine's loopback at `port`: a connect there
// is answered at once, accepted or refused.
bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

constexpr const char* kLocalHost = "127.0.0.1";

}  // namespace

// The kind decides how reportCurrentException words the message; plain failures carry code 0.
Failure::Failure(Kind kind, int code, const std::string& text, std::string hint)
    : std::runtime_error(text), kind_(kind), code_(code), hint_(std::move(hint)) {}

Failure::Failure(int code, const std::string& text, std::string hint)
    : Failure(Kind::kLibrary, code, text, std::move(hint)) {}

Failure Failure::refused(int code, const std::string& what, std::string hint) {
  return Failure(Kind::kRefused, code, what, std::move(hint));
}

Failure Failure::plain(const std::string& text, std::string hint) {
  return Failure(Kind::kPlain, 0, text, std::move(hint));
}

std::string hintFor(int code, const Globals& g) {
  // Local means neither --host nor --uds: the controller is `mavo sim` or the embedded one, so a
  // -8 then means the embedded one did not start.
  const bool local = g.host.empty() && !g.uds;
  switch (code) {
    case -1:
    case -3:
    case -5:
    case -7:
      return "the connection broke: is the controller still running?";
    case -2:
      return "log in first: check --user/--password";
    case -4:
      return "another request holds the connection; try again";
    case -6:
      return "raise --timeout (now " + std::to_string(g.timeout_ms) + " ms), or check --user/--password";
    case -8:
      if (g.uds) return "is the controller running on this machine? check that it serves /run/telvo/rpc.socket";
      return local ? "the embedded controller did not start" : "is the controller running? check --host/--port";
    case -10:
      return "the controller has no such method: see `mavo call --list`";
    case -9:
    case -11:
      return "the controller refused the parameters: see `mavo call --list` for their names";
    case -12:
    case -13:
      return "the controller failed on the request: see its log (`mavo call getAgvLogMessage`)";
    case -14:
      return "the reply did not read as expected: do the controller and the SDK versions match?";
    // Any other code gets no hint, and no hint line is printed.
    default:
      return "";
  }
}

std::string standInCode(int code) {
  switch (code) {
    case -1:
      return "no station, path, area or map with that id";
    case -2:
      return "that id is taken already";
    case -3:
      return "outside the map, in a wall or in a keep-out area, or a record it does not take";
    case -4:
      return "still in use (a station a path starts or ends at, the current map)";
    case -5:
      return "busy: the vehicle is driving or a task runs";
    case -6:
      return "not now: the vehicle is paused, on the charging board, or in another running mode";
    case -7:
      return "no way to the goal around walls and keep-out areas";
    default:
      return "";
  }
}

void requireOk(const Session& session, int controller_code, const std::string& what) {
  if (controller_code == 0) return;
  const std::string meaning = standInCode(controller_code);
  std::string hint;
  if (meaning.empty()) {
    hint = "the code is the controller's own; `mavo info` shows the vehicle's state";
  } else if (session.standIn()) {
    hint = "the stand-in's " + std::to_string(controller_code) + ": " + meaning;
  } else {
    hint = "the code is the controller's own (from the stand-in, " + std::to_string(controller_code) +
           " would mean: " + meaning + ")";
  }
  throw Failure::refused(controller_code, what, hint);
}

// Must run inside a catch block: the bare throw rethrows the exception being handled. Exceptions
// of none of the caught kinds leave the handler.
int reportCurrentException(const Globals& globals) {
  std::string text, hint;
  try {
    throw;
  } catch (const Failure& f) {
    switch (f.kind()) {
      case Failure::Kind::kLibrary:
        text = "error " + std::to_string(f.code()) + ": " + f.what();
        break;
      case Failure::Kind::kRefused:
        text = std::string(f.what()) + ": the controller refused: " + std::to_string(f.code());
        break;
      case Failure::Kind::kPlain:
        text = f.what();
        break;
    }
    hint = f.hint();
  } catch (const MavoException& e) {
    text = "error " + std::to_string(e.code()) + ": " + e.what();
    hint = hintFor(e.code(), globals);
  } catch (const std::exception& e) {  // an address the library cannot take, a socket path, ...
    // Plain exceptions get no hint.
    text = e.what();
  }
  std::fprintf(stderr, "mavo: %s\n", text.c_str());
  if (!hint.empty()) std::fprintf(stderr, "  hint: %s\n", hint.c_str());
  return 1;
}

Session::Session(const Globals& globals) : globals_(globals) {}

// The clients go first: they log out and disconnect from a controller that still runs.
Session::~Session() {
  // The embedded controller is reset last, after every client that talks to it.
  script_.reset();
  rtde_.reset();
  client_.reset();
  embedded_.reset();
}

std::string Session::target() const { return target("rpc"); }

std::string Session::target(const char* channel) const {
  // With --uds each channel has its own socket file; otherwise the address found by locate, or
  // --host before locate has run.
  if (globals_.uds) return std::string("/run/telvo/") + channel + ".socket";
  const std::string where = (address_.empty() ? globals_.host : address_) + ":" + std::to_string(portOf(channel));
  return embedded_ ? "embedded " + where : where;
}

int Session::portOf(const char* channel) const {
  const std::string c = channel;
  // The embedded controller's own ports win over the options; a channel name other than "rtde" or
  // "script" gives the RPC port.
  if (embedded_) return c == "rtde" ? embedded_->rtdePort() : c == "script" ? embedded_->scriptPort() : embedded_->rpcPort();
  return c == "rtde" ? globals_.rtde_port : c == "script" ? globals_.script_port : globals_.port;
}

void Session::locate() {
  // Runs its choice only once: a found address, an embedded controller or --uds ends it at once.
  if (embedded_ || !address_.empty() || globals_.uds) return;
  if (!globals_.host.empty()) {
    address_ = resolve(globals_.host);
  } else if (!globals_.embedded && listening(globals_.port)) {
    address_ = kLocalHost;
    // found_local_ records that a `mavo sim` answered on the loopback port.
    found_local_ = true;
  } else {
    mavo_sim::SimOptions options;
    options.user = globals_.user;
    options.password = globals_.password;
    options.time_scale = globals_.sim_time_scale;
    // The Sim runs inside this process with the login and time scale given; its address comes from
    // its options.
    embedded_ = std::make_unique<mavo_sim::Sim>(options);
    embedded_->start();
    address_ = options.host;
  }
  port_ = portOf("rpc");
}

void Session::announceChange() {
  locate();
  // Said at most once, and only when the embedded controller was a fallback, not asked for with
  // --embedded.
  if (!embedded_ || globals_.embedded || announced_) return;
  announced_ = true;
  std::fprintf(stderr,
               "mavo: no controller at %s:%d; this change is made on a stand-in that ends with this command "
               "(start one with `mavo sim`)\n",
               kLocalHost, globals_.port);
}

// The library's Warning when the controller answers a login with FAILED; the library then waits
// for its time-out, and the code it returns (-6) says only that.
constexpr const char* kLoginFailed = "login failed";

// Every client logs through this: quiet unless -v, the newest Error kept as the text behind a
// code, and a refused login noted. The real-time and script clients call it from their own threads too.
mavo_interface::LogHandler Session::logHandler() {
  const int verbosity = globals_.verbosity;
  const mavo_interface::LogHandler print = mavo_interface::GetDefaultLogHandler();
  // The handler captures this: it is valid only while the Session lives, and the destructor drops
  // the clients that hold it.
  return [this, verbosity, print](int level, const char* file, int line, const std::string& message) {
    // Levels at or below Error are recorded; the login-failed warning is recorded as a flag rather
    // than as the error text.
    if (level <= mavo_interface::Error || message == kLoginFailed) {
      std::lock_guard<std::mutex> lock(last_error_mutex_);
      if (message == kLoginFailed) {
        login_refused_ = true;
      } else {
        last_error_ = message;
      }
    }
    // -vv shows up to Debug, -v up to Info, and no -v sets the threshold to -1.
    const int shown = verbosity >= 2 ? mavo_interface::Debug : verbosity == 1 ? mavo_interface::Info : -1;
    if (level <= shown) print(level, file, line, message);
  };
}

int Session::connect(std::string& text) {
  // An existing client is reused.
  if (client_) return 0;
  locate();
  // The handler goes on before anything can log: even a client that never connects logs out.
  client_ = std::make_unique<RpcClient>(globals_.uds ? 1 : 0);
  client_->setRequestTimeout(globals_.timeout_ms);
  client_->setLogHandler(logHandler());
  // With --uds the connect takes an empty address and port 0.
  const int code = globals_.uds ? client_->connect("", 0) : client_->connect(address_, port_);
  if (code < 0) {
    std::lock_guard<std::mutex> lock(last_error_mutex_);
    // The newest logged Error explains the code best; without one the text names the target. The
    // client is dropped, so a later call starts over.
    text = last_error_.empty() ? "connection to " + target() + " could not be made" : last_error_;
    client_.reset();
  }
  return code < 0 ? code : 0;
}

namespace {

// The real-time client announces each connect on standard output; the tool's standard output
// carries results (and JSON), so the line goes to standard error, and only with -v.
class StdoutAside {
 public:
  explicit StdoutAside(bool show) {
    // Pending stdio output is flushed first so it reaches the real standard output; the descriptor
    // is saved and standard output pointed at standard error or /dev/null.
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int to = show ? STDERR_FILENO : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(to, STDOUT_FILENO);
    if (!show) ::close(to);
  }
  ~StdoutAside() {
    // Text written while redirected is flushed from both iostream and stdio buffers before the
    // saved descriptor is put back.
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

}  // namespace

Failure Session::channelFailure(const char* channel, const char* port_option) {
  // Locked because client threads write last_error_ through the log handler.
  std::lock_guard<std::mutex> lock(last_error_mutex_);
  const std::string what = std::string(channel) == "rtde" ? "real-time" : channel;
  return Failure(-8, last_error_.empty() ? "no " + what + " connection to " + target(channel) : last_error_,
                 globals_.uds ? "does the controller serve " + target(channel) + "?"
                              : "is the " + what + " port right? check " + port_option);
}

mavo_interface::RtdeClient& Session::rtde() {
  if (rtde_) return *rtde_;
  locate();
  auto client = std::make_unique<mavo_interface::RtdeClient>(globals_.uds ? 1 : 0);
  client->setLogHandler(logHandler());
  int code;
  {
    // Only the connect runs with standard output moved aside; the login follows after it is
    // restored.
    StdoutAside aside(globals_.verbosity > 0);
    code = globals_.uds ? client->connect("", 0) : client->connect(address_, portOf("rtde"));
  }
  if (code == 0) code = client->login(globals_.user, globals_.password);
  if (code != 0) throw channelFailure("rtde", "--rtde-port");
  // The client is kept only after connect and login both succeed, so a failure leaves rtde_ empty
  // and the next call tries again.
  rtde_ = std::move(client);
  return *rtde_;
}

mavo_interface::ScriptClient& Session::script() {
  if (script_) return *script_;
  locate();
  auto client = std::make_unique<mavo_interface::ScriptClient>(globals_.uds ? 1 : 0);
  client->setLogHandler(logHandler());
  // Same steps as rtde, with standard output left in place.
  int code = globals_.uds ? client->connect("", 0) : client->connect(address_, portOf("script"));
  if (code == 0) code = client->login(globals_.user, globals_.password);
  if (code != 0) throw channelFailure("script", "--script-port");
  script_ = std::move(client);
  return *script_;
}

// The library's login throws rather than returning a code; the code and text are taken from the
// exception.
int Session::login(std::string& text) {
  try {
    client_->login(globals_.user, globals_.password);
    return 0;
  } catch (const MavoException& e) {
    text = e.what();
    return e.code();
  }
}

bool Session::loginRefused() {
  std::lock_guard<std::mutex> lock(last_error_mutex_);
  return login_refused_;
}

RpcClient& Session::rpc() {
  // ready_ is set only after connect and login both succeed, so a failed attempt is retried on the
  // next call.
  if (ready_) return *client_;
  std::string text;
  int code = connect(text);
  if (code == 0) code = login(text);
  // A refused login is reported ahead of the returned code, which only says the wait timed out.
  if (code != 0 && loginRefused()) {
    throw Failure::plain("login refused: wrong user or password?",
                         "check --user/--password (the controller answered the login of " + globals_.user +
                             " with FAILED)");
  }
  if (code != 0) throw Failure(code, text, hintFor(code, globals_));
  ready_ = true;
  return *client_;
}

}  // namespace mavo_cli
