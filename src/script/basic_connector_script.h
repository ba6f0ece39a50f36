#pragma once
// The script connection, written once over the socket protocol. The TCP and Unix-socket
// variants differ only in what their traits struct holds (protocol, texts, options, thread
// name, how strings are rendered).
//
// One receive thread per object, alive from construction to destruction. It sleeps until
// login() starts the polling, then runs the I/O context: every read completion, the decoding
// and the subscriber callbacks run on it. The connection lock serialises connect, the probe,
// disconnect and every use of the socket object; the receive thread takes it only to start a
// read and around its wait, never while it decodes or calls back.
//
// A send writes its package without the connection lock, one send at a time, within the send
// time-out: a controller that stops reading costs the sender that time at most, and never holds
// up disconnect(), the probe, the receive thread or the destructor. Those shut the socket down
// to end a write under way, and leave closing it to the writer, so that its descriptor cannot
// be reused by a new connection while the write still uses it.

#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "common/bounded_write.h"
#include "common/client_handlers.h"
#include "common/package_dispatch.h"
#include "common/peek_connection.h"
#include "script/connector_script.h"
#include "script/script_batch.h"

namespace mavo_interface {

template <class Transport>
class BasicConnectorScript : public ConnectorScript {
 public:
  using Protocol = typename Transport::Protocol;
  using Socket = typename Protocol::socket;

  BasicConnectorScript();
  ~BasicConnectorScript() override;
  BasicConnectorScript(const BasicConnectorScript&) = delete;
  BasicConnectorScript& operator=(const BasicConnectorScript&) = delete;

  void setLogHandler(const LogHandler& handler) override;
  int connect(const std::string& address, int port) override;
  bool hasConnected() override;
  int login(const std::string& username, const std::string& password) override;
  bool hasLogined() override { return logged_in_; }
  int logout() override;
  int disconnect() override;
  int sendFile(const std::string& path) override;
  int sendString(const std::string& script) override;
  int send(const std::string& name, std::function<int(ScriptWriter&)> fill) override;
  int subscribeVariableUpdate(VariableUpdate callback) override;
  int subscribeScriptError(ScriptError callback) override;
  int subscribeScriptError(ScriptErrorWithTraceback callback) override;
  int setEventHandler(EventHandler handler) override;
  int setMaxPackageSize(std::size_t bytes) override;

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  enum SendOp { kSendFile = 0, kSendString = 1, kSend = 2 };
  static constexpr std::size_t kReceiveBufferSize = 65536;
  static constexpr std::chrono::microseconds kLoginWait{1000000};
  // The socket's send time-out: how long one send may wait for the controller to take it.
  static constexpr std::chrono::seconds kSendTimeout{10};

  void receiveLoop();
  void poll(const std::shared_ptr<asio::io_context>& io);
  int doRead();
  void onRead(const std::error_code& error, std::size_t count, const std::shared_ptr<Socket>& socket,
              std::uint64_t connection);
  void connectionLost();
  void closeSocket(Socket& socket);
  int sendText(SendOp op, const std::string& text, bool check_batch_end);
  int writePackage(SendOp op, const std::vector<uint8_t>& package);
  bool sendReady(SendOp op);
  LogHandler logHandler() { return handlers_.log(); }
  void raiseEvent() { handlers_.raise(1); }

  std::recursive_mutex lock_;
  std::condition_variable_any polling_;
  std::shared_ptr<asio::io_context> io_;
  std::shared_ptr<Socket> socket_;
  std::thread thread_;
  std::atomic<bool> running_{true};
  std::atomic<bool> connected_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> polling_ack_{false};
  bool read_pending_ = false;  // under lock_: one read at a time, whoever starts it
  // Under lock_: the socket a send is writing to (nullptr: none), and the sends inside
  // writePackage, waiting their turn or writing; write_done_ tells when either changes.
  const Socket* writing_ = nullptr;
  int senders_ = 0;
  std::condition_variable_any write_done_;
  std::array<char, kReceiveBufferSize> receive_buffer_{};
  ScriptBatchDecoder decoder_{Transport::kQuoteStrings};    // receive thread only
  std::uint64_t connection_ = 0;                            // under lock_: counts connects
  std::uint64_t decoded_connection_ = 0;                    // receive thread only: whose bytes decoder_ holds

