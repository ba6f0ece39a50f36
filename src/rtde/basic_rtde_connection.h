#pragma once
// The real-time connection, written once over the socket protocol. The TCP and Unix-socket
// variants differ in what their traits struct holds: protocol, texts, socket options, and
// whether the keep-alive ping and the receive-rate check run (TCP only).
//
// One polling thread per connection runs every completion: receives, the message handler and
// so the subscribers, and the timers. Application threads connect, register topics and publish.
// A send, from any thread, writes its package itself within 100 ms (see writeBytes); it waits
// for no other thread and holds no lock while it waits on the controller.
//
// The socket rule: the current socket (socket_) and every call on a socket object once it is
// shared there (starting a read, peeking, asking whether it is open, cancelling, shutting down,
// closing) are under socket_mutex_. The one exception is a write's send() and poll() on the
// descriptor, made outside every lock while writing_ names that socket; such a socket is only
// shut down by the others (which ends the write at once) and its writer closes it afterwards, so
// a descriptor is never closed, nor its number reused, under a write. Lock order: lock_ before
// socket_mutex_; nothing takes lock_ while holding socket_mutex_.

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <nlohmann/json.hpp>

#include "common/bounded_write.h"
#include "common/document_bounds.h"
#include "common/package_dispatch.h"
#include "rtde/rtde_codec.h"
#include "rtde/rtde_connection.h"

namespace mavo_interface {

namespace rtde_detail {

// Whether `j` is no number, or a number an int holds: a conversion of 1e300 or 2^32 into the int
// fields of the connect information would be undefined or wrap. A value that is no number is
// left to the JSON library's conversion, which raises its own error.
inline bool noNumberBeyondInt(const nlohmann::json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT_MAX);
  if (j.is_number_integer()) {
    const std::int64_t v = j.get<std::int64_t>();
    return v >= INT_MIN && v <= INT_MAX;
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    return std::isfinite(d) && d > INT_MIN - 1.0 && d < INT_MAX + 1.0;
  }
  if (j.is_object()) {
    for (const auto& item : j.items())
      if (!noNumberBeyondInt(item.value())) return false;
  }
  return true;
}

}  // namespace rtde_detail

template <class Transport>
class BasicRtdeConnection : public RtdeConnection {
 public:
  using Protocol = typename Transport::Protocol;
  using Socket = typename Protocol::socket;

  BasicRtdeConnection();
  ~BasicRtdeConnection() override;
  void stop() override;
  BasicRtdeConnection(const BasicRtdeConnection&) = delete;
  BasicRtdeConnection& operator=(const BasicRtdeConnection&) = delete;

  void setLogHandler(const LogHandler& handler) override;
  int connect(const std::string& where, int port) override;
  bool hasConnected() override;
  bool hasConnected(std::function<void(bool)> callback) override;
  int login(const std::string& username, const std::string& password) override;
  bool hasLogined() const override { return logged_in_; }
  int logout() override;
  int disconnect() override;
  int getProtocolVersion() const override { return protocol_version_; }
  std::map<std::string, int> getInputMaps() override;
  std::map<std::string, int> getOutputMaps() override;
  int setEventHandler(std::function<void(int)> handler) override;
  int send(const std::vector<uint8_t>& message) override;
  int setMaxPackageSize(std::size_t bytes) override;

  int setTopic(bool to_server, const std::vector<std::string>& names, double frequency, int channel) override;
  int removeTopic(bool to_server, int channel) override;
  int subscribe(int channel, std::function<void(InputParser&)> callback) override;
  int publish(int channel, const std::function<void(OutputBuilder&)>& callback) override;
  std::unordered_map<int, RtdeRecipe> getRegisteredInputRecipe() override;
  std::unordered_map<int, RtdeRecipe> getRegisteredOutputRecipe() override;
  int deliver(const uint8_t* payload, std::size_t length) override { return parse(payload, length); }

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;
  static constexpr std::size_t kReceiveBufferSize = 10240;
  static constexpr int kChannels = 100;
  static constexpr int kRegistrationChannel = 100;
  static constexpr int kReceiveRetries = 4;
  static constexpr std::chrono::milliseconds kSendWait{100};
  static constexpr std::chrono::microseconds kLoginWait{1000000};
  static constexpr std::chrono::seconds kConnectInfoWait{10};
  static constexpr std::size_t kConnectInfoLimit = 1 << 20;
  static constexpr std::chrono::seconds kPingPeriod{1};
  static constexpr std::chrono::seconds kRatePeriod{5};
  static constexpr int kRateSeconds = 5;

