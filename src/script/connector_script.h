#pragma once
// The script connection behind ScriptClient. The TCP and Unix-socket variants are one template
// (basic_connector_script.h) over a traits struct; this header stays free of the network library.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "mavo_interface/log.h"
#include "mavo_interface/script.h"

namespace mavo_interface {

constexpr const char* kScriptSocketPath = "/run/telvo/script.socket";

class ConnectorScript {
 public:
  using VariableUpdate = ScriptClient::VariableUpdate;
  using ScriptError = ScriptClient::ScriptError;
  using ScriptErrorWithTraceback = ScriptClient::ScriptErrorWithTraceback;
  using EventHandler = std::function<void(int)>;

  virtual ~ConnectorScript() = default;
  virtual void setLogHandler(const LogHandler& handler) = 0;
  virtual int connect(const std::string& address, int port) = 0;
  virtual bool hasConnected() = 0;
  virtual int login(const std::string& username, const std::string& password) = 0;
  virtual bool hasLogined() = 0;
  virtual int logout() = 0;
  virtual int disconnect() = 0;
  virtual int sendFile(const std::string& path) = 0;
  virtual int sendString(const std::string& script) = 0;
  virtual int send(const std::string& name, std::function<int(ScriptWriter&)> fill) = 0;
  virtual int subscribeVariableUpdate(VariableUpdate callback) = 0;
  virtual int subscribeScriptError(ScriptError callback) = 0;
  virtual int subscribeScriptError(ScriptErrorWithTraceback callback) = 0;
  virtual int setEventHandler(EventHandler handler) = 0;
  // Bytes one received batch may hold; 0 is refused with -1 and the bound kept.
  virtual int setMaxPackageSize(std::size_t bytes) = 0;
};

// TCP to the controller's address and port.
std::shared_ptr<ConnectorScript> makeConnectorScriptTcp();
// The Unix socket at the address passed to connect (ScriptClient passes kScriptSocketPath).
std::shared_ptr<ConnectorScript> makeConnectorScriptUds();

}  // namespace mavo_interface
