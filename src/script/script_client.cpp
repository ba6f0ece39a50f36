/*
 * Forwards each script client call to one connector chosen at construction: mode 0 builds the TCP
 * connector and mode 1 the Unix-domain one. The forwarded calls return the connector's result, or
 * -1 when the mode has no connector, in which case the two boolean queries return false. The
 * destructor calls logout and then disconnect on the connector.
 */
#include "mavo_interface/script.h"

#include <utility>

#include "script/connector_script.h"

namespace mavo_interface {

class ScriptClient::Impl {
 public:
  // Any mode other than 0 or 1 leaves connection empty, and every forwarding method checks for
  // that.
  explicit Impl(int mode) : mode(mode) {
    if (mode == 0) connection = makeConnectorScriptTcp();
    if (mode == 1) connection = makeConnectorScriptUds();
  }
  std::shared_ptr<ConnectorScript> connection;  // empty for an unknown mode
  const int mode;
};

ScriptClient::ScriptClient(int mode) : impl_(std::make_unique<Impl>(mode)) {}

ScriptClient::~ScriptClient() {
  // With a null impl_ or no connector there is nothing to close; logout is sent before disconnect.
  if (!impl_ || !impl_->connection) return;
  impl_->connection->logout();
  impl_->connection->disconnect();
}

// A client without a connection (unknown mode) answers every call with -1.
#define MAVO_FORWARD(call) return impl_->connection ? impl_->connection->call : -1

void ScriptClient::setLogHandler(const LogHandler& handler) {
  if (impl_->connection) impl_->connection->setLogHandler(handler);
}

int ScriptClient::connect(const std::string& ip, int port) {
  // In mode 1 the fixed socket path with port 0 replaces ip and port; the macro returns, so the
  // TCP-style call below runs only for other modes.
  if (impl_->mode == 1) MAVO_FORWARD(connect(kScriptSocketPath, 0));
  MAVO_FORWARD(connect(ip, port));
}

bool ScriptClient::hasConnected() const { return impl_->connection && impl_->connection->hasConnected(); }
int ScriptClient::login(const std::string& username, const std::string& password) {
  MAVO_FORWARD(login(username, password));
}
bool ScriptClient::hasLogined() { return impl_->connection && impl_->connection->hasLogined(); }
int ScriptClient::logout() { MAVO_FORWARD(logout()); }
int ScriptClient::disconnect() { MAVO_FORWARD(disconnect()); }
int ScriptClient::sendFile(const std::string& path) { MAVO_FORWARD(sendFile(path)); }
int ScriptClient::sendString(const std::string& script) { MAVO_FORWARD(sendString(script)); }
int ScriptClient::send(const std::string& name, std::function<int(ScriptWriter&)> fill) {
  MAVO_FORWARD(send(name, std::move(fill)));
}
int ScriptClient::subscribeVariableUpdate(VariableUpdate callback) {
  MAVO_FORWARD(subscribeVariableUpdate(std::move(callback)));
}
int ScriptClient::subscribeScriptError(ScriptError callback) { MAVO_FORWARD(subscribeScriptError(std::move(callback))); }
// The callback's traceback type selects the connector's matching subscribeScriptError overload.
int ScriptClient::subscribeScriptError2(ScriptErrorWithTraceback callback) {
  MAVO_FORWARD(subscribeScriptError(std::move(callback)));
}
int ScriptClient::setEventHandler(std::function<void(int)> handler) {
  MAVO_FORWARD(setEventHandler(std::move(handler)));
}
int ScriptClient::setMaxPackageSize(std::size_t bytes) { MAVO_FORWARD(setMaxPackageSize(bytes)); }

#undef MAVO_FORWARD

}  // namespace mavo_interface
