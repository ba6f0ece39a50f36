#pragma once
// Opening a TCP connection to the controller, as every channel does it: a socket of the
// address's family (IPv4 or IPv6), no Nagle, two SYN
// retries instead of the kernel's minutes for an unreachable controller, 10 s send and receive
// time-outs, then a blocking connect.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>
#include <system_error>

#include <asio.hpp>

namespace mavo_interface {

// The RPC and real-time channels keep their idle connections probed by the kernel.
inline void keepAlive(asio::ip::tcp::socket& s) { s.set_option(asio::socket_base::keep_alive(true)); }

// `configure` sets the channel's own options on the open socket. A failure to set an option,
// or an address text that is neither IPv4 nor IPv6 (host names are not resolved), raises
// std::system_error; a failed connect is returned.
template <class Configure>
std::error_code connectTcp(asio::ip::tcp::socket& s, const std::string& address, int port, Configure&& configure) {
  const auto ip = asio::ip::make_address(address);
  s.open(ip.is_v6() ? asio::ip::tcp::v6() : asio::ip::tcp::v4());
  configure(s);
  s.set_option(asio::ip::tcp::no_delay(true));
  s.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_SYNCNT>(2));
  const timeval ten_seconds{10, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
  std::error_code error;
  s.connect(asio::ip::tcp::endpoint(ip, static_cast<unsigned short>(port)), error);
  return error;
}

}  // namespace mavo_interface
