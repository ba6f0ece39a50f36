/*
 * A loopback TCP server that tests run as a misbehaving peer. The constructor binds a free port
 * and starts an acceptor thread. Each accepted socket gets its own thread, which writes the
 * greeting, runs the attack and then stalls. cue and the destructor share mutex_ and changed_: cue
 * sets cued_ to release waitForCue, and the destructor sets stopping_, joins the acceptor and then
 * the connection threads, and closes the sockets last. All blocking I/O goes through await, which
 * polls in short steps so that stopping is noticed. The remaining functions build framed packages
 * and JSON texts for attacks.
 */
#include "hostile_controller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "frame_reader.h"
#include "mavo_sim.h"

namespace mavo_test {

namespace {

// How long a blocked call sleeps before it looks at the stop switch again.
constexpr int kPollMs = 50;

// Adds O_NONBLOCK and keeps the flags already set.
void nonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// ---- The connection ----------------------------------------------------------------------------

bool PeerConnection::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // send may write only part of the bytes, hence the loop; MSG_NOSIGNAL turns a vanished client
    // into an error return rather than SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!owner_.await(fd_, POLLOUT)) return false;
    } else {
      // A zero return or any other error ends the write with false.
      return false;
    }
  }
  return true;
}

bool PeerConnection::readPackage(std::string& payload) {
  char buffer[64 * 1024];
  // Reads only while nothing is queued. One recv may complete several payloads, which are queued
  // and then returned one per call in arrival order.
  while (received_.empty()) {
    if (!owner_.await(fd_, POLLIN)) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    // A zero from recv means the client closed its side.
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return false;
    }
    std::vector<std::string> out;
    // A framing error from the reader ends reading, the same as end of stream.
    if (!reader_.feed(buffer, static_cast<std::size_t>(n), out)) return false;
    for (auto& p : out) received_.push_back(std::move(p));
  }
  payload = std::move(received_.front());
  received_.pop_front();
  return true;
}

bool PeerConnection::acceptLogin() {
  std::string login;
  // rfind with position 0 only tests whether the package starts with "__login__".
  if (!readPackage(login) || login.rfind("__login__", 0) != 0) return false;
  return write(package("__login__\nSUCCEED", 1));
}

void PeerConnection::stall() {
  // The destructor sets stopping_ under this same mutex before notifying, so the wake-up cannot
  // fall between the predicate check and the wait.
  std::unique_lock<std::mutex> lock(owner_.mutex_);
  owner_.changed_.wait(lock, [this] { return owner_.stopping(); });
}

bool PeerConnection::waitForCue() {
  std::unique_lock<std::mutex> lock(owner_.mutex_);
  // cued_ is never cleared, so a wait after cue() returns at once.
  owner_.changed_.wait(lock, [this] { return owner_.cued_ || owner_.stopping(); });
  return !owner_.stopping();
}

// ---- The controller ----------------------------------------------------------------------------

HostileController::HostileController(Attack attack, std::string greeting)
    : attack_(std::move(attack)), greeting_(std::move(greeting)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("hostile controller: no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 8) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("hostile controller: cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // Without this, accept4 after a readiness report could block if the connection is gone by then.
  nonBlocking(listen_fd_);
  // Started last, once port_ and the socket are ready.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HostileController::~HostileController() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so a waiter in stall or waitForCue cannot miss it.
    stopping_ = true;
  }
  changed_.notify_all();
  acceptor_.join();
  // No new connection thread after the acceptor is gone.
  for (auto& t : connections_) t.join();
  // The sockets are closed only after every thread that could use them has been joined.
  for (int fd : fds_) ::close(fd);
  ::close(listen_fd_);
}

void HostileController::cue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cued_ = true;
  }
  changed_.notify_all();
}

bool HostileController::await(int fd, short events) {
  pollfd p{fd, events, 0};
  while (!stopping()) {
    const int n = ::poll(&p, 1, kPollMs);
    // Any reported event counts as ready, including hang-up or error, and the following call then
    // sees it; a timeout loops back to check stopping again.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

void HostileController::acceptLoop() {
  while (await(listen_fd_, POLLIN)) {
    // Accepted sockets are created non-blocking, so their I/O also goes through await.
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) continue;
    // fds_ and connections_ are changed only under mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    connections_.emplace_back([this, fd] {
      PeerConnection connection(*this, fd);
      if (connection.write(greeting_)) attack_(connection);
      // Whatever the attack left behind stays open: a close would be a different attack.
      connection.stall();
    });
  }
}

// ---- What the attacks send ---------------------------------------------------------------------

std::string package(const std::string& payload, int length_type) { return mavo_sim::frame(payload, length_type); }

std::string packageHeader(std::uint32_t length) {
  std::string out("SOF\x01", 4);
  // Big-endian: a length of 0x01020304 becomes the bytes 01 02 03 04.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((length >> shift) & 0xFF));
  return out;
}

std::string nestedJson(std::size_t depth, const std::string& inner) {
  std::string out;
  out.reserve(2 * depth + inner.size());
  out.append(depth, '[');
  out += inner;
  out.append(depth, ']');
  return out;
}

std::string rpcResult(const std::string& id, const std::string& result) {
  // The id is inserted as raw text, without JSON escaping.
  return R"({"id":")" + id + R"(","jsonrpc":"2.0","result":)" + result + "}";
}

std::string rpcErrorWithData(const std::string& id, const std::string& data) {
  return R"({"error":{"code":-32000,"data":)" + data + R"(,"message":"refused"},"id":")" + id +
         R"(","jsonrpc":"2.0"})";
}

std::string rtdeGreeting(const std::string& version, const std::string& x) {
  return R"({"input":{"y":1},"output":{"x":)" + x + R"(},"protocol":"rtde","version":)" + version + "}\n\n";
}

std::string scriptBatch(const std::vector<std::string>& objects) {
  std::string out;
  // Each object is followed by "\r\n\r\n", including the last.
  for (const auto& o : objects) out += o + "\r\n\r\n";
  return out;
}

Attack answerRequests(std::function<std::string(const std::string& id, const std::string& method)> reply) {
  return [reply = std::move(reply)](PeerConnection& peer) {
    if (!peer.acceptLogin()) return;
    std::string request;
    while (peer.readPackage(request)) {
      // Parses without exceptions; text that fails to parse, or is not an object, is skipped.
      const auto parsed = nlohmann::json::parse(request, nullptr, false);
      if (!parsed.is_object()) continue;
      const std::string answer = reply(parsed.value("id", ""), parsed.value("method", ""));
      // An empty answer sends nothing; a failed write ends the attack.
      if (!answer.empty() && !peer.write(package(answer, 1))) return;
    }
  };
}

}  // namespace mavo_test
