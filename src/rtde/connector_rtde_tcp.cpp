#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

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

  // Opens, configures and connects. An address text that is not a numeric address (names are
  // not resolved) raises std::system_error; a failed connect is returned.
  static std::error_code open(Protocol::socket& s, const std::string& address, int port) {
    s.open(Protocol::v4());
    s.set_option(asio::socket_base::keep_alive(true));
    s.set_option(Protocol::no_delay(true));
    // Give up on an unreachable controller after two SYN retries instead of the kernel's minutes.
    s.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_SYNCNT>(2));
    const timeval ten_seconds{10, 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &ten_seconds, sizeof ten_seconds);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &ten_seconds, sizeof ten_seconds);
    const auto ip = asio::ip::make_address(address);
    std::error_code error;
    s.connect(Protocol::endpoint(ip, static_cast<unsigned short>(port)), error);
    return error;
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
