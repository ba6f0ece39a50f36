#pragma once
// What the JSON-RPC client and RpcClient need from a transport.

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "mavo_interface/log.h"

namespace mavo_interface {

using EventHandler = std::function<void(int)>;

// The largest reply a request takes unless the application sets another bound.
constexpr std::size_t kDefaultMaxReply = std::size_t{256} << 20;

class IClientConnector {
 public:
  virtual ~IClientConnector() = default;
  // Sends one request and returns the reply text. Raises MavoException with the transport's
  // codes -1 to -7.
  virtual std::string Send(std::string request) = 0;
  // The largest reply Send returns; what reading the reply may cost in memory derives from it.
  virtual std::size_t maxReplySize() const { return kDefaultMaxReply; }

  // Exception-free mode belongs to the connection; every thread calling through it reads it.
  std::atomic<bool> exception_free{false};
  // The code of the last failed vehicle operation on this thread, whichever client made it.
  static thread_local int error_no;
};

class Connector : public IClientConnector {
 public:
  virtual void setLogHandler(const LogHandler& handler) = 0;
  virtual int setEventHandler(const EventHandler& handler) = 0;
  virtual int connect(const std::string& address, int port) = 0;
  virtual bool hasConnected() = 0;
  virtual int login(const std::string& username, const std::string& password) = 0;
  virtual bool hasLogined() = 0;
  virtual int setRequestTimeout(int milliseconds) = 0;
  virtual int setMaxReplySize(std::size_t bytes) = 0;
  virtual int logout() = 0;
  virtual int disconnect() = 0;
  virtual void forceSend(bool enable) = 0;
  virtual LogHandler getLogHandler() = 0;
};

// The login digest: for each byte of salt prefix + password + salt suffix, the number of bits
// set in it, as one decimal digit.
std::string passwordDigest(const std::string& password);
// The login message of the TCP transport.
std::string loginMessage(const std::string& username, const std::string& password);

constexpr int kSdkInterfaceVersion = 4000;
constexpr const char* kRpcSocketPath = "/run/telvo/rpc.socket";

}  // namespace mavo_interface
