/*
 * Supplies the Unix-socket policy that BasicRtdeConnection is instantiated with, and a factory
 * returning the resulting connection. The policy gives the protocol, the kUds and kTimers flags,
 * the thread name and the log texts, plus the open and beforeRead hooks. Unlike the TCP policy,
 * open ignores the port and sets no socket options, and no per-read option is set.
 */
#include "rtde/basic_rtde_connection.h"

namespace mavo_interface {

struct RtdeUds {
  using Protocol = asio::local::stream_protocol;
  static constexpr bool kUds = true;
  static constexpr bool kTimers = false;  // a local peer needs no keep-alive and no rate check
  static constexpr const char* kThreadName = "rtde_uds";
  static constexpr const char* kConnectInfoFailed = "RTDE Uds client recv connect info FAILED: ";
  static constexpr const char* kLoginSucceed = "RTDE Uds client login succeed.";
  static constexpr const char* kLoginTimeout = "RTDE Uds client login TIMEOUT: ";
  static constexpr const char* kDisconnected = "RTDE Uds client disconnected.";
  static constexpr const char* kDisconnectFailed = "RTDE Uds client disconnect FAILED: ";
  static constexpr const char* kSetTopicNotConnected = "setTopic: RTDEUds  client has not connected";
  static constexpr const char* kSetTopicNotLogined = "setTopic: RTDE Uds client has not logined";
  static constexpr const char* kNoInputChannel = "setTopic: Run out of input channels.";
  static constexpr const char* kNoOutputChannel = "setTopic: Run out of Output channels.";
  static constexpr const char* kRemoveNotConnected = "RTDE Uds client has not connected";
  static constexpr const char* kRemoveNotLogined = "RTDE Uds client has not logined";
  static constexpr const char* kPublishNotConnected = "publish: RTDE Uds client has not connected";
  static constexpr const char* kPublishNotLogined = "publish: RTDE Uds client has not logined";

  // The unnamed port is never used, because the path alone is the endpoint. The error_code
  // overload of connect reports a failure through the returned code instead of throwing.
  static std::error_code open(Protocol::socket& s, const std::string& path, int) {
    std::error_code error;
    s.connect(Protocol::endpoint(path), error);
    return error;
  }
  // There is nothing to refresh before a read, unlike the TCP quick-ack option.
  static void beforeRead(Protocol::socket&) {}
};

// Explicit instantiation emits the template's member definitions in this translation unit.
template class BasicRtdeConnection<RtdeUds>;

class RtdeClient::Impl::AsioUds final : public BasicRtdeConnection<RtdeUds> {};

// RtdeClient::Impl calls this factory for mode 1.
std::unique_ptr<RtdeConnection> makeRtdeUds() { return std::make_unique<RtdeClient::Impl::AsioUds>(); }

}  // namespace mavo_interface
