#pragma once
// How every channel opens its TCP connection to the controller.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <system_error>

#include <asio.hpp>

namespace mavo_interface {

// Opens an IPv4 socket with keep-alive, no-delay, two SYN retries and 10 s receive and send
// time-outs, then connects. An address text that is not a numeric address (names are not
// resolved) raises std::system_error; a failed connect is returned.
inline std::error_code openTcp(asio::ip::tcp::socket& s, const std::string& address, int port) {
  s.open(asio::ip::tcp::v4());
  s.set_option(asio::socket_base::keep_alive(true));
  s.set_option(asio::ip::tcp::no_delay(true));
  // Give up on an unreachable controller after two SYN retries instead of the kernel's minutes.
  s.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_SYNCNT>(2));
  const timeval ten_seconds{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
  const auto ip = asio::ip::make_address(address);
  std::error_code error;
  s.connect(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)), error);
  return error;
}

}  // namespace mavo_interface
