#pragma once
// Writing to a controller that may stop reading. A blocking write on a full socket waits for the
// peer without limit (the socket's send time-out gives up once, and the network library then
// polls on with no limit at all); here every wait has a deadline, and a shutdown() of the
// socket by another thread ends the wait at once.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <system_error>

#include <asio.hpp>

namespace mavo_interface {

// True once `fd` is ready for `events` or shows an error or hang-up (the next call on the socket
// tells which); false when `deadline` passed first.
inline bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    pollfd entry{fd, events, 0};
    const int ready = ::ppoll(&entry, 1, &wait, nullptr);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;
  }
}

// Writes `size` bytes of `data` to `fd` before `deadline`. No error once all are written;
// timed_out when the peer did not take them in time; otherwise the error of the failed send
// (broken pipe after a shutdown). After an error, part of the bytes may have gone out.
inline std::error_code writeBefore(int fd, const std::uint8_t* data, std::size_t size,
                                   std::chrono::steady_clock::time_point deadline) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t sent = ::send(fd, data + written, size - written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::error_code(errno, asio::error::get_system_category());
    if (!waitReady(fd, POLLOUT, deadline)) return asio::error::timed_out;
  }
  return {};
}

}  // namespace mavo_interface
