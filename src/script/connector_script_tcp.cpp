#include <netinet/in.h>
#include <netinet/tcp.h>

#include "common/tcp_connect.h"
#include "script/basic_connector_script.h"

namespace mavo_interface {

struct ScriptTcp {
  using Protocol = asio::ip::tcp;
  static constexpr const char* kThreadName = "kolu_script_tcp";
  static constexpr bool kQuoteStrings = true;
  static constexpr const char* kTag = "SCRIPT Tcp client";
  static constexpr const char* kLoginText = "Script Client login";
  static constexpr const char* kLoginTimeout = "Script Tcp client login TIMEOUT: ";
  static constexpr const char* kLogoutText = "Script Tcp Client logout";
  static constexpr const char* kDisconnected = "SCRIPT Tcp client disconnected.";
  static constexpr const char* kDisconnectFailed = "SCRIPT Tcp client disconnected FAILED: ";
  static constexpr const char* kRecvFailed = "Script Tcp client recv package failed: ";
  // Indexed by operation: sendFile, sendString, send.
  static constexpr const char* kSendNotConnected[3] = {"SCRIPT Tcp client send FAILED: not connected",
                                                       "SCRIPT Tcp client send FAILED: not connected",
                                                       "SCRIPT Tcp client send FAILED: not connected"};
  static constexpr const char* kSendNotLogined[3] = {"SCRIPT Tcp client send FAILED: not logined",
                                                     "SCRIPT Tcp client send FAILED: not logined",
                                                     "SCRIPT client send FAILED: not logined"};
  static constexpr const char* kWriteFailed[3] = {"SCRIPT Tcp client write FAILED: ", "SCRIPT Tcp client write FAILED: ",
                                                  "SCRIPT Tcp client write FAILED: "};

  static std::string connectFailed(const std::string&, int) { return "SCRIPT client connected FAILED: "; }

  // Opens, configures and connects (see connectTcp); a whole script goes out in one blocking
  // write, hence the large send buffer.
  static std::error_code open(Protocol::socket& s, const std::string& address, int port) {
    return connectTcp(s, address, port, [](Protocol::socket& open) {
      open.set_option(asio::socket_base::send_buffer_size(10485760));
    });
  }
  static void afterConnect(Protocol::socket&, const LogHandler&) {}
  // The kernel clears quick-ack on its own, hence before every read: a batch is acknowledged
  // at once instead of waiting for the delayed acknowledgement.
  static void beforeRead(Protocol::socket& s) {
    std::error_code ignored;
    s.set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>(true), ignored);
  }
};

template class BasicConnectorScript<ScriptTcp>;

class ConnectorScriptTcp final : public BasicConnectorScript<ScriptTcp> {};

std::shared_ptr<ConnectorScript> makeConnectorScriptTcp() { return std::make_shared<ConnectorScriptTcp>(); }

}  // namespace mavo_interface
