#include "script_server.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio.hpp>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

#include "frame_reader.h"
#include "mavo_interface/type.h"

namespace mavo_sim {

namespace {

using Json = nlohmann::json;
using Socket = asio::generic::stream_protocol::socket;

constexpr const char* kBatchEnd = "\r\n\r\n";
constexpr const char* kNotJson = "this batch is not JSON {";
constexpr const char* kUnknownEvent = "{\"event\":\"heartbeat\",\"data\":\"ignore me\"}\n";
// Between the two halves of a split batch: long enough that they arrive as two reads.
constexpr auto kSplitPause = std::chrono::milliseconds(30);
constexpr int kNotNow = -6;

std::string dumpCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct ScriptServer::Impl : std::enable_shared_from_this<ScriptServer::Impl> {
  class Session;
  struct Job {
    std::weak_ptr<Session> session;
    std::string text;
  };

  Impl(ScriptServerOptions o, ScriptFaults& f) : options(std::move(o)), faults(f) {}

  void acceptTcp();
  void acceptUds();
  void adopt(Socket socket);
  void closeAll();
  void runScripts();
  void enqueue(Job job);
  void sendTo(const std::weak_ptr<Session>& session, std::string bytes);

  const ScriptServerOptions options;
  ScriptFaults& faults;
  ScriptControl control;

  std::mutex lifecycle;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<asio::ip::tcp::acceptor> tcp;
  std::unique_ptr<asio::local::stream_protocol::acceptor> uds;
  bool uds_bound = false;
  bool stopping = false;  // server thread only
  std::set<std::shared_ptr<Session>> sessions;  // server thread only
  std::thread network;
  std::atomic<int> port{0};

  std::mutex jobs_mutex;
  std::condition_variable jobs_changed;
  std::deque<Job> jobs;
  bool quitting = false;
  std::thread runner;
};

// One accepted connection, on the server thread: every package it receives is a script; the
// events of its scripts go out in order.
class ScriptServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, Socket socket)
      : server_(server), socket_(std::move(socket)), timer_(socket_.get_executor()), reader_(65535), buffer_(65536) {}

  void start() { read(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    server_.sessions.erase(shared_from_this());
  }

  // Queues bytes for the peer; a batch is cut inside its "\r\n\r\n" when the fault asks for it.
  void send(std::string bytes) {
    if (closed_ || bytes.empty()) return;
    if (server_.faults.split_batches.load() && bytes.size() > 2) {
      out_.push_back({bytes.substr(0, bytes.size() - 2), false});
      out_.push_back({bytes.substr(bytes.size() - 2), true});
    } else {
      out_.push_back({std::move(bytes), false});
    }
    if (!writing_) writeNext();
  }

 private:
  struct Unit {
    std::string bytes;
    bool pause_before;
  };

  void read() {
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(buffer_), [self](std::error_code ec, std::size_t n) {
      if (self->closed_) return;
      std::vector<std::string> scripts;
      if (ec || !self->reader_.feed(self->buffer_.data(), n, scripts)) return self->close();
      for (auto& text : scripts) {
        if (self->server_.faults.close_on_script.load()) return self->close();
        self->server_.enqueue({self, std::move(text)});
      }
      self->read();
    });
  }

  void writeNext() {
    if (closed_ || out_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = shared_from_this();
    if (out_.front().pause_before) {
      out_.front().pause_before = false;
      timer_.expires_after(kSplitPause);
      timer_.async_wait([self](std::error_code ec) {
        if (ec || self->closed_) return;
        self->writeNext();
      });
      return;
    }
    asio::async_write(socket_, asio::buffer(out_.front().bytes), [self](std::error_code ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->close();
      self->out_.pop_front();
      self->writeNext();
    });
  }

  Impl& server_;
  Socket socket_;
  asio::steady_timer timer_;
  FrameReader reader_;
  std::vector<char> buffer_;
  std::deque<Unit> out_;
  bool writing_ = false;
  bool closed_ = false;
};

ScriptServer::ScriptServer(ScriptServerOptions options, ScriptFaults& faults)
    : impl_(std::make_shared<Impl>(std::move(options), faults)) {}

ScriptServer::~ScriptServer() { stop(); }

int ScriptServer::port() const { return impl_->port.load(); }

void ScriptServer::start() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> guard(s.lifecycle);
  if (s.io) return;
  s.io = std::make_unique<asio::io_context>(1);
  s.stopping = false;
  std::string where;
  try {
    if (s.options.tcp) {
      where = s.options.host + ":" + std::to_string(s.options.port);
      const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(s.options.host),
                                             static_cast<unsigned short>(s.options.port));
      s.tcp = std::make_unique<asio::ip::tcp::acceptor>(*s.io);
      s.tcp->open(endpoint.protocol());
      s.tcp->set_option(asio::socket_base::reuse_address(true));
      s.tcp->bind(endpoint);
      s.tcp->listen();
      s.port = s.tcp->local_endpoint().port();
    }
    if (s.options.uds) {
      where = s.options.uds_path;
      const auto slash = where.find_last_of('/');
      if (slash != std::string::npos && slash > 0) ::mkdir(where.substr(0, slash).c_str(), 0755);
      struct stat st {};
      if (::lstat(where.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(where.c_str());
      s.uds = std::make_unique<asio::local::stream_protocol::acceptor>(*s.io);
      const asio::local::stream_protocol::endpoint endpoint(where);
      s.uds->open(endpoint.protocol());
      s.uds->bind(endpoint);
      s.uds_bound = true;
      s.uds->listen();
    }
  } catch (const std::exception& e) {
    s.tcp.reset();
    s.uds.reset();
    if (s.uds_bound) ::unlink(s.options.uds_path.c_str());
    s.uds_bound = false;
    s.io.reset();
    s.port = 0;
    throw std::runtime_error("mavo_sim cannot listen for scripts on " + where + ": " + e.what());
  }
  s.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(s.io->get_executor());
  if (s.tcp) s.acceptTcp();
  if (s.uds) s.acceptUds();
  {
    std::lock_guard<std::mutex> lock(s.jobs_mutex);
    s.quitting = false;
  }
  s.runner = std::thread([&s] {
    pthread_setname_np(pthread_self(), "mavo_sim_lua");
    s.runScripts();
  });
  s.network = std::thread([&s] {
    pthread_setname_np(pthread_self(), "mavo_sim_script");
    for (;;) {
      try {
        s.io->run();
        return;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "mavo_sim script: %s\n", e.what());
      }
    }
  });
}

