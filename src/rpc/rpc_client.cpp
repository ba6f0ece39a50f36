/*
 * Wraps a MavoInterfaceImpl built around a transport connector chosen by mode, and forwards
 * connection, login, settings and method calls to it. Connection-level calls reach the connector
 * through connectorOf's cast to Connector, while exception mode, error codes and callMethod go to
 * the impl itself. The destructor logs out and disconnects before deleting the impl.
 */
#include "mavo_interface/rpc.h"

#include <stdexcept>

#include "rpc/connector_asio.h"
#include "rpc/mavo_interface_impl.h"

namespace mavo_interface {

namespace {
constexpr int kServerInterfaceVersion = 0;  // the controller offers no request that reports it

// Mode 0 gives the TCP connector and 1 the Unix-socket one; any other value throws, so the
// constructor fails before impl_ is allocated.
std::shared_ptr<IClientConnector> makeConnector(int mode) {
  switch (mode) {
    case 0: return makeConnectorAsio();
    case 1: return makeConnectorAsioUds();
    default:
      throw std::invalid_argument("RpcClient: unknown transport mode " + std::to_string(mode) +
                                  " (0: TCP, 1: Unix socket)");
  }
}

// Yields null when there is no impl or when its connector is not a Connector.
std::shared_ptr<Connector> connectorOf(MavoInterfaceImpl* impl) {
  return impl ? std::dynamic_pointer_cast<Connector>(impl->getConnector()) : nullptr;
}
}  // namespace

RpcClient::RpcClient(int mode) { impl_ = new MavoInterfaceImpl(makeConnector(mode), false); }

RpcClient::~RpcClient() {
  if (!impl_) return;
  if (auto connector = connectorOf(impl_)) {
    connector->logout();
    connector->disconnect();
  }
  delete impl_;
  impl_ = nullptr;
}

int RpcClient::connect(const std::string& ip, int port) {
  // Returns 0 at once when a connection already exists: no reconnect and no version log.
  if (hasConnected()) return 0;
  auto connector = connectorOf(impl_);
  // An empty address together with port 0 selects the local socket path instead of TCP.
  const int result = ip.empty() && port == 0 ? connector->connect(kRpcSocketPath, 0) : connector->connect(ip, port);
  if (result != 0) return result;
  const LogHandler handler = connector->getLogHandler();
  MAVO_LOG(handler, Info) << "SDK INTERFACE VERSION: " << kSdkInterfaceVersion;
  const int v = kServerInterfaceVersion;
  // The version is split by thousands, so 1002003 would print 1.2.3; the constant 0 prints 0.0.0.
  MAVO_LOG(handler, Info) << "SERVER INTERFACE VERSION: " << v / 1000000 << "." << (v % 1000000) / 1000 << "."
                          << v % 1000;
  return 0;
}

bool RpcClient::hasConnected() const { return connectorOf(impl_)->hasConnected(); }
int RpcClient::login(const std::string& username, const std::string& password) {
  return connectorOf(impl_)->login(username, password);
}
bool RpcClient::hasLogined() const { return connectorOf(impl_)->hasLogined(); }
int RpcClient::logout() {
  // The impl's own logout result is discarded; only the connector's result is returned.
  impl_->logout();
  return connectorOf(impl_)->logout();
}
int RpcClient::disconnect() { return connectorOf(impl_)->disconnect(); }
int RpcClient::setRequestTimeout(int milliseconds) { return connectorOf(impl_)->setRequestTimeout(milliseconds); }
int RpcClient::setMaxReplySize(std::size_t bytes) { return connectorOf(impl_)->setMaxReplySize(bytes); }
int RpcClient::setEventHandler(std::function<void(int)> handler) {
  return connectorOf(impl_)->setEventHandler(std::move(handler));
}
void RpcClient::setLogHandler(const LogHandler& handler) { connectorOf(impl_)->setLogHandler(handler); }
int RpcClient::setExceptionFree(bool enable) { return impl_->setExceptionFree(enable); }
int RpcClient::errorCode() const { return impl_->errorCode(); }
nlohmann::json RpcClient::callMethod(const std::string& method, const nlohmann::json& params) {
  return impl_->callMethod(method, params);
}

}  // namespace mavo_interface
