/*
 * Implements RtdeClient's public calls by forwarding each to the RtdeConnection that Impl picks by
 * mode: TCP for 0, Unix socket for 1. Any other mode leaves the connection null. Every forwarded
 * call then returns a fixed fallback (-1, 0, false or an empty container) without touching a
 * connection. On destruction, RtdeClient logs out and disconnects first, and Impl's destructor
 * then stops the connection.
 */
#include <iostream>

#include "mavo_interface/rtde.h"
#include "rtde/rtde_connection.h"

namespace mavo_interface {

// The two checks are exclusive, so for a mode such as 2, connection_ stays null.
RtdeClient::Impl::Impl(int mode) : mode_(mode) {
  if (mode == 0) connection_ = makeRtdeTcp();
  if (mode == 1) connection_ = makeRtdeUds();
}

// stop runs before the unique_ptr destroys the connection, so a callback still finishing on the
// polling thread finds it whole.
RtdeClient::Impl::~Impl() {
  if (connection_) connection_->stop();
}

RtdeClient::RtdeClient(int mode) : impl_(std::make_unique<Impl>(mode)) {}

// The order is logout before disconnect. impl_ is destroyed after this body, which runs Impl's
// destructor and its stop.
RtdeClient::~RtdeClient() {
  if (RtdeConnection* c = impl_->connection()) {
    c->logout();
    c->disconnect();
  }
}

// Forwards to the connection, or answers `none` for a mode without one.
#define MAVO_RTDE_FORWARD(none, call) \
  do {                                \
    RtdeConnection* c = impl_->connection(); \
    return c ? c->call : none;        \
  } while (0)

void RtdeClient::setLogHandler(const LogHandler& handler) {
  if (RtdeConnection* c = impl_->connection()) c->setLogHandler(handler);
}

int RtdeClient::connect(const std::string& ip, int port) {
  std::cout << "Rtde connect ip: " << ip << ", port: " << port << std::endl;
  // In mode 1 the caller's ip is replaced by the fixed kRtdeSocketPath, although the printed line
  // still shows the caller's ip. The port is passed on either way.
  MAVO_RTDE_FORWARD(-1, connect(impl_->mode() == 1 ? std::string(kRtdeSocketPath) : ip, port));
}

bool RtdeClient::hasConnected() const { MAVO_RTDE_FORWARD(false, hasConnected()); }
// Forwards to the callback overload of hasConnected.
bool RtdeClient::hasConnected1(std::function<void(bool)> callback) {
  MAVO_RTDE_FORWARD(false, hasConnected(std::move(callback)));
}
int RtdeClient::login(const std::string& username, const std::string& password) {
  MAVO_RTDE_FORWARD(0, login(username, password));
}
bool RtdeClient::hasLogined() const { MAVO_RTDE_FORWARD(false, hasLogined()); }
int RtdeClient::logout() { MAVO_RTDE_FORWARD(0, logout()); }
int RtdeClient::disconnect() { MAVO_RTDE_FORWARD(-1, disconnect()); }
int RtdeClient::getProtocolVersion() const { MAVO_RTDE_FORWARD(0, getProtocolVersion()); }
std::map<std::string, int> RtdeClient::getInputMaps() const {
  MAVO_RTDE_FORWARD((std::map<std::string, int>{}), getInputMaps());
}
std::map<std::string, int> RtdeClient::getOutputMaps() const {
  MAVO_RTDE_FORWARD((std::map<std::string, int>{}), getOutputMaps());
}
int RtdeClient::setTopic(bool to_server, const std::vector<std::string>& names, double frequency, int channel) {
  MAVO_RTDE_FORWARD(0, setTopic(to_server, names, frequency, channel));
}
int RtdeClient::removeTopic(bool to_server, int channel) { MAVO_RTDE_FORWARD(0, removeTopic(to_server, channel)); }
std::unordered_map<int, RtdeRecipe> RtdeClient::getRegisteredOutputRecipe() const {
  MAVO_RTDE_FORWARD((std::unordered_map<int, RtdeRecipe>{}), getRegisteredOutputRecipe());
}
std::unordered_map<int, RtdeRecipe> RtdeClient::getRegisteredInputRecipe() const {
  MAVO_RTDE_FORWARD((std::unordered_map<int, RtdeRecipe>{}), getRegisteredInputRecipe());
}
int RtdeClient::subscribe(int channel, std::function<void(InputParser&)> callback) {
  MAVO_RTDE_FORWARD(0, subscribe(channel, std::move(callback)));
}
int RtdeClient::publish(int channel, std::function<void(OutputBuilder&)> callback) {
  // The callback is passed as an lvalue because the connection's publish takes a const reference.
  MAVO_RTDE_FORWARD(0, publish(channel, callback));
}
int RtdeClient::setEventHandler(std::function<void(int)> handler) {
  MAVO_RTDE_FORWARD(0, setEventHandler(std::move(handler)));
}
// Zero is refused with -1 before forwarding, even in a mode without a connection.
int RtdeClient::setMaxPackageSize(std::size_t bytes) {
  if (bytes == 0) return -1;
  MAVO_RTDE_FORWARD(0, setMaxPackageSize(bytes));
}

#undef MAVO_RTDE_FORWARD

}  // namespace mavo_interface