  void pollLoop();
  int doRead();
  void onRead(const std::error_code& error, std::size_t count, const std::shared_ptr<Socket>& socket,
              uint64_t serial);
  int parse(const uint8_t* payload, std::size_t length);
  bool checkRecipe(const std::vector<std::string>& names, const std::map<std::string, int>& map);
  // Connected (probed) and logged in; otherwise logs the text that says which is missing.
  bool usable(const char* not_connected, const char* not_logined);
  void reset();
  void lost();
  // Ends the connection after a fault found on `socket`, unless a newer connection replaced it.
  void drop(const std::shared_ptr<Socket>& socket);
  // Writes `size` bytes within `deadline`; 0 written, -1 not written (logged). Bytes not begun
  // by the deadline are not sent and the connection stays; a write begun and not finished ends
  // the connection, as the controller would read the next package as the rest of this one.
  int writeBytes(const uint8_t* data, std::size_t size, std::chrono::steady_clock::time_point deadline);
  void wakePoller();
  void armPing();
  void armRate();
  void timeout(const std::error_code& error);
  void timeout1(const std::error_code& error);
  void checkRates();
  std::error_code readConnectInfo(Socket& socket, std::string& text);

  std::shared_ptr<Socket> currentSocket();
  // Takes the current socket away, cancels its operations and closes it (see closeLocked), in
  // one step: a completion cancelled here finds its socket no longer current. Returns the
  // cancellation's error.
  std::error_code dropSocket();
  // Under socket_mutex_.
  void closeLocked(Socket& socket);
  bool isOpen(const Socket& socket);
  LogHandler logHandler();
  void raiseEvent();

  std::recursive_mutex lock_;
  std::condition_variable_any signal_;
  asio::io_context io_{1};
  asio::steady_timer ping_timer_{io_};
  asio::steady_timer rate_timer_{io_};
  int silent_ticks_ = 0;  // polling thread only

  // The socket rule at the top of this file says what these guard.
  std::mutex socket_mutex_;
  std::shared_ptr<Socket> socket_;
  const Socket* writing_ = nullptr;     // the socket a write is under way on (nullptr: none)
  std::condition_variable write_done_;  // writing_ went back to nullptr
  std::shared_ptr<Socket> reading_;     // polling thread only: the socket whose read is pending

  std::mutex handler_mutex_;
  LogHandler log_handler_;
  std::function<void(bool)> status_callback_;
  std::function<void(int)> event_handler_;

  std::atomic<bool> running_{true};
  std::atomic<bool> connected_{false};
  std::atomic<bool> logged_in_{false};
  std::atomic<bool> polling_ack_{false};
  // Bumped whenever the polling thread must leave its current polling run (logout, disconnect,
  // loss), so that a login right after cannot leave it polling a socket it never read.
  std::atomic<unsigned> epoch_{0};
  std::atomic<int> protocol_version_{-1};
  std::map<std::string, int> input_map_;   // under lock_
  std::map<std::string, int> output_map_;  // under lock_

  // The topic tables. The polling thread uses them without lock_ (a send may hold lock_ for
  // 100 ms); this mutex is held only while a table is read or changed, never across a callback.
  std::mutex tables_mutex_;
  std::map<int, std::function<void(InputParser&)>> subscribers_;
  std::map<int, int> receive_counts_;
  std::unordered_map<int, RtdeRecipe> input_recipes_;
  std::unordered_map<int, RtdeRecipe> output_recipes_;
  std::set<int> free_input_channels_;
  std::set<int> free_output_channels_;

  int receive_failures_ = 0;  // polling thread only
  // The longest package payload taken from the controller; a longer one ends the connection.
  std::atomic<std::size_t> max_package_{kDefaultMaxPackage};
  // The decoder belongs to the polling thread; a new connection's first read resets it there,
  // so a partial package of an earlier connection never prefixes the new stream.
  std::atomic<uint64_t> connection_serial_{0};
  uint64_t decoded_serial_ = 0;  // polling thread only
  std::array<uint8_t, kReceiveBufferSize> receive_buffer_{};
  PackageDispatch dispatch_;
  std::thread thread_;
};

