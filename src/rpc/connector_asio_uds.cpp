#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "rpc/basic_connector.h"
#include "rpc/connector_asio.h"

namespace mavo_interface {

struct RpcUds {
  using Protocol = asio::local::stream_protocol;
  static constexpr bool kUds = true;
  static constexpr bool kLoginExchange = false;  // the controller trusts local peers
  static constexpr const char* kNotConnected = "RPC Uds client has not connected";
  static constexpr const char* kNotLogined = "RPC Uds client has not logined";
  static constexpr const char* kNoSocket = "RPC Uds client socket has not open";
  static constexpr const char* kBusy = "RPC Uds client is busy(";
  static constexpr const char* kSendFailed = "RPC Uds send failed: ";
  static constexpr const char* kTimeout = "RPC Uds request timeout.";
  static constexpr const char* kRecvFailed = "RPC Uds client recv package failed: ";
  static constexpr const char* kReadFailed = "RPC Uds read failed: ";
  static constexpr const char* kLoginText = "RPC Uds Client login";
  static constexpr const char* kLogoutText = "RPC Uds Client logout";

  // A controller that stops accepting (its backlog full) would hold a blocking connect, and
  // the connector's lock, for ever. Bounded about as long as a TCP connect with two SYN
  // retries can take.
  static constexpr timeval kConnectBound{7, 0};

  // The address and port only name the attempt in the log: there is one controller socket.
  static std::error_code open(Protocol::socket& s, const std::string&, int) {
    std::error_code error;
    s.open(Protocol(), error);
    if (error) return error;
    const int fd = s.native_handle();
    // A blocking connect on a Unix socket waits for room in the backlog at most the send
    // time-out, then fails with EAGAIN.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kConnectBound, sizeof kConnectBound);
    const Protocol::endpoint endpoint(kRpcSocketPath);
    int result;
    do {
      result = ::connect(fd, endpoint.data(), static_cast<socklen_t>(endpoint.size()));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      error = errno == EAGAIN ? std::make_error_code(std::errc::timed_out) : std::error_code(errno, std::system_category());
    }
    const timeval unbounded{0, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &unbounded, sizeof unbounded);
    return error;
  }
  static void setup(Protocol::socket&) {}
};

template class BasicConnector<RpcUds>;

class ConnectorAsioUds final : public BasicConnector<RpcUds> {};

std::shared_ptr<Connector> makeConnectorAsioUds() { return std::make_shared<ConnectorAsioUds>(); }

}  // namespace mavo_interface
