#pragma once
// What RtdeClient needs from a real-time connection, whatever its transport.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "mavo_interface/rtde.h"

namespace mavo_interface {

class RtdeConnection {
 public:
  virtual ~RtdeConnection() = default;
  // Stops and joins the polling thread and closes the socket; the connection is of no further
  // use. Called before destruction: a callback still finishing on the polling thread may call
  // into the connection, which must not be half taken apart by then.
  virtual void stop() = 0;
  virtual void setLogHandler(const LogHandler& handler) = 0;
  // TCP: address and port; Unix socket: the socket path (the port plays no part).
  virtual int connect(const std::string& where, int port) = 0;
  virtual bool hasConnected() = 0;
  virtual bool hasConnected(std::function<void(bool)> callback) = 0;
  virtual int login(const std::string& username, const std::string& password) = 0;
  virtual bool hasLogined() const = 0;
  virtual int logout() = 0;
  virtual int disconnect() = 0;
  virtual int getProtocolVersion() const = 0;
  virtual std::map<std::string, int> getInputMaps() = 0;
  virtual std::map<std::string, int> getOutputMaps() = 0;
  virtual int setEventHandler(std::function<void(int)> handler) = 0;
  virtual int send(const std::vector<uint8_t>& message) = 0;
  virtual int setMaxPackageSize(std::size_t bytes) = 0;

  virtual int setTopic(bool to_server, const std::vector<std::string>& names, double frequency, int channel) = 0;
  virtual int removeTopic(bool to_server, int channel) = 0;
  virtual int subscribe(int channel, std::function<void(InputParser&)> callback) = 0;
  virtual int publish(int channel, const std::function<void(OutputBuilder&)>& callback) = 0;
  virtual std::unordered_map<int, RtdeRecipe> getRegisteredInputRecipe() = 0;
  virtual std::unordered_map<int, RtdeRecipe> getRegisteredOutputRecipe() = 0;

  // Decodes one received payload and hands it to its channel's subscriber, exactly as the
  // polling thread does with each package it cuts from the stream: 0, or -1 after logging. For
  // measuring the receive path on bytes without a socket; not while the polling thread receives.
  virtual int deliver(const uint8_t* payload, std::size_t length) = 0;
};

constexpr const char* kRtdeSocketPath = "/run/telvo/rtde.socket";

class RtdeClient::Impl {
 public:
  class AsioTcp;
  class AsioUds;

  // Mode 0 makes an AsioTcp, mode 1 an AsioUds, anything else no connection.
  explicit Impl(int mode);
  ~Impl();

  int mode() const { return mode_; }
  // Null for a mode without a connection.
  RtdeConnection* connection() const { return connection_.get(); }

 private:
  int mode_;
  std::unique_ptr<RtdeConnection> connection_;  // an AsioTcp or an AsioUds
};

std::unique_ptr<RtdeConnection> makeRtdeTcp();
std::unique_ptr<RtdeConnection> makeRtdeUds();

}  // namespace mavo_interface
