#pragma once
// The RPC transport, written once over the socket protocol. The TCP and Unix-socket variants
// differ only in what their traits struct holds (protocol, texts, options, login exchange).
//
// No thread of its own: a request writes its package and reads on the caller's thread until the
// reply, a failure or the deadline. Between requests nothing reads the socket, so a reply that
// comes after its deadline waits in the stream and is recognised by its id during the next
// request. The I/O context only carries the socket object.

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/bounded_write.h"
#include "common/client_handlers.h"
#include "common/package_dispatch.h"
#include "common/peek_connection.h"
#include "common/timed_lock.h"
#include "mavo_interface/error.h"
#include "rpc/connector.h"
#include "rpc/id_scan.h"

namespace mavo_interface {

template <class Transport>
class BasicConnector : public Connector {
 public:
  using Protocol = typename Transport::Protocol;
  using Socket = typename Protocol::socket;

  BasicConnector() = default;
  ~BasicConnector() override = default;
  BasicConnector(const BasicConnector&) = delete;
  BasicConnector& operator=(const BasicConnector&) = delete;

  std::string Send(std::string request) override;
  void setLogHandler(const LogHandler& handler) override;
  int setEventHandler(const EventHandler& handler) override;
  int connect(const std::string& address, int port) override;
  bool hasConnected() override;
  int login(const std::string& username, const std::string& password) override;
  bool hasLogined() override { return logged_in_; }
  int setRequestTimeout(int milliseconds) override;
  int setMaxReplySize(std::size_t bytes) override;
  std::size_t maxReplySize() const override { return max_reply_size_; }
  int logout() override;
  int disconnect() override;
  void forceSend(bool enable) override { force_send_ = enable; }
  LogHandler getLogHandler() override;

 private:
  using Lock = std::unique_lock<std::recursive_timed_mutex>;
  static constexpr std::chrono::milliseconds kLockWait{100};
  static constexpr std::size_t kReceiveBufferSize = 10240;
  static constexpr std::size_t kReplyPadding = 64;

  std::string requestWithTimeout(std::chrono::milliseconds timeout);
  [[noreturn]] void timedOut();
  [[noreturn]] void writeFailed(const std::error_code& error);
  // Every received chunk, an error or the end of the stream passes here. True when the reply is
  // still incomplete and the next read is due.
  bool onRead(const std::error_code& error, std::size_t count, Socket& socket);
  bool readCallback(const uint8_t* payload, std::size_t length);
  void dropConnection();  // flags cleared, socket closed and released, I/O context stopped
  void raiseEvent(int code);
  std::string busyRequest();

  std::recursive_timed_mutex lock_;
  std::shared_ptr<asio::io_context> io_;
  std::shared_ptr<Socket> socket_;
  PackageDispatch dispatch_;
  std::array<uint8_t, kReceiveBufferSize> receive_buffer_{};
  std::string request_;  // written under shared_mutex_ (the busy text reads it), read freely by its owner
  std::array<uint8_t, kMaxHeaderSize> header_{};  // the package header of request_
  std::size_t header_size_ = 0;
  std::string_view request_id_prefix_;  // "{\"id\":\"<id>\"" at the start of request_, or empty
  std::string reply_;
  std::optional<std::error_code> read_result_;

  std::atomic<bool> connected_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> force_send_{false};
  std::atomic<int> request_timeout_ms_{10};
  // A peer streaming without end, or announcing a 4 GiB payload and sending it, must not fill
  // the memory: a request receives at most this many bytes.
  std::atomic<std::size_t> max_reply_size_{kDefaultMaxReply};
  std::size_t received_ = 0;  // bytes received by the request in progress

