#include "rpc/connector_asio.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "common/tcp_connect.h"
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

  // Opens, configures and connects (see connectTcp); keep-alive on top of the common options.
  static std::error_code open(Protocol::socket& s, const std::string& address, int port) {
    return connectTcp(s, address, port, keepAlive);
  }

  // Before every read after the first of a request: a reply in pieces must not wait for
  // delayed acknowledgements. The kernel leaves quick-ack mode on its own, hence again; no-delay
  // stays as open() set it. Not before the request: its write carries the acknowledgement
  // anyway, and quick-ack set then only sends it early as a segment of its own, at several
  // microseconds of the caller's CPU, and the write puts the socket back into delayed mode.
  static void setup(Protocol::socket& s) {
    s.set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>(true));
  }
};

template class BasicConnector<RpcTcp>;

class ConnectorAsio final : public BasicConnector<RpcTcp> {};

std::shared_ptr<Connector> makeConnectorAsio() { return std::make_shared<ConnectorAsio>(); }

}  // namespace mavo_interface