#define MAVO_RLOG(level) MAVO_LOG(logHandler(), level)

template <class T>
BasicRtdeConnection<T>::BasicRtdeConnection()
    : dispatch_([this](const uint8_t* payload, std::size_t length, char) { return parse(payload, length); }) {
  reset();
  thread_ = std::thread([this] { pollLoop(); });
}

template <class T>
BasicRtdeConnection<T>::~BasicRtdeConnection() {
  stop();
}

template <class T>
void BasicRtdeConnection<T>::stop() {
  {
    Lock lock(lock_);
    running_ = false;
    logged_in_ = false;
    signal_.notify_all();
  }
  io_.stop();
  if (thread_.joinable()) thread_.join();
  // Closed only now that no completion can run on it any more.
  dropSocket();
  reading_.reset();
}

template <class T>
LogHandler BasicRtdeConnection<T>::logHandler() {
  std::lock_guard<std::mutex> guard(handler_mutex_);
  return log_handler_;
}

template <class T>
void BasicRtdeConnection<T>::setLogHandler(const LogHandler& handler) {
  if (!handler) return;
  std::lock_guard<std::mutex> guard(handler_mutex_);
  log_handler_ = handler;
}

template <class T>
int BasicRtdeConnection<T>::setEventHandler(std::function<void(int)> handler) {
  std::lock_guard<std::mutex> guard(handler_mutex_);
  event_handler_ = std::move(handler);
  return 0;
}

template <class T>
void BasicRtdeConnection<T>::raiseEvent() {
  std::function<void(int)> handler;
  {
    std::lock_guard<std::mutex> guard(handler_mutex_);
    handler = event_handler_;
  }
  if (!handler) return;
  // An application handler must not break the connection's bookkeeping or the polling thread.
  try {
    handler(1);
  } catch (const std::exception& e) {
    MAVO_RLOG(Error) << "Event handler raised: " << e.what();
  } catch (...) {
    MAVO_RLOG(Error) << "Event handler raised an unknown exception";
  }
}

template <class T>
std::shared_ptr<typename BasicRtdeConnection<T>::Socket> BasicRtdeConnection<T>::currentSocket() {
  std::lock_guard<std::mutex> guard(socket_mutex_);
  return socket_;
}

template <class T>
void BasicRtdeConnection<T>::closeLocked(Socket& socket) {
  std::error_code ignored;
  if (&socket == writing_) {
    ::shutdown(socket.native_handle(), SHUT_RDWR);
  } else {
    socket.close(ignored);
  }
}

template <class T>
std::error_code BasicRtdeConnection<T>::dropSocket() {
  std::lock_guard<std::mutex> guard(socket_mutex_);
  std::error_code cancel_error;
  if (socket_) {
    socket_->cancel(cancel_error);
    closeLocked(*socket_);
    socket_.reset();
  }
  return cancel_error;
}

template <class T>
bool BasicRtdeConnection<T>::isOpen(const Socket& socket) {
  std::lock_guard<std::mutex> guard(socket_mutex_);
  return socket.is_open();
}

