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

  // The address and port only name the attempt in the log: there is one controller socket.
  static std::error_code open(Protocol::socket& s, const std::string&, int) {
    std::error_code error;
    s.connect(Protocol::endpoint(kRpcSocketPath), error);
    return error;
  }
  static void setup(Protocol::socket&) {}
};

template class BasicConnector<RpcUds>;

class ConnectorAsioUds final : public BasicConnector<RpcUds> {};

std::shared_ptr<Connector> makeConnectorAsioUds() { return std::make_shared<ConnectorAsioUds>(); }

}  // namespace mavo_interface