  ClientHandlers handlers_;
  // Guards the text of the request in progress, which other threads read (for the busy
  // message) while a request holds lock_.
  std::mutex shared_mutex_;
};

#define MAVO_CLOG(level) MAVO_LOG(getLogHandler(), level)

template <class T>
LogHandler BasicConnector<T>::getLogHandler() {
  return handlers_.log();
}

template <class T>
void BasicConnector<T>::setLogHandler(const LogHandler& handler) {
  handlers_.setLog(handler);
}

template <class T>
int BasicConnector<T>::setEventHandler(const EventHandler& handler) {
  handlers_.setEvent(handler);
  return 0;
}

template <class T>
int BasicConnector<T>::setRequestTimeout(int milliseconds) {
  if (milliseconds > 0) request_timeout_ms_ = milliseconds;
  return 0;
}

template <class T>
int BasicConnector<T>::setMaxReplySize(std::size_t bytes) {
  if (bytes > 0) max_reply_size_ = bytes;
  return 0;
}

template <class T>
std::string BasicConnector<T>::busyRequest() {
  // Copied only here, when a call is refused: the request in progress is not copied per call.
  // The login message carries the password's digest: it never reaches a log or an error text.
  std::lock_guard<std::mutex> guard(shared_mutex_);
  if (request_.compare(0, 9, "__login__") == 0) return "__login__";
  return request_;
}

template <class T>
void BasicConnector<T>::raiseEvent(int code) {
  handlers_.raise(code);
}

template <class T>
int BasicConnector<T>::connect(const std::string& address, int port) {
  if constexpr (!T::kUds) {
    // Taken as 16 bits, 70000 would quietly become port 4464 of the same host.
    if (port < 0 || port > 65535) {
      MAVO_CLOG(Error) << "Connect to " << address << ":" << port << " FAILED: port out of range 0-65535";
      return -8;
    }
  }
  Lock lock(lock_);
  if constexpr (T::kUds) {
    if (hasConnected()) {
      MAVO_CLOG(Warning) << "Already connected to " << kRpcSocketPath;
      return 1;
    }
  }
  if (socket_) {
    std::error_code ignored;
    if (socket_->is_open()) socket_->close(ignored);
    if constexpr (T::kUds) {
      MAVO_CLOG(Debug) << "Disconnect before connect to " << address;
    } else {
      MAVO_CLOG(Debug) << "Disconnect before connect to " << address << ":" << port;
    }
    socket_.reset();
    // The old connection is gone with its socket; a failed reconnect must not look connected.
    connected_ = false;
    logged_in_ = false;
  }
  if constexpr (T::kUds) MAVO_CLOG(Info) << "connecting to " << address;

  io_ = std::make_shared<asio::io_context>();
  socket_ = std::make_shared<Socket>(*io_);
  const std::error_code error = T::open(*socket_, address, port);
  if (error) {
    if constexpr (T::kUds) {
      MAVO_CLOG(Error) << "Connect to " << kRpcSocketPath << " FAILED: " << error.message();
    } else {
      MAVO_CLOG(Error) << "Connect to " << address << ":" << port << " FAILED: " << error.message();
    }
    return -8;
  }
  if constexpr (T::kUds) {
    MAVO_CLOG(Info) << "Connect to Uds successed";
  } else {
    MAVO_CLOG(Info) << "Connect to " << address << ":" << port;
  }
  connected_ = true;
  return 0;
}

template <class T>
int BasicConnector<T>::login(const std::string& username, const std::string& password) {
  if (!connected_) return 0;
  if constexpr (T::kLoginExchange) {
    // The lock first: the flag below must not change under a session that another thread's
    // request is using, and a login refused as busy leaves that session as it was.
    Lock lock(lock_, std::defer_lock);
    if (!tryLockFor(lock, kLockWait)) throw MavoException(-4, std::string(T::kBusy) + busyRequest() + ")");
    const bool was_logged_in = logged_in_;
    // A connection lost during the attempt stays logged out.
    auto restore = [&] { logged_in_ = was_logged_in && connected_; };
    logged_in_ = true;  // lets the login message through Send
    try {
      Send(loginMessage(username, password));
    } catch (const nlohmann::json::exception& e) {
      restore();
      // An answer that is neither a login answer nor JSON.
      throw MavoException(-14, e.what());
    } catch (...) {
      restore();
      throw;
    }
  } else {
    logged_in_ = true;
  }
  MAVO_CLOG(Info) << T::kLoginText;
  return 0;
}

template <class T>
int BasicConnector<T>::logout() {
  logged_in_ = false;
  MAVO_CLOG(Info) << T::kLogoutText;
  return 0;
}

template <class T>
void BasicConnector<T>::dropConnection() {
  connected_ = false;
  logged_in_ = false;
  if (socket_) {
    std::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
  }
  if (io_) io_->stop();
}

template <class T>
bool BasicConnector<T>::hasConnected() {
  Lock lock(lock_, std::defer_lock);
  // A request in progress owns the socket and the I/O context: report what is known instead of
  // probing under its feet.
  if (!tryLockFor(lock, kLockWait)) return connected_;
  if (!connected_) return false;
  // A peek: a byte of a reply waiting in the stream stays there.
  std::error_code error = asio::error::bad_descriptor;
  if (socket_) {
    error = peekConnection(*socket_);
    if (!error) return true;
    std::error_code cancel_error;
    socket_->cancel(cancel_error);
  }
  MAVO_CLOG(Debug) << "Check connection with server FAILED: " << error.message();
  dropConnection();
  raiseEvent(1);
  return false;
}

template <class T>
int BasicConnector<T>::disconnect() {
  Lock lock(lock_, std::defer_lock);
  if (!tryLockFor(lock, kLockWait)) {
    // Closing the socket under a request in progress would corrupt it; say so instead.
    MAVO_CLOG(Error) << "RPC client disconnect refused: a request is in progress";
    return -4;
  }
  if (!connected_) return 0;
  std::error_code cancel_error;
  if (socket_) socket_->cancel(cancel_error);
  dropConnection();
  if (cancel_error) return -1;
  MAVO_CLOG(Info) << "RPC client disconnected.";
  raiseEvent(1);
  return 0;
}

template <class T>
std::string BasicConnector<T>::Send(std::string request) {
  Lock lock(lock_, std::defer_lock);
  const bool locked = tryLockFor(lock, kLockWait);
  if (!connected_) {
    logged_in_ = false;
    throw MavoException(-1, T::kNotConnected);
  }
  if (!force_send_ && !logged_in_) throw MavoException(-2, T::kNotLogined);
  // Without the lock the socket belongs to another thread's request: do not even look at it.
  if (!locked) throw MavoException(-4, std::string(T::kBusy) + busyRequest() + ")");
  if (!socket_) {
    connected_ = false;
    logged_in_ = false;
    throw MavoException(-3, T::kNoSocket);
  }
  header_size_ = encodeHeader(1, request.size(), header_);
  {
    std::lock_guard<std::mutex> guard(shared_mutex_);
    request_.swap(request);
  }
  // The id is needed only to recognise the reply. Our requests are compact with sorted keys, so
  // a string id stands at the very start and a plain comparison finds it in the reply; the login
  // message and anything unusual take the scan.
  request_id_prefix_ = idPrefix(request_);
  dispatch_.reset();
  return requestWithTimeout(std::chrono::milliseconds(request_timeout_ms_.load()));
}

template <class T>
std::string BasicConnector<T>::requestWithTimeout(std::chrono::milliseconds timeout) {
  // Our own share: a handler called from here may drop the member (disconnect, reconnect), and
  // the socket must outlive this request.
  const auto socket = socket_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  // A write cut short leaves part of a package in the stream: the controller would read the
  // next request as its remainder. Every path out with the write unfinished, exceptions
  // included, leaves the connection unusable, so it is dropped.
  bool write_pending = true;
  struct Finish {
    BasicConnector* self;
    const std::shared_ptr<Socket>& socket;
    bool& write_pending;
    ~Finish() {
      if (write_pending && self->socket_ == socket && self->connected_) {
        try {
          self->disconnect();
        } catch (...) {
        }
      }
    }
  } finish{this, socket, write_pending};

  reply_.clear();
  read_result_.reset();
  received_ = 0;
  // The request is the caller's one exchange on this socket: plain system calls on it, without
  // the I/O context's queue, reactor and wake-ups. The deadline bounds every wait.
  const int fd = socket->native_handle();
  const std::size_t total = header_size_ + request_.size();
  std::size_t written = 0;
  while (write_pending) {
    std::array<iovec, 2> parts{};
    int count = 0;
    if (written < header_size_) parts[count++] = {header_.data() + written, header_size_ - written};
    const std::size_t text_done = written > header_size_ ? written - header_size_ : 0;
    parts[count++] = {request_.data() + text_done, request_.size() - text_done};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
      if (written == total) write_pending = false;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // Whatever does not fit the socket's buffer at once goes out under the same deadline.
      if (!waitReady(fd, POLLOUT, deadline)) timedOut();
      continue;
    }
    write_pending = false;
    writeFailed(std::error_code(errno, asio::error::get_system_category()));
  }

