#pragma once
// A controller that turns on its client. It speaks each channel well enough for the real
// clients to connect and log in (the RPC login answer, the real-time connect information, the
// package framing both ways), then runs one scripted attack per accepted connection: send these
// bytes, stop reading, announce this length, answer every request with this reply. Real
// loopback TCP, each controller on its own free port, each connection on its own thread.
//
// Large and deep inputs are made here at run time; none of them is ever stored.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_reader.h"

namespace mavo_test {

class HostileController;

// The controller's end of one accepted connection, used by the attack on its own thread. Every
// call gives up (returns false) once the controller is stopping, so no attack outlives its test.
class PeerConnection {
 public:
  PeerConnection(HostileController& owner, int fd) : owner_(owner), fd_(fd) {}

  // Writes every byte; false when the client is gone or the controller stops first.
  bool write(const std::string& bytes);
  // The next package payload the client sent (either length type); false at end of stream.
  bool readPackage(std::string& payload);
  // RPC: takes the login package and answers it "SUCCEED"; false if something else came.
  bool acceptLogin();
  // Keeps the connection open and reads nothing more until the controller stops.
  void stall();
  // Waits until the test cues the attack (HostileController::cue), or the controller stops.
  bool waitForCue();

 private:
  HostileController& owner_;
  const int fd_;
  // Framing is cut by the stand-in controller's reader, written apart from the client's decoder.
  mavo_sim::FrameReader reader_;
  std::deque<std::string> received_;  // payloads cut but not yet read
};

using Attack = std::function<void(PeerConnection&)>;

class HostileController {
 public:
  // Listens on 127.0.0.1 at a free port. `greeting` goes out unframed the moment a connection is
  // accepted (the real-time connect information); then `attack` runs on that connection.
  explicit HostileController(Attack attack, std::string greeting = "");
  // Stops: every blocked write, read, stall or cue wait gives up, the threads are joined, the
  // sockets closed.
  ~HostileController();
  HostileController(const HostileController&) = delete;
  HostileController& operator=(const HostileController&) = delete;

  int port() const { return port_; }
  // Releases attacks waiting in waitForCue (now and later).
  void cue();

 private:
  friend class PeerConnection;
  void acceptLoop();
  bool stopping() const { return stopping_.load(); }
  // Blocks until `fd` is ready for `events` or the controller stops; false when stopping.
  bool await(int fd, short events);

  const Attack attack_;
  const std::string greeting_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool cued_ = false;
  std::vector<std::thread> connections_;  // under mutex_
  std::vector<int> fds_;                  // under mutex_
  std::thread acceptor_;
};

// ---- What the attacks send -------------------------------------------------------------------

// A package of the framing: "SOF", the length type, the big-endian length, the payload.
std::string package(const std::string& payload, int length_type);
// Only a header, announcing `length` bytes with a four-byte length, and no payload.
std::string packageHeader(std::uint32_t length);
// `depth` JSON arrays, one inside the other, around `inner`: "[[...inner...]]".
std::string nestedJson(std::size_t depth, const std::string& inner = "");
// A JSON-RPC reply with this id and the JSON text `result`.
std::string rpcResult(const std::string& id, const std::string& result);
// A JSON-RPC error reply (-32000, "refused") carrying the JSON text `data`.
std::string rpcErrorWithData(const std::string& id, const std::string& data);
// The real-time connect information with these JSON texts for "version" and the value of the
// output name "x" (the input name "y" is 1).
std::string rtdeGreeting(const std::string& version = "1", const std::string& x = "1");
// A script batch: the objects, each followed by the batch end.
std::string scriptBatch(const std::vector<std::string>& objects);

// RPC attack: accepts the login, then answers each request with what `reply` makes of its id
// and method; an empty answer sends nothing. Ends when the client goes away.
Attack answerRequests(std::function<std::string(const std::string& id, const std::string& method)> reply);

}  // namespace mavo_test