template <class T>
void BasicRtdeConnection<T>::wakePoller() {
  ++epoch_;
  // run_one() returns after this no-op, so the polling thread looks at its flags at once.
  asio::post(io_, [] {});
  Lock lock(lock_);
  signal_.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Polling thread

template <class T>
void BasicRtdeConnection<T>::pollLoop() {
  pthread_setname_np(pthread_self(), T::kThreadName);
  if constexpr (T::kTimers) {
    armPing();
    armRate();
  }
  while (running_) {
    unsigned epoch = 0;
    {
      Lock lock(lock_);
      signal_.wait(lock, [this] { return !running_ || logged_in_; });
      polling_ack_ = true;
      epoch = epoch_;
    }
    if (!running_) break;
    // Only this thread runs the context, so only it makes a stopped one runnable again.
    if (io_.stopped()) io_.restart();
    // A read left pending by an earlier polling run on the same socket goes on; a second one
    // would share its buffer.
    const auto socket = currentSocket();
    if (!(socket && reading_ == socket) && doRead() != 0) {
      Lock lock(lock_);
      signal_.wait(lock, [&] { return !running_ || !logged_in_ || epoch_ != epoch; });
      continue;
    }
    MAVO_RLOG(Info) << "Start RTDE polling...";
    while (running_ && logged_in_ && epoch_ == epoch) {
      const std::size_t ran = io_.run_one();
      const auto current = currentSocket();
      if (current && !isOpen(*current) && logged_in_) logged_in_ = false;
      if (ran == 0) {
        // Nothing left to complete (the Unix socket after a failed receive: no read, no timer),
        // or the context was stopped: wait for logout, disconnect or destruction, not spin.
        Lock lock(lock_);
        signal_.wait(lock, [&] { return !running_ || !logged_in_ || epoch_ != epoch; });
        if (running_) io_.restart();
      }
    }
    MAVO_RLOG(Info) << "Pause RTDE polling...";
  }
}

template <class T>
void BasicRtdeConnection<T>::armPing() {
  ping_timer_.expires_after(kPingPeriod);
  ping_timer_.async_wait([this](const std::error_code& error) { timeout(error); });
}

template <class T>
void BasicRtdeConnection<T>::armRate() {
  rate_timer_.expires_after(kRatePeriod);
  rate_timer_.async_wait([this](const std::error_code& error) { timeout1(error); });
}

template <class T>
void BasicRtdeConnection<T>::timeout(const std::error_code&) {
  if (silent_ticks_ >= 2 && connected_ && logged_in_) {
    static const char kPing[] = "__ping__";  // the terminating zero byte goes out too
    writeBytes(reinterpret_cast<const uint8_t*>(kPing), sizeof kPing, std::chrono::steady_clock::now() + kSendWait);
  }
  ++silent_ticks_;
  armPing();
}

template <class T>
void BasicRtdeConnection<T>::timeout1(const std::error_code&) {
  checkRates();
  armRate();
}

template <class T>
void BasicRtdeConnection<T>::checkRates() {
  std::vector<std::string> warnings;
  {
    std::lock_guard<std::mutex> guard(tables_mutex_);
    for (auto& [channel, count] : receive_counts_) {
      const RtdeRecipe& recipe = output_recipes_[channel];
      int expected = static_cast<int>(std::ceil(recipe.frequency * kRateSeconds * 0.8));
      const std::string suffix = "_message";
      if (recipe.segments.size() == 1) {
        const std::string& name = recipe.segments.front();
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
          expected = 0;
      }
      if (count < expected) {
        std::ostringstream text;
        text << "The chanel " << channel << " of RTDE received " << count << " packages " << "less than "
             << recipe.frequency * kRateSeconds << " in " << kRateSeconds << " seconds";
        warnings.push_back(text.str());
      }
      count = 0;
    }
  }
  for (const auto& w : warnings) MAVO_RLOG(Warning) << w;
}

// ---------------------------------------------------------------------------------------------
// Receive path

template <class T>
int BasicRtdeConnection<T>::doRead() {
  const auto socket = currentSocket();
  if (!connected_ || !socket) {
    MAVO_RLOG(Error) << "doRead FAILED: RTDE client has not connected";
    return -1;
  }
  receive_buffer_.fill(0);
  std::lock_guard<std::mutex> guard(socket_mutex_);
  // Dropped since (a disconnect or a loss on another thread): nothing to read.
  if (socket != socket_ || !socket->is_open()) return -1;
  T::beforeRead(*socket);
  reading_ = socket;
  socket->async_read_some(asio::buffer(receive_buffer_),
                          [this, socket, serial = connection_serial_.load()](const std::error_code& error,
                                                                             std::size_t count) {
                            onRead(error, count, socket, serial);
                          });
  return 0;
}

template <class T>
void BasicRtdeConnection<T>::onRead(const std::error_code& error, std::size_t count,
                                    const std::shared_ptr<Socket>& socket, uint64_t serial) {
  if (reading_ == socket) reading_.reset();
  if constexpr (T::kTimers) silent_ticks_ = 0;
  if constexpr (T::kUds) {
    if (!connected_) {
      MAVO_RLOG(Error) << "doRead FAILED: RTDE client has not connected";
      return;
    }
  }
  if (error == asio::error::eof) {
    // The controller closed the stream. Reading again would complete at once, forever: this is
    // a lost connection, handled once.
    if (currentSocket() == socket) lost();
    return;
  }
  if (error) {
    MAVO_RLOG(Error) << "RTDE client recv package failed: " << error.message();
    const auto current = currentSocket();
    if ((current != socket || !isOpen(*socket)) && error == asio::error::operation_aborted) return;
    MAVO_RLOG(Error) << "Data: " << std::string(reinterpret_cast<const char*>(receive_buffer_.data()), count);
    if (++receive_failures_ >= kReceiveRetries) {
      MAVO_RLOG(Error) << "RTDE client recv retry fail";
      disconnect();
    }
    return;
  }
  if constexpr (!T::kUds) {
    if (!connected_) {
      MAVO_RLOG(Error) << "doRead FAILED: RTDE client has not connected";
      return;
    }
  }
  // A read of a socket that has since been replaced is not this connection's data.
  if (currentSocket() != socket) return;
  if (decoded_serial_ != serial) {
    dispatch_.reset();
    decoded_serial_ = serial;
  }
  dispatch_.setMaxPayload(max_package_);
  if (dispatch_.dispatch(receive_buffer_.data(), count) == kPayloadTooLarge) {
    // Refused at its header: its bytes would all have to be kept before the next package.
    MAVO_RLOG(Error) << "RTDE client recv package failed: package larger than " << dispatch_.maxPayload()
                     << " bytes";
    drop(socket);
    return;
  }
  receive_failures_ = 0;
  if (currentSocket() == socket && connected_) doRead();
}

template <class T>
int BasicRtdeConnection<T>::parse(const uint8_t* payload, std::size_t length) {
  if constexpr (T::kTimers) {
    if (!logged_in_) return 0;
  }
  try {
    nlohmann::json message = decodeMessage(payload, length, max_package_);
    // The text is for the error logs only: written when one is logged, not per message.
    auto text = [&] { return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
    if (!message.is_array()) {
      MAVO_RLOG(Error) << "Json str is not array: \"" << text() << "\"";
      return 0;
    }
    const int channel = messageChannel(message);
    std::function<void(InputParser&)> subscriber;
    {
      std::lock_guard<std::mutex> guard(tables_mutex_);
      const auto it = subscribers_.find(channel);
      if (it != subscribers_.end()) subscriber = it->second;
    }
    if (subscriber) {
      InputParser parser;
      parser.impl().setJsonData(std::move(message));  // the parser owns the message: no copy
      subscriber(parser);
      if constexpr (T::kTimers) {
        std::lock_guard<std::mutex> guard(tables_mutex_);
        // A subscriber removed meanwhile (removeTopic) is not counted again.
        if (subscribers_.count(channel)) ++receive_counts_[channel];
      }
    } else if constexpr (T::kUds) {
      MAVO_RLOG(Error) << "Cannot find chanel " << channel;
    } else {
      MAVO_RLOG(Error) << "Cannot find chanel " << channel << ": \"" << text() << "\"";
    }
    return 0;
  } catch (const nlohmann::json::parse_error& e) {
    MAVO_RLOG(Error) << "RTDE parse_error: " << e.what();
  } catch (const nlohmann::json::type_error& e) {
    MAVO_RLOG(Error) << "RTDE type_error: " << e.what();
  } catch (const std::exception& e) {
    // A subscriber's own failure must not end the polling thread, on either transport.
    MAVO_RLOG(Error) << "RTDE unknown error: " << e.what();
  } catch (...) {
    MAVO_RLOG(Error) << "RTDE unknown error: not a standard exception";
  }
  std::ostringstream dump;
  print(dump, payload, length);
  MAVO_RLOG(Error) << dump.str();
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

template <class T>
std::error_code BasicRtdeConnection<T>::readConnectInfo(Socket& socket, std::string& text) {
  // Bounded in time and size: a controller that never ends its connect information must not
  // hold connect() (and the client lock) for ever, nor fill the memory.
  const auto deadline = std::chrono::steady_clock::now() + kConnectInfoWait;
  std::array<char, 4096> chunk;
  while (text.find("}\n\n") == std::string::npos) {
    if (text.size() > kConnectInfoLimit) return asio::error::message_size;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return asio::error::timed_out;
    pollfd fd{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return std::error_code(errno, asio::error::get_system_category());
    if (ready <= 0) continue;
    std::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(chunk), error);
    if (error) return error;
    text.append(chunk.data(), n);
  }
  return {};
}

template <class T>
int BasicRtdeConnection<T>::connect(const std::string& where, int port) {
  Lock lock(lock_);
  if (hasConnected()) {
    MAVO_RLOG(Warning) << "RTDE client already connected";
    return 1;
  }
  if (currentSocket()) {
    dropSocket();
    if constexpr (T::kUds) MAVO_RLOG(Debug) << "Disconnect before connect to " << where;
  } else if constexpr (T::kUds) {
    MAVO_RLOG(Info) << "connecting to " << where;
  }
  // Shared only once the connect information is read and sound: a failed connect (a code or the
  // JSON library's error) closes it on the way out and leaves no connection behind.
  auto socket = std::make_shared<Socket>(io_);
  const std::error_code error = T::open(*socket, where, port);
  if (error) {
    if constexpr (T::kUds) {
      MAVO_RLOG(Error) << "Connect to " << kRtdeSocketPath << " FAILED: " << error.message();
    } else {
      MAVO_RLOG(Error) << "RTDE client connect info FAILED: " << error.message();
    }
    return -1;
  }
  if constexpr (T::kUds) MAVO_RLOG(Info) << "Connect to RTDE Uds successed";
  std::string text;
  if (const std::error_code read_error = readConnectInfo(*socket, text)) {
    MAVO_RLOG(Error) << T::kConnectInfoFailed << read_error.message();
    return -1;
  }
  // The number check below walks the objects recursively: the depth is bounded first.
  checkJsonText(text.data(), text.size(), memoryBudgetFor(kConnectInfoLimit));
  const nlohmann::json info = nlohmann::json::parse(text, nullptr, true, false);
  info.at("protocol").get<std::string>();
  for (const char* key : {"version", "input", "output"}) {
    if (!rtde_detail::noNumberBeyondInt(info.at(key))) {
      MAVO_RLOG(Error) << T::kConnectInfoFailed << "\"" << key << "\" holds a number beyond int";
      return -1;
    }
  }
  const int version = info.at("version").get<int>();
  auto inputs = info.at("input").get<std::map<std::string, int>>();
  auto outputs = info.at("output").get<std::map<std::string, int>>();
  protocol_version_ = version;
  input_map_ = std::move(inputs);
  output_map_ = std::move(outputs);
  {
    std::lock_guard<std::mutex> guard(socket_mutex_);
    socket_ = std::move(socket);
  }
  ++connection_serial_;
  connected_ = true;
  return 0;
}

template <class T>
bool BasicRtdeConnection<T>::hasConnected() {
  if (!connected_) return false;
  {
    // Peek without blocking: a byte of an incoming package stays for the receive path. Under
    // the socket lock: a descriptor closed meanwhile could be another file's by now.
    std::lock_guard<std::mutex> guard(socket_mutex_);
    if (socket_ && socket_->is_open()) {
      uint8_t byte;
      const ssize_t n = ::recv(socket_->native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) return true;
    }
  }
  lost();
  return false;
}

template <class T>
bool BasicRtdeConnection<T>::hasConnected(std::function<void(bool)> callback) {
  {
    std::lock_guard<std::mutex> guard(handler_mutex_);
    status_callback_ = std::move(callback);
  }
  return hasConnected();
}

template <class T>
void BasicRtdeConnection<T>::lost() {
  // Whoever clears the flag first reports the loss; the others find nothing left to do.
  if (!connected_.exchange(false)) return;
  dropSocket();
  logged_in_ = false;
  wakePoller();
  raiseEvent();
}

template <class T>
void BasicRtdeConnection<T>::drop(const std::shared_ptr<Socket>& socket) {
  Lock lock(lock_);
  if (currentSocket() == socket) disconnect();
}

template <class T>
int BasicRtdeConnection<T>::login(const std::string&, const std::string&) {
  if (!hasConnected()) return -1;
  const auto start = std::chrono::steady_clock::now();
  {
    Lock lock(lock_);
    logged_in_ = true;
    polling_ack_ = false;
    signal_.notify_all();
  }
  std::chrono::microseconds elapsed{0};
  while (!polling_ack_) {
    elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    if (elapsed > kLoginWait) {
      MAVO_RLOG(Error) << T::kLoginTimeout << elapsed.count() << "us";
      return -1;
    }
    std::this_thread::yield();
  }
  MAVO_RLOG(Info) << T::kLoginSucceed;
  return 0;
}

template <class T>
int BasicRtdeConnection<T>::logout() {
  logged_in_ = false;
  wakePoller();
  return 0;
}

template <class T>
int BasicRtdeConnection<T>::disconnect() {
  Lock lock(lock_);
  if (!connected_.exchange(false)) return 0;
  logged_in_ = false;
  // The read it cancels completes with its socket no longer current: one "recv package failed"
  // record for our own cancellation, no receive failure counted.
  const std::error_code cancel_error = dropSocket();
  reset();
  wakePoller();
  if (cancel_error) {
    MAVO_RLOG(Error) << T::kDisconnectFailed << cancel_error.message();
    return -1;
  }
  MAVO_RLOG(Info) << T::kDisconnected;
  raiseEvent();
  return 0;
}

template <class T>
void BasicRtdeConnection<T>::reset() {
  // The decoder is reset by the first read of the next connection, on the polling thread.
  {
    std::lock_guard<std::mutex> guard(tables_mutex_);
    free_input_channels_.clear();
    free_output_channels_.clear();
    for (int c = 0; c < kChannels; ++c) {
      free_input_channels_.insert(c);
      free_output_channels_.insert(c);
    }
    input_recipes_.clear();
    output_recipes_.clear();
    subscribers_.clear();
    receive_counts_.clear();
  }
  Lock lock(lock_);
  input_map_.clear();
  output_map_.clear();
  protocol_version_ = -1;
}

template <class T>
std::map<std::string, int> BasicRtdeConnection<T>::getInputMaps() {
  Lock lock(lock_);
  return input_map_;
}

template <class T>
std::map<std::string, int> BasicRtdeConnection<T>::getOutputMaps() {
  Lock lock(lock_);
  return output_map_;
}

// ---------------------------------------------------------------------------------------------
// Send path

template <class T>
int BasicRtdeConnection<T>::setMaxPackageSize(std::size_t bytes) {
  if (bytes == 0) return -1;
  max_package_ = bytes;
  return 0;
}

template <class T>
int BasicRtdeConnection<T>::send(const std::vector<uint8_t>& message) {
  if (!logged_in_) {
    MAVO_RLOG(Error) << "RTDE send failed because client has not logined yet";
    return -1;
  }
  std::vector<uint8_t> package;
  try {
    encode(0, message.data(), message.size(), package);
  } catch (const std::length_error& e) {
    // A two-byte length cannot say how long it is; a truncated length would desynchronise the
    // controller for the rest of the connection.
    MAVO_RLOG(Error) << "RTDE send failed: " << e.what();
    return -1;
  }
  return writeBytes(package.data(), package.size(), std::chrono::steady_clock::now() + kSendWait);
}

template <class T>
int BasicRtdeConnection<T>::writeBytes(const uint8_t* data, std::size_t size,
                                       std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<Socket> socket;
  int fd = -1;
  {
    std::unique_lock<std::mutex> guard(socket_mutex_);
    // One write at a time: two would interleave their bytes on the wire. The wait counts
    // against this write's own deadline.
    if (!write_done_.wait_until(guard, deadline, [this] { return writing_ == nullptr; })) {
      guard.unlock();
      MAVO_RLOG(Error) << "RTDE send TIMEOUT";
      return -1;
    }
    if (!socket_ || !socket_->is_open()) {
      guard.unlock();
      MAVO_RLOG(Error) << "RTDE send failed: " << asio::error::make_error_code(asio::error::bad_descriptor).message();
      return -1;
    }
    socket = socket_;
    fd = socket->native_handle();
    writing_ = socket.get();
  }
  // Room first: a package not begun by the deadline has not been sent, and the stream is intact.
  const bool begun = waitReady(fd, POLLOUT, deadline);
  const std::error_code error = begun ? writeBefore(fd, data, size, deadline) : asio::error::timed_out;
  bool current;
  {
    std::lock_guard<std::mutex> guard(socket_mutex_);
    writing_ = nullptr;
    current = socket == socket_;
    std::error_code ignored;
    if (!current) {
      socket->close(ignored);  // dropped during the write, which left the close to us
    } else if (begun && error) {
      ::shutdown(fd, SHUT_RDWR);  // part of a package went out: nothing may follow it
    }
  }
  write_done_.notify_all();
  if (!error) return 0;
  if (!begun) {
    MAVO_RLOG(Error) << "RTDE send TIMEOUT";
    return -1;
  }
  MAVO_RLOG(Error) << "RTDE send failed: " << error.message();
  if (current) drop(socket);
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Topics

template <class T>
bool BasicRtdeConnection<T>::usable(const char* not_connected, const char* not_logined) {
  if (!hasConnected()) {
    MAVO_RLOG(Error) << not_connected;
    return false;
  }
  if (!logged_in_) {
    MAVO_RLOG(Error) << not_logined;
    return false;
  }
  return true;
}

template <class T>
bool BasicRtdeConnection<T>::checkRecipe(const std::vector<std::string>& names,
                                         const std::map<std::string, int>& map) {
  for (const auto& name : names) {
    if (!map.count(name)) {
      MAVO_RLOG(Error) << "Cannot find " << name << " in input/output map";
      return false;
    }
  }
  return true;
}

template <class T>
int BasicRtdeConnection<T>::setTopic(bool to_server, const std::vector<std::string>& names, double frequency,
                                     int channel) {
  if (!usable(T::kSetTopicNotConnected, T::kSetTopicNotLogined)) return -1;
  RtdeRecipe recipe;
  recipe.to_server = to_server;
  recipe.segments = names;
  recipe.frequency = frequency;
  int used = channel;
  bool valid;
  {
    // Not held across the registration's send, which may wait on the controller.
    Lock lock(lock_);
    valid = checkRecipe(names, to_server ? input_map_ : output_map_);
  }
  if (!valid) {
    MAVO_RLOG(Error) << "Check recipe FAILED";
    return -1;
  }
  {
    std::unique_lock<std::mutex> guard(tables_mutex_);
    auto& free = to_server ? free_input_channels_ : free_output_channels_;
    if (free.empty()) {
      guard.unlock();
      MAVO_RLOG(Error) << (to_server ? T::kNoInputChannel : T::kNoOutputChannel);
      return -2;
    }
    auto it = free.find(channel);
    if (it == free.end()) it = free.begin();
    used = *it;
    free.erase(it);
    recipe.chanel = used;
    (to_server ? input_recipes_ : output_recipes_)[used] = recipe;
  }
  if (publish(kRegistrationChannel, [&recipe](OutputBuilder& out) { out.push(recipe); }) != 0) return -1;
  return used;
}

template <class T>
int BasicRtdeConnection<T>::removeTopic(bool to_server, int channel) {
  if (!usable(T::kRemoveNotConnected, T::kRemoveNotLogined)) return 1;
  {
    std::lock_guard<std::mutex> guard(tables_mutex_);
    if (to_server) {
      free_input_channels_.insert(channel);
      input_recipes_.erase(channel);
    } else {
      free_output_channels_.insert(channel);
      output_recipes_.erase(channel);
      subscribers_.erase(channel);
      receive_counts_.erase(channel);
    }
  }
  RtdeRecipe removal;
  removal.to_server = to_server;
  removal.chanel = channel;
  publish(kRegistrationChannel, [&removal](OutputBuilder& out) { out.push(removal); });
  return 0;
}

template <class T>
int BasicRtdeConnection<T>::subscribe(int channel, std::function<void(InputParser&)> callback) {
  std::lock_guard<std::mutex> guard(tables_mutex_);
  subscribers_[channel] = std::move(callback);
  if constexpr (T::kTimers) receive_counts_[channel] = 0;
  return 0;
}

template <class T>
int BasicRtdeConnection<T>::publish(int channel, const std::function<void(OutputBuilder&)>& callback) {
  if (!usable(T::kPublishNotConnected, T::kPublishNotLogined)) return -1;
  nlohmann::json message = nlohmann::json::array({channel});
  OutputBuilder builder;
  builder.impl().setJsonData(message);
  if (!callback) return -1;
  callback(builder);
  MAVO_RLOG(Info) << "publish " << message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return send(encodeMessage(message)) == 0 ? 0 : -1;
}

template <class T>
std::unordered_map<int, RtdeRecipe> BasicRtdeConnection<T>::getRegisteredInputRecipe() {
  std::lock_guard<std::mutex> guard(tables_mutex_);
  return input_recipes_;
}

template <class T>
std::unordered_map<int, RtdeRecipe> BasicRtdeConnection<T>::getRegisteredOutputRecipe() {
  std::lock_guard<std::mutex> guard(tables_mutex_);
  return output_recipes_;
}

#undef MAVO_RLOG

}  // namespace mavo_interface
