#pragma once
// The stand-in vehicle controller: a real server on real sockets, for tests, demos and
// application writers without a vehicle. It never uses the SDK's own framing or JSON-RPC
// code, so one bug cannot hide on both sides of the wire.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mavo_sim {

// Fault switches. Tests set them before the call under test; each applies to the RPC replies
// sent after it is set, on every connection: a switch is read when the reply it shapes goes out.
// reply_delay_ms, close_mid_request, stop_reading, split_every_byte and fail_after_packages act
// on the connection and so also on the login answer; wrong_id, garbage_reply and huge_length
// shape JSON-RPC replies only, and fail_login and garbage_login the login answer only.
struct Faults {
  std::atomic<int> reply_delay_ms{0};         // wait this long before each reply
  std::atomic<bool> wrong_id{false};          // send a reply with a wrong "id" before the real one
  std::atomic<bool> garbage_reply{false};     // reply with a package whose payload is not JSON
  std::atomic<bool> fail_login{false};        // answer the login with "__login__...FAILED"
  std::atomic<bool> garbage_login{false};     // answer the login with a payload that is not JSON
  std::atomic<bool> close_mid_request{false}; // read the request, then close without a reply
  std::atomic<bool> stop_reading{false};      // stop reading the socket (the peer's buffers fill)
  std::atomic<bool> split_every_byte{false};  // send each reply one byte per write
  // TCP: Nagle's algorithm on, each reply written as its package header, then its payload (the
  // payload waits in the controller until the client acknowledges the header)
  std::atomic<bool> nagle_pieces{false};
  std::atomic<bool> huge_length{false};       // reply with a header announcing ~4 GiB, then a few bytes
  std::atomic<bool> endless_reply{false};     // announce ~4 GiB, then send its bytes until the client goes
  std::atomic<int> fail_after_packages{-1};   // >= 0: close after answering this many packages
};

// Fault switches of the script channel, read when a script arrives or its events go out.
struct ScriptFaults {
  std::atomic<bool> split_batches{false};    // write each batch in two parts, cut inside its "\r\n\r\n"
  std::atomic<bool> join_batches{false};     // gather a script's batches and write them at once when it ends
  std::atomic<bool> not_json{false};         // send a batch that is not JSON before a script's events
  std::atomic<bool> unknown_event{false};    // put an object with an unknown "event" in front of every event
  std::atomic<bool> close_on_script{false};  // close the connection when a script arrives
  std::atomic<bool> silent{false};           // run scripts but send nothing back
};

// A JSON-RPC error a method handler raises to make the controller answer with "error".
struct RpcError {
  int code;
  std::string message;
};

struct SimOptions {
  std::string host = "127.0.0.1";
  int rpc_port = 0;                  // 0: any free port; read it back with rpcPort()
  bool rpc_tcp = true;
  bool rpc_uds = false;              // also listen on rpc_uds_path
  std::string rpc_uds_path = "/run/telvo/rpc.socket";
  std::string user = "admin";
  std::string password = "admin";
  bool verbose = false;              // print one line per request on standard error
  // Script channel: each script runs in Lua under these bounds (see lua_runtime.h).
  int script_port = 0;               // 0: any free port; read it back with scriptPort()
  bool script_tcp = true;
  bool script_uds = false;           // also listen on script_uds_path
  std::string script_uds_path = "/run/telvo/script.socket";
  std::uint64_t script_instruction_budget = 200000000;
  std::size_t script_memory_limit = 64u << 20;
  // The in-memory vehicle's clock (see vehicle.h): simulated seconds per wall second, and where
  // the present comes from (empty: the steady clock).
  double time_scale = 1.0;
  std::function<std::chrono::steady_clock::time_point()> clock;

  // Real-time channel (see rtde_server.h).
  int rtde_port = 0;                 // 0: any free port; read it back with rtdePort()
  bool rtde_tcp = true;
  bool rtde_uds = false;             // also listen on rtde_uds_path
  std::string rtde_uds_path = "/run/telvo/rtde.socket";
};

class RtdeServer;
struct RtdeFaults;

class Sim {
 public:
  // params is the request's "params" member (an empty object when absent). Return the "result";
  // throw RpcError for an "error" reply.
  // Called on the server thread, one request at a time, so a handler needs no lock against
  // other handlers; it must not block, since every connection waits for it. A handler that
  // throws a nlohmann::json exception (a missing or mistyped parameter) answers -32602.
  using Method = std::function<nlohmann::json(const nlohmann::json& params)>;
  using MethodTable = std::map<std::string, Method>;

  // Every sim starts with the in-memory vehicle's ninety methods installed. Throws
  // std::invalid_argument for a time_scale that is not a positive number.
  explicit Sim(SimOptions options = {});
  ~Sim();  // stops
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  // Binds and listens; returns once connections are accepted. Throws std::runtime_error with
  // the cause when a socket cannot be bound.
  void start();
  // Closes the listeners and every connection and joins the server threads. Idempotent.
  void stop();

  int rpcPort() const;
  Faults& faults();
  int scriptPort() const;
  ScriptFaults& scriptFaults();

  // Replaces (or adds) a method of the dispatch table; `name` is the full remote name
  // ("MavoInterface.getAgvDetails"). Unknown methods answer -32601 "Method not found".
  void setMethod(const std::string& name, Method method);
  // setMethod for every entry: how a whole set of operations (the in-memory vehicle) is
  // installed in one call. Safe while serving; a request in progress keeps the old handler.
  void setMethods(const MethodTable& methods);
  // Runs a method of the table on the calling thread, as a request would (what the script
  // runtime uses to reach the vehicle). Throws RpcError{-32601} for an unknown method, and
  // whatever the handler throws.
  nlohmann::json invoke(const std::string& name, const nlohmann::json& params);

  // What arrived, for tests that check bytes on the wire: every RPC payload received after the
  // login exchange (the request text exactly as sent), and the login payloads.
  std::vector<std::string> requests() const;
  std::vector<std::string> logins() const;
  void clearRecords();
  // Number of RPC connections accepted so far / open now.
  int connectionsAccepted() const;
  int connectionsOpen() const;

  // Real-time channel: its TCP port, its fault switches, and the server itself for its records.
  int rtdePort() const;
  RtdeFaults& rtdeFaults();
  RtdeServer& rtde();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<RtdeServer> rtde_;
};

// Frames a payload the way the controller sends it: "S" "O" "F", the length type (0: two-byte
// length, at most 65535 bytes; 1: four-byte length), the big-endian length, the payload.
// Throws std::length_error when the payload does not fit the length type.
std::string frame(const std::string& payload, int length_type = 1);

// The digest the controller expects for a password (the same recipe the client uses, written
// out again here on purpose).
std::string passwordDigest(const std::string& password);

}  // namespace mavo_sim
