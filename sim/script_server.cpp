#include "script_server.h"

#include <pthread.h>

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
#include "listeners.h"
#include "mavo_interface/type.h"

namespace mavo_sim {

namespace {

using Json = nlohmann::json;
using Socket = Listeners::Socket;

constexpr const char* kBatchEnd = "\r\n\r\n";
constexpr const char* kNotJson = "this batch is not JSON {";
constexpr const char* kUnknownEvent = "{\"event\":\"heartbeat\",\"data\":\"ignore me\"}\n";
// Between the two halves of a split batch: long enough that they arrive as two reads.
constexpr auto kSplitPause = std::chrono::milliseconds(30);
constexpr int kNotNow = -6;
// Bytes of events waiting for one connection. A script that reports faster than its client reads
// waits here instead of piling its reports up in the controller's memory.
constexpr std::size_t kMaxQueued = 4u << 20;

std::string dumpCompact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

struct ScriptServer::Impl : std::enable_shared_from_this<ScriptServer::Impl> {
  class Session;
  struct Job {
    std::weak_ptr<Session> session;
    std::string text;
  };

  Impl(ScriptServerOptions o, ScriptFaults& f) : options(std::move(o)), faults(f) {}

  void runScripts();
  void enqueue(Job job);
  void sendTo(const std::weak_ptr<Session>& session, std::string bytes);
  // Waits while the connection has more than `bytes` to write; false when the connection is gone
  // or the script is stopped.
  bool writtenDownTo(const std::weak_ptr<Session>& session, std::size_t bytes);

  const ScriptServerOptions options;
  ScriptFaults& faults;
  ScriptControl control;

  std::mutex lifecycle;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::unique_ptr<Listeners> listeners;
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

  std::atomic<std::size_t> queued{0};  // bytes handed over by the runner and not yet written
  std::atomic<bool> gone{false};       // closed: what is queued will never be written

  void close() {
    if (closed_) return;
    closed_ = true;
    std::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
    timer_.cancel();
    gone = true;
    server_.control.notify();  // a runner waiting for this connection's bytes waits no more
    server_.sessions.erase(shared_from_this());
  }

  // Queues bytes for the peer; a batch is cut inside its "\r\n\r\n" when the fault asks for it.
  void send(std::string bytes) {
    if (closed_ || bytes.empty()) {
      queued -= bytes.size();
      return;
    }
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
      self->queued -= self->out_.front().bytes.size();
      self->server_.control.notify();  // the runner may wait for these bytes to go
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
  s.listeners = std::make_unique<Listeners>(*s.io);
  const ScriptServerOptions& o = s.options;
  try {
    s.listeners->open({o.host, o.port, o.tcp, o.uds, o.uds_path}, " for scripts");
  } catch (...) {
    s.listeners.reset();
    s.io.reset();
    throw;
  }
  s.port = s.listeners->port();
  s.work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(s.io->get_executor());
  s.listeners->start([&s](Socket socket, bool) {
    auto session = std::make_shared<Impl::Session>(s, std::move(socket));
    s.sessions.insert(session);
    session->start();
  });
  {
    std::lock_guard<std::mutex> lock(s.jobs_mutex);
    s.quitting = false;
  }
  s.runner = std::thread([&s] {
    pthread_setname_np(pthread_self(), "mavo_sim_lua");
    s.runScripts();
  });
  s.network = runServerThread(*s.io, "mavo_sim_script", "mavo_sim script");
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
  // Closing on the server thread cancels every read, write and accept; the thread then runs
  // out of work and returns.
  asio::post(*s.io, [&s] {
    s.listeners->close();
    const auto all = s.sessions;  // close() erases from the set
    for (const auto& session : all) session->close();
    s.work.reset();
  });
  s.network.join();
  s.work.reset();
  s.listeners.reset();
  s.sessions.clear();
  s.io.reset();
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
  if (auto s = session.lock()) s->queued += bytes.size();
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
        if (joined.size() < kMaxQueued / 4) return;
        bytes.swap(joined);
        joined.clear();
      }
      if (writtenDownTo(job.session, kMaxQueued)) sendTo(job.session, std::move(bytes));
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
    if (!joined.empty()) sendTo(job.session, std::move(joined));
    // The script is over for whoever asks only once its events are written: a client that sees
    // STOPPED has every event of the script on its way.
    writtenDownTo(job.session, 0);
    control.finish();
  }
}

// Sessions notify the control as their writes complete and when they close. The Session
// pointers taken here never hold the last reference for long, and a Session's destruction
// takes no lock, so the look may run under the control's lock.
bool ScriptServer::Impl::writtenDownTo(const std::weak_ptr<Session>& session, std::size_t bytes) {
  auto open = [&] {
    auto s = session.lock();
    return s && !s->gone.load();
  };
  const bool running = control.waitUntil([&] {
    auto s = session.lock();
    return !s || s->gone.load() || s->queued.load() <= bytes;
  });
  return running && open();
}

Sim::MethodTable ScriptServer::methods(const Sim::MethodTable& idle) {
  using mavo_interface::ScriptRuntimeState;
  std::weak_ptr<Impl> weak = impl_;
  Sim::MethodTable table;
  auto add = [&](const std::string& op, std::function<Json(ScriptControl&)> running) {
    const std::string name = "MavoInterface." + op;
    const auto it = idle.find(name);
    Sim::Method otherwise = it != idle.end() ? it->second : Sim::Method();
    table[name] = [weak, running, otherwise](const Json& params) -> Json {
      auto s = weak.lock();
      if (s && s->control.active()) return running(s->control);
      if (otherwise) return otherwise(params);
      return kNotNow;
    };
  };
  add("scriptPaused", [](ScriptControl& c) -> Json { return c.pause() ? 0 : kNotNow; });
  add("scriptResume", [](ScriptControl& c) -> Json { return c.resume() ? 0 : kNotNow; });
  add("scriptStop", [](ScriptControl& c) -> Json { return c.stop() ? 0 : kNotNow; });
  add("getScriptStatus", [](ScriptControl& c) -> Json {
    switch (c.state()) {
      case ScriptControl::State::kRunning:
        return ScriptRuntimeState::RUNNING;
      case ScriptControl::State::kPaused:
        return ScriptRuntimeState::PAUSED;
      default:
        return ScriptRuntimeState::STOPPED;
    }
  });
  return table;
}

}  // namespace mavo_sim
