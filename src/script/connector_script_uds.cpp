#include "script/basic_connector_script.h"

namespace mavo_interface {

struct ScriptUds {
  using Protocol = asio::local::stream_protocol;
  static constexpr const char* kThreadName = "kolu_script_uds";
  // Over the local socket a "string" value reaches the callback as the bare string.
  static constexpr bool kQuoteStrings = false;
  static constexpr const char* kTag = "SCRIPT Uds client";
  static constexpr const char* kLoginText = "Script Uds Client login";
  static constexpr const char* kLoginTimeout = "Script Uds client login TIMEOUT: ";
  static constexpr const char* kLogoutText = "Script Uds Client logout";
  static constexpr const char* kDisconnected = "SCRIPT Uds client disconnected.";
  static constexpr const char* kDisconnectFailed = "SCRIPT Uds client disconnected FAILED: ";
  static constexpr const char* kRecvFailed = "Script Uds client recv package failed: ";
  // Indexed by operation: sendFile, sendString, send.
  static constexpr const char* kSendNotConnected[3] = {"SCRIPT client send FAILED: not connected",
                                                       "SCRIPT Uds client send FAILED: not connected",
                                                       "SCRIPT Uds client send FAILED: not connected"};
  static constexpr const char* kSendNotLogined[3] = {"SCRIPT client send FAILED: not logined",
                                                     "SCRIPT Uds client send FAILED: not logined",
                                                     "SCRIPT Uds client send FAILED: not logined"};
  static constexpr const char* kWriteFailed[3] = {"SCRIPT client write FAILED: ", "SCRIPT Uds client write FAILED: ",
                                                  "SCRIPT Uds client write FAILED: "};

  static std::string connectFailed(const std::string& path, int) { return "Connect to " + path + " FAILED: "; }

  // The address is the socket's path; the port means nothing here.
  static std::error_code open(Protocol::socket& s, const std::string& address, int) {
    std::error_code error;
    s.connect(Protocol::endpoint(address), error);
    return error;
  }
  static void afterConnect(Protocol::socket& s, const LogHandler& log) {
    MAVO_LOG(log, Info) << "Connect to Script Uds successed";
    std::error_code ignored;
    s.set_option(asio::socket_base::send_buffer_size(10485760), ignored);
  }
  static void beforeRead(Protocol::socket&) {}
};

template class BasicConnectorScript<ScriptUds>;

class ConnectorScriptUds final : public BasicConnectorScript<ScriptUds> {};

std::shared_ptr<ConnectorScript> makeConnectorScriptUds() { return std::make_shared<ConnectorScriptUds>(); }

}  // namespace mavo_interface
