#include "mavo_sim.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "frame_reader.h"
#include "listeners.h"
#include "rtde_server.h"
#include "script_server.h"
#include "vehicle.h"

namespace mavo_sim {

namespace {

using Json = nlohmann::json;
// One socket type for both listeners: the two transports differ only in whether the login
// exchange happens, which a session learns at construction.
using Socket = Listeners::Socket;

constexpr std::size_t kReadChunk = 64 * 1024;
// How often a connection held by stop_reading looks at the switch again. The switch is a plain
// atomic that nobody signals, so it has to be looked at; stop() does not wait for this.
constexpr auto kStopReadingRecheck = std::chrono::milliseconds(2);
constexpr const char* kLoginTag = "__login__";
constexpr const char* kGarbage = "this reply is not JSON {";
// A header of length type 1 announcing 0xFFFFFFF0 bytes; the few payload bytes after it look
// like the start of a reply.
const std::string kHugeHeader("SOF\x01\xFF\xFF\xFF\xF0{\"id\":", 14);

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

Json errorReply(const Json& id, int code, const std::string& message) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}};
}

// Handlers may return text that is not valid UTF-8; the reply must still go out.
std::string dumpCompact(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct Sim::Impl {
  class Session;

  explicit Impl(SimOptions o)
      : options(std::move(o)),
        digest(passwordDigest(options.password)),
        vehicle(VehicleOptions{options.time_scale, options.clock}) {}

  void start();
  void stop();
  void adopt(Socket socket, bool login_exchange);
  void closeAll();
  bool loginAccepted(const std::string& payload) const;
  Json dispatch(const std::string& text);

  const SimOptions options;
  const std::string digest;
  Vehicle vehicle;
  Faults faults;
  // Script channel.
  ScriptFaults script_faults;
  std::unique_ptr<ScriptServer> script;

  mutable std::mutex mutex;  // guards methods and the records
  MethodTable methods;
  std::vector<std::string> requests;
  std::vector<std::string> logins;
  std::atomic<int> accepted{0};
  std::atomic<int> open{0};
  std::atomic<int> port{0};

  std::mutex lifecycle;  // serialises start() and stop()
  // Everything below is touched by the server thread only while it runs, and by start()/stop()
  // only while it does not.
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<Listeners> listeners;
  std::set<std::shared_ptr<Session>> sessions;
  std::thread thread;
};

// One accepted connection. Runs on the server thread only: read, cut into packages, answer
// them one at a time in arrival order, read again.
class Sim::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& sim, Socket socket, bool login_exchange)
      : sim_(sim),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        login_exchange_(login_exchange),
        buffer_(kReadChunk) {}

  void start() {
    if (!closeIfSpent()) readMore();
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    --sim_.open;
    sim_.sessions.erase(shared_from_this());
  }

 private:
  // fail_after_packages: a connection that has answered its quota goes away.
  bool closeIfSpent() {
    const int limit = sim_.faults.fail_after_packages.load();
    if (limit >= 0 && answered_ >= limit) {
      close();
      return true;
    }
    return false;
  }

  void readMore() {
    if (closed_) return;
    if (!pending_.empty()) return next();
    auto self = shared_from_this();
    if (sim_.faults.stop_reading.load()) {
      timer_.expires_after(kStopReadingRecheck);
      timer_.async_wait([self](std::error_code ec) {
        if (!ec) self->readMore();
      });
      return;
    }
    socket_.async_read_some(asio::buffer(buffer_), [self](std::error_code ec, std::size_t n) {
      if (self->closed_) return;
      std::vector<std::string> payloads;
      if (ec || !self->reader_.feed(self->buffer_.data(), n, payloads)) return self->close();
      for (auto& p : payloads) self->pending_.push_back(std::move(p));
      self->next();
    });
  }

  void next() {
    if (closed_) return;
    if (pending_.empty()) return readMore();
    std::string payload = std::move(pending_.front());
    pending_.pop_front();
    handle(payload);
  }

  void handle(const std::string& payload) {
    if (closeIfSpent()) return;
    const bool login = login_exchange_ && startsWith(payload, kLoginTag);
    {
      std::lock_guard<std::mutex> lock(sim_.mutex);
      (login ? sim_.logins : sim_.requests).push_back(payload);
    }
    if (sim_.options.verbose) {
      std::fprintf(stderr, "mavo_sim %s %s\n", login_exchange_ ? "tcp" : "uds",
                   login ? "login" : payload.c_str());
    }
    if (sim_.faults.close_mid_request.load()) return close();

    // The method runs on arrival; only the reply waits for the delay.
    Json reply;
    if (!login) reply = sim_.dispatch(payload);
    auto self = shared_from_this();
    auto send = [self, login, payload, reply = std::move(reply)] {
      if (self->closed_) return;
      self->write(login ? self->loginAnswer(payload) : self->rpcAnswer(reply));
    };
    const int delay = sim_.faults.reply_delay_ms.load();
    if (delay <= 0) return send();
    timer_.expires_after(std::chrono::milliseconds(delay));
    timer_.async_wait([send = std::move(send)](std::error_code ec) {
      if (!ec) send();
    });
  }

  std::string loginAnswer(const std::string& payload) const {
    if (sim_.faults.garbage_login.load()) return frame(kGarbage);
    const bool ok = !sim_.faults.fail_login.load() && sim_.loginAccepted(payload);
    return frame(std::string(kLoginTag) + (ok ? "\nSUCCEED" : "\nFAILED"));
  }

  std::string rpcAnswer(const Json& reply) const {
    if (sim_.faults.huge_length.load() || sim_.faults.endless_reply.load()) return kHugeHeader;
    if (sim_.faults.garbage_reply.load()) return frame(kGarbage);
    std::string bytes;
    if (sim_.faults.wrong_id.load()) {
      Json stale = reply;
      const Json& id = reply.at("id");
      stale["id"] = id.is_string() ? id.get<std::string>() + "-stale" : "stale";
      bytes = frame(dumpCompact(stale));
    }
    return bytes + frame(dumpCompact(reply));
  }

  void write(std::string bytes) {
    out_ = std::move(bytes);
    out_pos_ = 0;
    split_ = sim_.faults.split_every_byte.load();
    const bool nagle = sim_.faults.nagle_pieces.load();
    if (login_exchange_ && nagle != nagle_) {
      const int no_delay = nagle ? 0 : 1;
      ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
      nagle_ = nagle;
    }
    // The header of the first package: "SOF", the length type, then two or four length bytes.
    header_piece_ = nagle && out_.size() > 4 ? std::min(out_.size(), std::size_t(out_[3] == 0 ? 6 : 8)) : 0;
    endless_ = sim_.faults.endless_reply.load();
    writeSome();
  }

  // Writes the reply in one go, in two pieces, or one byte per write so the client has to
  // reassemble it.
  void writeSome() {
    if (out_pos_ >= out_.size() && endless_ && !closed_) {
      // The announced payload never ends: more of it for as long as the client reads.
      out_.assign(kReadChunk, ' ');
      out_pos_ = 0;
    }
    if (out_pos_ >= out_.size()) return replied();
    const std::size_t n = split_ ? 1 : out_pos_ == 0 && header_piece_ > 0 ? header_piece_ : out_.size() - out_pos_;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(out_.data() + out_pos_, n),
                      [self](std::error_code ec, std::size_t written) {
                        if (self->closed_) return;
                        if (ec) return self->close();
                        self->out_pos_ += written;
                        self->writeSome();
                      });
  }

  void replied() {
    ++answered_;
    if (!closeIfSpent()) next();
  }

  Impl& sim_;
  Socket socket_;
  asio::steady_timer timer_;  // the reply delay and the stop_reading recheck; never both
  const bool login_exchange_;
  FrameReader reader_;
  std::vector<char> buffer_;
  std::deque<std::string> pending_;
  std::string out_;
  std::size_t out_pos_ = 0;
  bool split_ = false;
  bool nagle_ = false;              // Nagle's algorithm is on (TCP_NODELAY cleared)
  std::size_t header_piece_ = 0;    // > 0: the reply's first write is this many bytes
  bool endless_ = false;
  int answered_ = 0;
  bool closed_ = false;
};