  std::mutex ack_mutex_;  // with acknowledged_: login sleeps until the receive thread passes its wait
  std::condition_variable acknowledged_;
  ClientHandlers handlers_;
};

#define MAVO_SLOG(level) MAVO_LOG(logHandler(), level)

template <class T>
BasicConnectorScript<T>::BasicConnectorScript() {
  thread_ = std::thread([this] { receiveLoop(); });
}

template <class T>
BasicConnectorScript<T>::~BasicConnectorScript() {
  {
    Lock lock(lock_);
    if (socket_) closeSocket(*socket_);
    if (io_) io_->stop();
    running_ = false;
    logged_in_ = false;
    polling_.notify_all();
    write_done_.notify_all();
    // A send still inside (its socket shut down above, or waiting its turn) leaves at once; its
    // last steps use this object.
    write_done_.wait(lock, [this] { return senders_ == 0; });
  }
  if (thread_.joinable()) thread_.join();
}

// Under lock_. A socket a send is writing to is only shut down: that ends the write at once, and
// the send closes the socket when it is out.
template <class T>
void BasicConnectorScript<T>::closeSocket(Socket& socket) {
  std::error_code ignored;
  if (&socket == writing_) {
    ::shutdown(socket.native_handle(), SHUT_RDWR);
    socket.cancel(ignored);
  } else {
    socket.close(ignored);
  }
}

template <class T>
void BasicConnectorScript<T>::setLogHandler(const LogHandler& handler) {
  handlers_.setLog(handler);
}

template <class T>
int BasicConnectorScript<T>::setEventHandler(EventHandler handler) {
  handlers_.setEvent(std::move(handler));
  return 0;
}

template <class T>
int BasicConnectorScript<T>::setMaxPackageSize(std::size_t bytes) {
  if (bytes == 0) return -1;
  decoder_.setMaxBatch(bytes);
  return 0;
}

template <class T>
int BasicConnectorScript<T>::subscribeVariableUpdate(VariableUpdate callback) {
  decoder_.setVariableUpdate(std::move(callback));
  return 0;
}

template <class T>
int BasicConnectorScript<T>::subscribeScriptError(ScriptError callback) {
  decoder_.setScriptError(std::move(callback));
  return 0;
}

template <class T>
int BasicConnectorScript<T>::subscribeScriptError(ScriptErrorWithTraceback callback) {
  decoder_.setScriptErrorWithTraceback(std::move(callback));
  return 0;
}

template <class T>
void BasicConnectorScript<T>::receiveLoop() {
  pthread_setname_np(pthread_self(), T::kThreadName);
  for (;;) {
    std::shared_ptr<asio::io_context> io;
    {
      Lock lock(lock_);
      if (running_ && !logged_in_) polling_.wait(lock);
      io = io_;
      // Only this thread runs the context, so only this thread makes it runnable again; under
      // the lock, so that the destructor's stop() cannot come between the check and the restart.
      if (running_ && logged_in_ && io && io->stopped()) io->restart();
    }
    {
      std::lock_guard<std::mutex> guard(ack_mutex_);
      polling_ack_ = true;
    }
    acknowledged_.notify_all();
    if (!running_) return;
    if (logged_in_ && io) poll(io);
  }
}

template <class T>
void BasicConnectorScript<T>::poll(const std::shared_ptr<asio::io_context>& io) {
  doRead();
  MAVO_SLOG(Info) << "Start kolu_script recv polling...";
  while (logged_in_ && running_) {
    const bool ran = io->run_one() != 0;
    Lock lock(lock_);
    // A new connection came while this one was polled (a reconnect right after a failed send
    // or a disconnect): the login flag is the new connection's now, and the next round, with
    // its acknowledgement, serves it.
    if (io != io_) break;
    if (!ran) {
      // Nothing outstanding (no read could be started, or the context was stopped): nothing
      // can arrive, so polling would only spin.
      logged_in_ = false;
      break;
    }
    if (socket_ && !socket_->is_open() && logged_in_) logged_in_ = false;
  }
  MAVO_SLOG(Info) << "Pause kolu_script recv polling...";
}

template <class T>
int BasicConnectorScript<T>::doRead() {
  Lock lock(lock_);
  if (!connected_ || !socket_) {
    MAVO_SLOG(Error) << "doRead FAILED: SCRIPT client has not connected, socket will be closed";
    return -1;
  }
  if (read_pending_) return 0;  // the read of an earlier polling round is still out
  T::beforeRead(*socket_);
  receive_buffer_.fill(0);
  read_pending_ = true;
  const auto socket = socket_;
  socket_->async_read_some(asio::buffer(receive_buffer_),
                           [this, socket, connection = connection_](const std::error_code& error, std::size_t n) {
                             onRead(error, n, socket, connection);
                           });
  return 0;
}

template <class T>
void BasicConnectorScript<T>::onRead(const std::error_code& error, std::size_t count,
                                     const std::shared_ptr<Socket>& socket, std::uint64_t connection) {
  {
    Lock lock(lock_);
    // A completion of a socket that a new connect replaced carries nothing for anybody.
    if (socket != socket_) return;
    read_pending_ = false;
  }
  // A new connection starts without the partial batch of the one before.
  if (connection != decoded_connection_) {
    decoder_.reset();
    decoded_connection_ = connection;
  }
  if (error == asio::error::eof) {
    // The controller closed its end: the connection is lost now, not at the next probe, and
    // reading on would complete at once with the same end of stream.
    MAVO_SLOG(Error) << T::kRecvFailed << error.message();
    connectionLost();
    return;
  }
  if (error) {
    bool open;
    {
      Lock lock(lock_);
      open = socket_ && socket_->is_open();
    }
    if (open || error != asio::error::operation_aborted) {
      disconnect();
      MAVO_SLOG(Error) << T::kRecvFailed << error.message();
    }
  } else if (count > 0 && !decoder_.feed(receive_buffer_.data(), count, logHandler())) {
    MAVO_SLOG(Error) << T::kRecvFailed << "batch larger than " << decoder_.maxBatch() << " bytes";
    disconnect();
  }
  if (connected_ && logged_in_) doRead();
}

// The connection is gone under us (end of stream, failed probe): the same clean-up as a
// disconnect, and the event once, by whoever finds the loss first.
template <class T>
void BasicConnectorScript<T>::connectionLost() {
  {
    Lock lock(lock_);
    if (!connected_.exchange(false)) return;
    logged_in_ = false;
    if (socket_) {
      std::error_code ignored;
      socket_->cancel(ignored);
      closeSocket(*socket_);
      socket_.reset();
    }
  }
  raiseEvent();
}

template <class T>
int BasicConnectorScript<T>::connect(const std::string& address, int port) {
  Lock lock(lock_);
  if (hasConnected()) {
    MAVO_SLOG(Warning) << "SCRIPT client already connected";
    return 1;
  }
  if (socket_) {
    if (socket_->is_open()) closeSocket(*socket_);
    socket_.reset();
  }
  io_ = std::make_shared<asio::io_context>();
  socket_ = std::make_shared<Socket>(*io_);
  read_pending_ = false;
  ++connection_;
  const std::error_code error = T::open(*socket_, address, port);
  if (error) {
    MAVO_SLOG(Error) << T::connectFailed(address, port) << error.message();
    return -1;
  }
  T::afterConnect(*socket_, logHandler());
  connected_ = true;
  return 0;
}

template <class T>
bool BasicConnectorScript<T>::hasConnected() {
  {
    Lock lock(lock_);
    if (!connected_) return false;
    if (socket_ && !peekConnection(*socket_)) return true;
  }
  connectionLost();
  return false;
}

template <class T>
int BasicConnectorScript<T>::login(const std::string&, const std::string&) {
  if (!hasConnected()) return -1;
  {
    Lock lock(lock_);
    logged_in_ = true;
    {
      std::lock_guard<std::mutex> guard(ack_mutex_);
      polling_ack_ = false;
    }
    polling_.notify_all();
  }
  // Sleep rather than spin: on a busy machine a spinning caller takes the processor from the
  // very thread it waits for.
  const auto start = std::chrono::steady_clock::now();
  bool acknowledged;
  {
    std::unique_lock<std::mutex> guard(ack_mutex_);
    acknowledged = acknowledged_.wait_until(guard, start + kLoginWait, [this] { return polling_ack_.load(); });
  }
  if (acknowledged) {
    MAVO_SLOG(Info) << T::kLoginText;
    return 0;
  }
  const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  MAVO_SLOG(Error) << T::kLoginTimeout << waited.count() << "us";
  return -1;
}

template <class T>
int BasicConnectorScript<T>::logout() {
  logged_in_ = false;
  MAVO_SLOG(Info) << T::kLogoutText;
  // Wake the receive thread if it waits for data, so that it leaves its polling now instead
  // of with the next batch; its read stays out and serves the next login.
  std::shared_ptr<asio::io_context> io;
  {
    Lock lock(lock_);
    io = io_;
  }
  if (io) asio::post(*io, [] {});
  return 0;
}

template <class T>
int BasicConnectorScript<T>::disconnect() {
  std::error_code cancel_error;
  {
    Lock lock(lock_);
    if (!connected_) return 0;
    if (socket_) socket_->cancel(cancel_error);
    logged_in_ = false;
    connected_ = false;
    if (socket_) {
      closeSocket(*socket_);
      socket_.reset();
    }
    if (cancel_error) {
      MAVO_SLOG(Info) << T::kDisconnectFailed << cancel_error.message();
      return -1;
    }
    MAVO_SLOG(Info) << T::kDisconnected;
    polling_.notify_all();
  }
  raiseEvent();
  return 0;
}

// Checked before the text is built, without the lock (the flags are atomic), and again before
// the write, when the connection may have gone meanwhile.
template <class T>
bool BasicConnectorScript<T>::sendReady(SendOp op) {
  if (!connected_) {
    MAVO_SLOG(Error) << T::kSendNotConnected[op];
    return false;
  }
  if (!logged_in_) {
    MAVO_SLOG(Error) << T::kSendNotLogined[op];
    return false;
  }
  return true;
}

template <class T>
int BasicConnectorScript<T>::sendText(SendOp op, const std::string& text, bool check_batch_end) {
  if (check_batch_end) {
    const std::size_t at = text.find(kBatchEnd);
    if (at != std::string::npos && at + 4 != text.size()) {
      MAVO_SLOG(Error) << "Script send fail! The script contains '\\r\\n\\r\\n' at index [" << at << "]\n";
      return -1;
    }
  }
  std::vector<uint8_t> bytes;
  try {
    encode(0, text, bytes);
  } catch (const std::length_error&) {
    // The two-byte length cannot carry it; cutting it would run half a script.
    MAVO_SLOG(Error) << T::kTag << " send FAILED: the script has " << text.size()
                     << " bytes, a package carries at most 65535";
    return -1;
  }
  return writePackage(op, bytes);
}

template <class T>
int BasicConnectorScript<T>::writePackage(SendOp op, const std::vector<uint8_t>& package) {
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  // Counts this send in for the destructor, which waits until every send is out: the last
  // steps of a send, the event included, use this object.
  struct Inside {
    BasicConnectorScript& self;
    explicit Inside(BasicConnectorScript& s) : self(s) {
      Lock lock(self.lock_);
      ++self.senders_;
    }
    ~Inside() {
      Lock lock(self.lock_);
      --self.senders_;
      self.write_done_.notify_all();
    }
  } inside(*this);
  // The writer's own shares: a disconnect or a new connect may drop the members meanwhile. The
  // socket goes before the I/O context it was made on.
  std::shared_ptr<asio::io_context> io;
  std::shared_ptr<Socket> socket;
  int fd;
  {
    Lock lock(lock_);
    // One package at a time: two writes would interleave their bytes on the wire. The wait
    // counts against this send's own time-out.
    if (!write_done_.wait_until(lock, deadline, [this] { return !writing_ || !running_; })) {
      MAVO_SLOG(Error) << T::kWriteFailed[op] << std::error_code(asio::error::timed_out).message();
      return -1;
    }
    if (!running_ || !sendReady(op)) return -1;
    if (!socket_ || !socket_->is_open()) {
      MAVO_SLOG(Error) << T::kWriteFailed[op] << std::error_code(asio::error::not_connected).message();
      return -1;
    }
    socket = socket_;
    io = io_;
    fd = socket->native_handle();
    writing_ = socket.get();
  }
  const std::error_code error = writeBefore(fd, package.data(), package.size(), deadline);
  bool event = false;
  {
    Lock lock(lock_);
    writing_ = nullptr;
    write_done_.notify_all();
    std::error_code ignored;
    if (socket != socket_) {
      // Dropped while the write was under way: its close was left to us.
      socket->close(ignored);
    } else if (error) {
      // Whatever part of the package went out, the controller would read the next one as its
      // remainder: the connection cannot be used any more.
      connected_ = false;
      socket->close(ignored);
      event = op == kSendFile && running_;
    }
    if (error) MAVO_SLOG(Error) << T::kWriteFailed[op] << error.message();
  }
  if (event) raiseEvent();
  return error ? -1 : 0;
}

template <class T>
int BasicConnectorScript<T>::sendString(const std::string& script) {
  if (!sendReady(kSendString)) return -1;
  return sendText(kSendString, script, true);
}

template <class T>
int BasicConnectorScript<T>::sendFile(const std::string& path) {
  if (!sendReady(kSendFile)) return -1;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Sending nothing and reporting success would hide a wrong path.
    MAVO_SLOG(Error) << T::kTag << " send FAILED: cannot open " << path;
    return -1;
  }
  std::string text;
  std::array<char, 512> chunk;
  while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
    text.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    if (text.size() > 65535) break;  // refused below anyway; do not read a huge file whole
  }
  return sendText(kSendFile, text, true);
}

template <class T>
int BasicConnectorScript<T>::send(const std::string& name, std::function<int(ScriptWriter&)> fill) {
  if (!sendReady(kSend)) return -1;
  detail::ScriptWriter writer(name);
  if (fill) fill(writer);
  return sendText(kSend, writer.build(), false);
}

#undef MAVO_SLOG

}  // namespace mavo_interface