  // Nothing is waiting right after the write (the reply needs a round trip): wait first. After
  // a read that filled the buffer, more is likely there already.
  bool more_waiting = false;
  for (;;) {
    if (!more_waiting && !waitReady(fd, POLLIN, deadline)) timedOut();
    const ssize_t got = ::recv(fd, receive_buffer_.data(), receive_buffer_.size(), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      more_waiting = false;
      continue;
    }
    std::error_code error;
    if (got < 0) error = std::error_code(errno, asio::error::get_system_category());
    if (got == 0) error = asio::error::eof;
    const bool read_on = onRead(error, got > 0 ? static_cast<std::size_t>(got) : 0, *socket);
    if (read_result_) break;
    // A handler dropped or replaced the connection under the request.
    if (!connected_ || socket_ != socket) throw MavoException(-7, std::string(T::kReadFailed) + "connection closed");
    if (!read_on) {
      // The end of the stream: the request ends by its deadline, and the probe then finds the loss.
      std::this_thread::sleep_until(deadline);
      timedOut();
    }
    more_waiting = static_cast<std::size_t>(got) == receive_buffer_.size();
  }
  if (*read_result_) throw MavoException(-7, std::string(T::kReadFailed) + read_result_->message());
  return std::move(reply_);
}

template <class T>
void BasicConnector<T>::timedOut() {
  hasConnected();  // a silent peer may be a lost one
  if constexpr (T::kUds) MAVO_CLOG(Info) << "timer_result = error ";
  throw MavoException(-6, T::kTimeout);
}

