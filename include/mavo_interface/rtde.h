#pragma once
// RtdeClient: the real-time data exchange with the vehicle controller.
//
//   RtdeClient rtde(0);                              // 0: TCP, 1: /run/telvo/rtde.socket
//   rtde.connect("192.168.1.10", 8801);              // reads the controller's value names
//   rtde.login("", "");                              // starts the polling thread
//   int ch = rtde.setTopic(false, {"pose"}, 50, 0);  // the controller streams "pose" at 50 Hz
//   rtde.subscribe(ch, [](InputParser& in) { Pose2d p = in.popPose2d(); });
//   int in = rtde.setTopic(true, {"speed_command"}, 10, 0);
//   rtde.publish(in, [](OutputBuilder& out) { out.push(std::vector<double>{0.2, 0.0}); });
//
// Threads: each client of mode 0 or 1 owns one polling thread ("rtde" / "rtde_uds") that runs
// every receive, the subscriber callbacks, the keep-alive ping (TCP: after two silent seconds)
// and the receive-rate check (TCP: every 5 s). Subscribers run there one at a time, in arrival
// order; a subscriber that blocks stalls all of them. A subscriber may publish: that send is
// written directly from the polling thread. An exception a subscriber raises is logged and the
// next message is handled normally. Do not destroy a client from one of its own callbacks.
//
// Event handler: called with 1 once each time the connection is closed by disconnect() or found
// lost (end of stream, a failed probe, write or receive); on the thread that found it.
//
// Messages: a JSON array [channel, value...], sent as CBOR in a package with a two-byte length
// (so at most 65535 bytes; a longer one is refused with -1); received as CBOR or JSON text.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_interface/export.h"
#include "mavo_interface/log.h"
#include "mavo_interface/type.h"

namespace mavo_interface {

// A topic: value names sent at a frequency (samples per second) on one channel (0 to 99).
// to_server true: the client sends it (input topic); false: the controller sends it.
struct RtdeRecipe {
  bool to_server = false;
  int chanel = 0;
  double frequency = 0.0;
  int trigger = 0;  // carried to the controller; the client sends 0
  std::vector<std::string> segments;
};

// Written only: {"chanel", "frequency", "segments", "to_server", "trigger"}.
MAVO_SDK_API void to_json(nlohmann::json& j, const RtdeRecipe& recipe);

// Fills one outgoing message; handed to a publish callback, valid only during the call. Each
// push appends one value after the channel. A builder that is not bound to a message ignores
// pushes.
class MAVO_SDK_API OutputBuilder {
 public:
  class Impl;
  OutputBuilder();
  ~OutputBuilder();
  OutputBuilder(const OutputBuilder&) = delete;
  OutputBuilder& operator=(const OutputBuilder&) = delete;

  OutputBuilder& push(int value);
  OutputBuilder& push(double value);
  OutputBuilder& push(const std::vector<double>& value);
  OutputBuilder& push(const std::tuple<int, bool>& value);  // [int, bool]
  OutputBuilder& push(const short& value);
  OutputBuilder& push(const std::vector<int>& value);
  OutputBuilder& push(const std::vector<short>& value);
  OutputBuilder& push(const std::string& value);
  OutputBuilder& push(char value);  // the code as a signed 8-bit integer: 'A' is 65
  OutputBuilder& push(const RtdeRecipe& value);

  // For the client that binds the builder; applications have no use for it.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Reads one received message; handed to a subscriber, valid only during the call. Each pop
// takes the next value after the channel.
//
// Type errors: a strict pop (popBool, the integer pops, popChar, popString, popVectorInt,
// popVectorInt16, the record pops) of a value of the wrong JSON type raises
// nlohmann::json::type_error; the position has then already moved past that value. The lenient
// readers raise nlohmann::json::out_of_range for an object without a required key.
//
// No value left (past the end): the position stays; popBool gives false, the integer pops and
// popChar 0, popDouble NaN, popString "", the list pops an empty list, popPose2d a zero pose and
// the other record pops a newly made record.
class MAVO_SDK_API InputParser {
 public:
  class Impl;
  InputParser();
  ~InputParser();
  InputParser(const InputParser&) = delete;
  InputParser& operator=(const InputParser&) = delete;

