#pragma once
// The stand-in controller's real-time channel. On connect it sends its connect information
// (a JSON object ending in "}\n\n") naming the values it streams ("output") and accepts
// ("input"); then both sides exchange framed CBOR (or JSON text) arrays [channel, values...],
// registrations arriving on channel 100.
//
// Output values are read from the in-memory vehicle when each sample goes out, through the
// vehicle's own operations, so a streamed pose is the pose getAgvCurrentPose answers at that
// moment. Of the inputs, "speed_command" ([v, w]) drives the vehicle as setControlSpeed does;
// the others are only recorded.
//
// Every connection has its own thread that reads, answers registrations and streams; stop()
// wakes and joins them all. Writes never block that thread for good: a client that stops
// reading holds back only its own connection, and stop() still ends it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mavo_sim {

// Fault switches of the real-time channel; read by each connection's thread as it goes, so a
// switch set during a test acts on the open connections too.
struct RtdeFaults {
  std::atomic<bool> silence{false};               // stream nothing, stay connected
  std::atomic<bool> close_mid_stream{false};      // close each connection at its next sample
  std::atomic<bool> garbage_payloads{false};      // samples become payloads neither CBOR nor JSON
  std::atomic<bool> json_text{false};             // samples go out as JSON text, not CBOR
  std::atomic<bool> non_array{false};             // samples become a CBOR object
  std::atomic<int> connect_info_segments{1};      // connect information in this many writes
  std::atomic<bool> connect_info_trailing{false}; // bytes that are not JSON after "}\n\n"
  std::atomic<bool> stop_reading{false};          // stop reading the socket (the client's writes back up)
};

struct RtdeServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  bool tcp = true;
  bool uds = false;
  std::string uds_path = "/run/telvo/rtde.socket";
};

class RtdeServer {
 public:
  // Runs a vehicle operation by its remote name ("MavoInterface.getAgvCurrentPose"); may be
  // called from any connection's thread at any time.
  using Invoke = std::function<nlohmann::json(const std::string& method, const nlohmann::json& params)>;

  RtdeServer(RtdeServerOptions options, Invoke invoke);
  ~RtdeServer();  // stops
  RtdeServer(const RtdeServer&) = delete;
  RtdeServer& operator=(const RtdeServer&) = delete;

  // Binds and listens; throws std::runtime_error with the cause when it cannot.
  void start();
  // Closes the listeners and every connection and joins their threads. Idempotent.
  void stop();

  int port() const;
  RtdeFaults& faults();

  // The connect information every connection receives (without its "\n\n" end).
  static const nlohmann::json& connectInfo();

  // What arrived, in order, over all connections: the recipe of every registration or removal
  // ([100, R] gives R), every other message as a whole, and every payload as raw bytes (CBOR
  // or text as sent).
  std::vector<nlohmann::json> registrations() const;
  std::vector<nlohmann::json> inputs() const;
  std::vector<std::string> payloads() const;
  // Topic samples written whole so far, over all connections: what a client should have
  // received once the stream stops.
  std::int64_t samplesSent() const;
  // Pings ("__ping__" and a zero byte, unframed) received, and when each arrived.
  std::vector<std::chrono::steady_clock::time_point> pings() const;
  void clearRecords();

  // Sends this payload, framed, on every open connection (for messages no topic would produce).
  void sendToAll(const std::string& payload);

  int connectionsAccepted() const;
  int connectionsOpen() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mavo_sim
