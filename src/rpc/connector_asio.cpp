#include "rpc/connector_asio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "rpc/basic_connector.h"

namespace mavo_interface {

struct RpcTcp {
  using Protocol = asio::ip::tcp;
  static constexpr bool kUds = false;
  static constexpr bool kLoginExchange = true;
  static constexpr const char* kNotConnected = "RPC client has not connected";
  static constexpr const char* kNotLogined = "RPC client has not logined";
  static constexpr const char* kNoSocket = "RPC client socket has not open";
  static constexpr const char* kBusy = "RPC client is busy(";
  static constexpr const char* kSendFailed = "RPC send failed: ";
  static constexpr const char* kTimeout = "RPC request timeout.";
  static constexpr const char* kRecvFailed = "RPC client recv package failed: ";
  static constexpr const char* kReadFailed = "RPC read failed: ";
  static constexpr const char* kLoginText = "RPC Client login";
  static constexpr const char* kLogoutText = "RPC Client logout";

  // Opens a socket of the address's family, configures and connects it. An address text that
  // is neither IPv4 nor IPv6 (host names are not resolved) raises std::system_error; a failed
  // connect is returned.
  static std::error_code open(Protocol::socket& s, const std::string& address, int port) {
    const auto ip = asio::ip::make_address(address);
    s.open(ip.is_v6() ? Protocol::v6() : Protocol::v4());
    s.set_option(asio::socket_base::keep_alive(true));
    s.set_option(Protocol::no_delay(true));
    // Give up on an unreachable controller after two SYN retries instead of the kernel's minutes.
    s.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_SYNCNT>(2));
    const timeval ten_seconds{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
    std::error_code error;
    s.connect(Protocol::endpoint(ip, static_cast<unsigned short>(port)), error);
    return error;
  }

  // Before every request and read: small request/reply exchanges must not wait for delayed
  // acknowledgements. The kernel clears quick-ack on its own, hence again; no-delay stays as
  // open() set it.
  static void setup(Protocol::socket& s) {
    s.set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>(true));
  }
};

template class BasicConnector<RpcTcp>;

class ConnectorAsio final : public BasicConnector<RpcTcp> {};

std::shared_ptr<Connector> makeConnectorAsio() { return std::make_shared<ConnectorAsio>(); }

}  // namespace mavo_interface