template <class T>
void BasicConnector<T>::writeFailed(const std::error_code& error) {
  if constexpr (!T::kUds) disconnect();
  throw MavoException(-5, std::string(T::kSendFailed) + error.message());
}

template <class T>
bool BasicConnector<T>::onRead(const std::error_code& error, std::size_t count, Socket& socket) {
  if (error == asio::error::eof) return false;  // the request ends by its deadline; the probe then finds the loss
  if (error) {
    disconnect();
    read_result_ = error;
    throw MavoException(-7, std::string(T::kRecvFailed) + error.message());
  }
  received_ += count;
  if (received_ > max_reply_size_) {
    // Dropped, not resynchronised: the rest of an oversized reply would follow the next request.
    disconnect();
    read_result_ = asio::error::message_size;
    throw MavoException(-7, std::string(T::kRecvFailed) + "reply larger than " +
                                std::to_string(max_reply_size_.load()) + " bytes");
  }
  struct Progress {
    bool arrived = false;
    bool done = false;
  } progress;
  // The whole buffer is decoded before anything else touches it; payloads after the one that
  // completes the request are not for anybody and are dropped.
  dispatch_.dispatch(receive_buffer_.data(), count, [this, p = &progress](const uint8_t* payload, std::size_t length, char) {
    p->arrived = true;
    if (!p->done) p->done = readCallback(payload, length);
    return 0;
  });
  if (progress.done || !connected_) return false;
  if (!progress.arrived) MAVO_CLOG(Debug) << "Read more ...";
  // Only now: the request's write carried the acknowledgement of everything received before
  // it, so the first read has nothing to hurry. A reply in pieces does: a controller that
  // writes with Nagle's algorithm holds its next piece until this one is acknowledged.
  T::setup(socket);
  return true;
}

template <class T>
bool BasicConnector<T>::readCallback(const uint8_t* payload, std::size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(payload), length);
  if constexpr (T::kLoginExchange) {
    static constexpr std::string_view kLogin = "__login__";
    static constexpr std::string_view kSucceed = "SUCCEED";
    static constexpr std::string_view kFailed = "FAILED";
    auto ends_with = [&](std::string_view tail) {
      return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (text.compare(0, kLogin.size(), kLogin) == 0) {
      // A late answer to an earlier login that timed out must not complete a JSON-RPC request.
      if (request_.compare(0, kLogin.size(), kLogin) != 0) {
        MAVO_CLOG(Debug) << "Stale login answer dropped: " << text;
        return false;
      }
      if (ends_with(kSucceed)) {
        read_result_ = std::error_code();
        return true;
      }
      if (ends_with(kFailed)) {
        MAVO_CLOG(Warning) << "login failed";
        return false;
      }
    }
  }
  if (text.empty()) return false;
  const bool same_id = !request_id_prefix_.empty() && text.compare(0, request_id_prefix_.size(), request_id_prefix_) == 0;
  if (!same_id) {
    nlohmann::json id;
    // Not JSON: the parse error leaves Send.
    if (scanId(std::string(text), id) == IdScan::kFound) {
      nlohmann::json request_id;  // null for a request without one (the login message)
      scanId(request_, request_id, false);
      if (id != request_id) {
        MAVO_CLOG(Debug) << "JsonRPC id unmatch request: " << busyRequest() << " reply: " << text;
        return false;
      }
    }
  }
  // Room for the padding that the large-record reader's parser wants after the text.
  reply_.reserve(length + kReplyPadding);
  reply_.assign(text.data(), text.size());
  read_result_ = std::error_code();
  return true;
}

#undef MAVO_CLOG

}  // namespace mavo_interface