void Sim::Impl::start() {
  std::lock_guard<std::mutex> guard(lifecycle);
  if (io) return;
  io = std::make_unique<asio::io_context>(1);
  listeners = std::make_unique<Listeners>(*io);
  try {
    listeners->open({options.host, options.rpc_port, options.rpc_tcp, options.rpc_uds, options.rpc_uds_path});
  } catch (...) {
    listeners.reset();
    io.reset();
    throw;
  }
  port = listeners->port();
  work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(
      io->get_executor());
  listeners->start([this](Socket socket, bool tcp) { adopt(std::move(socket), tcp); });
  thread = runServerThread(*io, "mavo_sim_rpc", "mavo_sim");
}

void Sim::Impl::stop() {
  std::lock_guard<std::mutex> guard(lifecycle);
  if (!io) return;
  // Closing on the server thread cancels every read, write, delay and accept; the thread then
  // runs out of work and returns by itself, so nothing is left half-done to destroy.
  asio::post(*io, [this] { closeAll(); });
  thread.join();
  work.reset();
  listeners.reset();
  sessions.clear();
  io.reset();
}

void Sim::Impl::closeAll() {
  listeners->close();
  const auto all = sessions;  // close() erases from the set
  for (const auto& session : all) session->close();
  work.reset();
}

void Sim::Impl::adopt(Socket socket, bool login_exchange) {
  ++accepted;
  ++open;
  auto session = std::make_shared<Session>(*this, std::move(socket), login_exchange);
  sessions.insert(session);
  session->start();
}

// "__login__\n" user "\n" digest "\n" interface version "\n"; the version is not checked,
// any client that knows the user and the digest is let in.
bool Sim::Impl::loginAccepted(const std::string& payload) const {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = payload.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(payload.substr(begin, end - begin));
  }
  return lines.size() >= 4 && lines[0] == kLoginTag && lines[1] == options.user &&
         lines[2] == digest;
}