  bool popBool();
  int32_t popInt32();
  int64_t popInt64();
  int16_t popInt16();
  char popChar();
  double popDouble();  // a non-number gives NaN
  std::string popString();
  std::vector<int32_t> popVectorInt();
  std::vector<int16_t> popVectorInt16();
  // An array gives one entry per element (NaN for a non-number); a non-array an empty list.
  std::vector<double> popVectorDouble();
  // One inner list per element, each read as popVectorDouble reads.
  std::vector<std::vector<double>> popVectorVectorDouble();
  Pose2d popPose2d();
  RunningInfo popRunningInfo();
  AgvDetails popAgvDetails();
  NavInfo popNavInfo();
  // Objects with "x" and "y" (non-numbers give NaN); a non-object element gives NaN, NaN.
  std::vector<Point2d> popVectorPoint2d();
  // Objects with "id", "map_id", "name", "stamp", "error_code"; a value of the wrong type gives
  // "" or 0, a non-object element an empty header with error_code 0.
  std::vector<Header> popVectorHeader();
  // Every value not popped yet, as they arrived, in one JSON array (empty past the end); the
  // position moves past them. For readers that learn the value types from the topic at run time.
  nlohmann::json popRemaining();

  // For the client that binds the parser; applications have no use for it.
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Writes "len: <length> data: " and the bytes, each control byte (0x00-0x1F) and each byte from
// 0x80 up as "-". Returns `out`.
MAVO_SDK_API std::ostream& print(std::ostream& out, const uint8_t* data, std::size_t length);

class MAVO_SDK_API RtdeClient {
 public:
  class Impl;

  // Mode 0: TCP; mode 1: the Unix socket /run/telvo/rtde.socket; both start the polling thread.
  // Any other mode makes a client without a connection, whose calls do nothing and return
  // fixed values (connect -1, disconnect -1, getProtocolVersion 0, the others 0 or empty).
  explicit RtdeClient(int mode);
  // Logs out, disconnects (event 1 if connected), stops and joins the polling thread.
  ~RtdeClient();
  RtdeClient(const RtdeClient&) = delete;
  RtdeClient& operator=(const RtdeClient&) = delete;

  // Empty callables are ignored. The handler is called from the caller's and the polling thread.
  void setLogHandler(const LogHandler& handler);
  // Writes "Rtde connect ip: <ip>, port: <port>" on standard output, connects and reads the
  // controller's connect information (at most 10 s). Returns 0, 1 when already connected, -1 on
  // failure. Mode 1 ignores ip and port. An ip that is not an address raises std::system_error;
  // malformed connect information raises nlohmann::json::exception. A "version" or map value
  // that no int holds (1e300) gives -1 with "... recv connect info FAILED: ". A failed connect
  // leaves no connection behind.
  int connect(const std::string& ip, int port);
  // Probes the socket without consuming data; a dead one is dropped here (event 1).
  bool hasConnected() const;
  // Stores `callback` (never called) and probes.
  bool hasConnected1(std::function<void(bool)> callback);
  // Wakes the polling thread; 0 once it acknowledged, -1 when not connected or not acknowledged
  // within 1 s. The texts are not used.
  int login(const std::string& username, const std::string& password);
  bool hasLogined() const;
  int logout();
  // 0 (also when not connected), -1 when cancelling the socket's operations failed. Clears all
  // topics and subscriptions.
  int disconnect();
  // "version" of the connect information; -1 when not connected.
  int getProtocolVersion() const;
  std::map<std::string, int> getInputMaps() const;
  std::map<std::string, int> getOutputMaps() const;

  // Registers a topic on `channel`, or on another free channel of that direction when it is
  // taken. Returns the channel used, -1 (not connected, not logged in, a name not in the
  // controller's map, registration not sent) or -2 (all 100 channels of the direction in use).
  int setTopic(bool to_server, const std::vector<std::string>& names, double frequency, int channel);
  // Frees the channel and (output) drops its subscriber; 0 once the removal was sent, 1 when not
  // connected or not logged in.
  int removeTopic(bool to_server, int channel);
  std::unordered_map<int, RtdeRecipe> getRegisteredOutputRecipe() const;
  std::unordered_map<int, RtdeRecipe> getRegisteredInputRecipe() const;
  // Called on the polling thread for each message of `channel`; replaces an earlier subscriber.
  int subscribe(int channel, std::function<void(InputParser&)> callback);
  // Builds [channel, pushed values...] with `callback` on the caller's thread and sends it.
  // 0 sent; -1 not connected, not logged in, empty callback, or the send failed (not written
  // within 100 ms, write error, longer than 65535 bytes). After -1 the controller has not
  // received the message. A write that began and did not finish within the 100 ms, or failed,
  // also closes the connection (event 1): the controller would read the next package as the
  // rest of this one. Sends from several threads go out one at a time, each within its own
  // 100 ms; none waits for the polling thread.
  int publish(int channel, std::function<void(OutputBuilder&)> callback);
  int setEventHandler(std::function<void(int)> handler);
  // Bytes one package from the controller may carry (default 16 MiB). A package whose header
  // announces more is refused at its header, before any of it is kept, with the Error record
  // "RTDE client recv package failed: package larger than N bytes", and the connection is closed
  // (event 1). 0 is refused with -1 and the bound kept; otherwise 0.
  int setMaxPackageSize(std::size_t bytes);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace mavo_interface
