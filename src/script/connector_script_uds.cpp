#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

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

  // The address is the socket's path; the port means nothing here. A controller that does not
  // accept (its queue of connections full) would hold a plain connect, and the connection lock
  // with it, for ever: the send time-out bounds the wait. The network library's connect would
  // wait on without limit after that time-out, hence the system call.
  static std::error_code open(Protocol::socket& s, const std::string& address, int) {
    const Protocol::endpoint endpoint(address);
    std::error_code error;
    s.open(Protocol(), error);
    if (error) return error;
    const timeval ten_seconds{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
    if (::connect(s.native_handle(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) == 0) return {};
    if (errno == EAGAIN || errno == EINPROGRESS) return asio::error::timed_out;
    return std::error_code(errno, asio::error::get_system_category());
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