void ScriptServer::stop() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> guard(s.lifecycle);
  if (!s.io) return;
  {
    std::lock_guard<std::mutex> lock(s.jobs_mutex);
    s.quitting = true;
    s.jobs.clear();
  }
  s.jobs_changed.notify_all();
  s.control.stop();
  s.runner.join();
  asio::post(*s.io, [&s] { s.closeAll(); });
  s.network.join();
  s.work.reset();
  s.tcp.reset();
  s.uds.reset();
  s.sessions.clear();
  s.io.reset();
  if (s.uds_bound) ::unlink(s.options.uds_path.c_str());
  s.uds_bound = false;
}

void ScriptServer::Impl::closeAll() {
  stopping = true;
  std::error_code ignored;
  if (tcp) tcp->close(ignored);
  if (uds) uds->close(ignored);
  const auto all = sessions;
  for (const auto& session : all) session->close();
  work.reset();
}

void ScriptServer::Impl::acceptTcp() {
  tcp->async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
    if (stopping) return;
    if (!ec) {
      socket.set_option(asio::ip::tcp::no_delay(true), ec);
      adopt(Socket(std::move(socket)));
    }
    acceptTcp();
  });
}

void ScriptServer::Impl::acceptUds() {
  uds->async_accept([this](std::error_code ec, asio::local::stream_protocol::socket socket) {
    if (stopping) return;
    if (!ec) adopt(Socket(std::move(socket)));
    acceptUds();
  });
}

void ScriptServer::Impl::adopt(Socket socket) {
  auto session = std::make_shared<Session>(*this, std::move(socket));
  sessions.insert(session);
  session->start();
}

void ScriptServer::Impl::enqueue(Job job) {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex);
    if (quitting) return;
    jobs.push_back(std::move(job));
  }
  jobs_changed.notify_all();
}

// From the runner thread to the session's thread; a session gone in between gets nothing.
void ScriptServer::Impl::sendTo(const std::weak_ptr<Session>& session, std::string bytes) {
  asio::post(*io, [session, bytes = std::move(bytes)]() mutable {
    if (auto s = session.lock()) s->send(std::move(bytes));
  });
}

void ScriptServer::Impl::runScripts() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(jobs_mutex);
      jobs_changed.wait(lock, [this] { return quitting || !jobs.empty(); });
      if (quitting) return;
      job = std::move(jobs.front());
      jobs.pop_front();
    }
    std::string joined;
    auto batch = [&](std::string bytes) {
      if (faults.silent.load()) return;
      if (faults.join_batches.load()) {
        joined += bytes;
      } else {
        sendTo(job.session, std::move(bytes));
      }
    };
    if (faults.not_json.load()) batch(std::string(kNotJson) + kBatchEnd);
    const ScriptEmit emit = [&](const Json& event) {
      std::string bytes = faults.unknown_event.load() ? kUnknownEvent : "";
      batch(bytes + dumpCompact(event) + kBatchEnd);
    };
    control.begin();
    {
      // A stop() that came between taking the job and begin() must still end the runner.
      std::lock_guard<std::mutex> lock(jobs_mutex);
      if (quitting) {
        control.finish();
        return;
      }
    }
    try {
      runLuaScript(job.text, options.environment, control, emit);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "mavo_sim script: %s\n", e.what());
    }
    control.finish();
    if (!joined.empty()) sendTo(job.session, std::move(joined));
  }
}

Sim::MethodTable ScriptServer::methods() {
  using mavo_interface::ScriptRuntimeState;
  std::weak_ptr<Impl> weak = impl_;
  auto op = [weak](bool (ScriptControl::*action)()) {
    return [weak, action](const Json&) -> Json {
      auto s = weak.lock();
      return s && (s->control.*action)() ? 0 : kNotNow;
    };
  };
  Sim::MethodTable table;
  table["MavoInterface.scriptPaused"] = op(&ScriptControl::pause);
  table["MavoInterface.scriptResume"] = op(&ScriptControl::resume);
  table["MavoInterface.scriptStop"] = op(&ScriptControl::stop);
  table["MavoInterface.getScriptStatus"] = [weak](const Json&) -> Json {
    auto s = weak.lock();
    switch (s ? s->control.state() : ScriptControl::State::kStopped) {
      case ScriptControl::State::kRunning:
        return ScriptRuntimeState::RUNNING;
      case ScriptControl::State::kPaused:
        return ScriptRuntimeState::PAUSED;
      default:
        return ScriptRuntimeState::STOPPED;
    }
  };
  return table;
}

}  // namespace mavo_sim
