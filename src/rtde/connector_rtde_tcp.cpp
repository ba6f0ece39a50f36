#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "common/tcp_connect.h"
#include "rtde/basic_rtde_connection.h"

namespace mavo_interface {

struct RtdeTcp {
  using Protocol = asio::ip::tcp;
  static constexpr bool kUds = false;
  static constexpr bool kTimers = true;  // keep-alive ping and receive-rate check
  static constexpr const char* kThreadName = "rtde";
  static constexpr const char* kConnectInfoFailed = "RTDE client recv connect info FAILED: ";
  static constexpr const char* kLoginSucceed = "RTDE client login succeed.";
  static constexpr const char* kLoginTimeout = "RTDE client login TIMEOUT: ";
  static constexpr const char* kDisconnected = "RTDE client disconnected.";
  static constexpr const char* kDisconnectFailed = "RTDE client disconnect FAILED: ";
  static constexpr const char* kSetTopicNotConnected = "setTopic: RTDE client has not connected";
  static constexpr const char* kSetTopicNotLogined = "setTopic: RTDE client has not logined";
  static constexpr const char* kNoInputChannel = "setTopic: Run out of input chanels.";
  static constexpr const char* kNoOutputChannel = "setTopic: Run out of Output chanels.";
  static constexpr const char* kRemoveNotConnected = "RTDE client has not connected";
  static constexpr const char* kRemoveNotLogined = "RTDE client has not logined";
  static constexpr const char* kPublishNotConnected = "publish: RTDE client has not connected";
  static constexpr const char* kPublishNotLogined = "publish: RTDE client has not logined";

  // Opens, configures and connects (see connectTcp); keep-alive on top of the common options.
  static std::error_code open(Protocol::socket& s, const std::string& address, int port) {
    return connectTcp(s, address, port, keepAlive);
  }

  // The kernel clears quick-ack on its own, so it is asked for again before every read: the
  // controller's samples must not wait for delayed acknowledgements.
  static void beforeRead(Protocol::socket& s) {
    std::error_code ignored;
    s.set_option(asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>(true), ignored);
  }
};

template class BasicRtdeConnection<RtdeTcp>;

class RtdeClient::Impl::AsioTcp final : public BasicRtdeConnection<RtdeTcp> {};

std::unique_ptr<RtdeConnection> makeRtdeTcp() { return std::make_unique<RtdeClient::Impl::AsioTcp>(); }

}  // namespace mavo_interface