Json Sim::Impl::dispatch(const std::string& text) {
  Json request;
  try {
    request = Json::parse(text);
  } catch (const Json::parse_error&) {
    return errorReply(nullptr, -32700, "Parse error");
  }
  // Answered even without an "id" (with a null one): a silent drop would turn a malformed
  // request into a client time-out with no clue.
  const Json id = request.is_object() && request.contains("id") ? request["id"] : Json(nullptr);
  if (!request.is_object() || !request.contains("method") || !request["method"].is_string()) {
    return errorReply(id, -32600, "Invalid Request");
  }
  Method method;
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = methods.find(request["method"].get<std::string>());
    if (it != methods.end()) method = it->second;
  }
  if (!method) return errorReply(id, -32601, "Method not found");
  const Json params = request.contains("params") ? request["params"] : Json::object();
  try {
    return {{"id", id}, {"jsonrpc", "2.0"}, {"result", method(params)}};
  } catch (const RpcError& e) {
    return errorReply(id, e.code, e.message);
  } catch (const Json::exception& e) {
    return errorReply(id, -32602, std::string("Invalid params: ") + e.what());
  } catch (const std::exception& e) {
    return errorReply(id, -32603, std::string("Internal error: ") + e.what());
  } catch (...) {
    return errorReply(id, -32603, "Internal error");
  }
}

Sim::Sim(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  const MethodTable vehicle = impl_->vehicle.methods();
  setMethods(vehicle);
  // Script channel: its server runs scripts against this sim's method table and takes over the
  // script operations of the table.
  const SimOptions& o = impl_->options;
  ScriptServerOptions script;
  script.host = o.host;
  script.port = o.script_port;
  script.tcp = o.script_tcp;
  script.uds = o.script_uds;
  script.uds_path = o.script_uds_path;
  script.environment.limits = {o.script_instruction_budget, o.script_memory_limit};
  script.environment.time_scale = o.time_scale;
  script.environment.invoke = [this](const std::string& name, const Json& params) { return invoke(name, params); };
  impl_->script = std::make_unique<ScriptServer>(std::move(script), impl_->script_faults);
  setMethods(impl_->script->methods(vehicle));
  // Real-time channel: its streams read the vehicle through the same table.
  rtde_ = std::make_unique<RtdeServer>(RtdeServerOptions{o.host, o.rtde_port, o.rtde_tcp, o.rtde_uds, o.rtde_uds_path},
                                       [this](const std::string& name, const Json& params) { return invoke(name, params); });
}

Sim::~Sim() { stop(); }

void Sim::start() {
  impl_->start();
  // The other channels; a channel that cannot listen takes the started ones down with it.
  try {
    impl_->script->start();
    if (impl_->options.rtde_tcp || impl_->options.rtde_uds) rtde_->start();
  } catch (...) {
    impl_->script->stop();
    impl_->stop();
    throw;
  }
}

void Sim::stop() {
  rtde_->stop();
  impl_->script->stop();
  impl_->stop();
}

int Sim::rtdePort() const { return rtde_->port(); }
RtdeFaults& Sim::rtdeFaults() { return rtde_->faults(); }
RtdeServer& Sim::rtde() { return *rtde_; }

int Sim::rpcPort() const { return impl_->port.load(); }

Faults& Sim::faults() { return impl_->faults; }

int Sim::scriptPort() const { return impl_->script->port(); }

ScriptFaults& Sim::scriptFaults() { return impl_->script_faults; }

Json Sim::invoke(const std::string& name, const Json& params) {
  Method method;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto it = impl_->methods.find(name);
    if (it != impl_->methods.end()) method = it->second;
  }
  if (!method) throw RpcError{-32601, "Method not found"};
  return method(params);
}

void Sim::setMethod(const std::string& name, Method method) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->methods[name] = std::move(method);
}

void Sim::setMethods(const MethodTable& methods) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const auto& [name, method] : methods) impl_->methods[name] = method;
}

std::vector<std::string> Sim::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> Sim::logins() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->logins;
}

void Sim::clearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
  impl_->logins.clear();
}

int Sim::connectionsAccepted() const { return impl_->accepted.load(); }

int Sim::connectionsOpen() const { return impl_->open.load(); }

std::string passwordDigest(const std::string& password) {
  static const std::string kPrefix = "Qm7#vT2!pX9%eR4$wK6z";
  static const std::string kSuffix = "Hd3^Ny8&Lc5*Ga1(Fu0)Jb6-Ze2+Wq4=Ks7?Mo9~Vi3;Pt5:Rg";
  const std::string salted = kPrefix + password + kSuffix;
  std::string digest;
  digest.reserve(salted.size());
  for (const unsigned char byte : salted) {
    digest.push_back(static_cast<char>('0' + __builtin_popcount(byte)));
  }
  return digest;
}

}  // namespace mavo_sim
