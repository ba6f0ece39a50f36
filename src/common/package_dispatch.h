#pragma once
// Package framing shared by every channel: "S" "O" "F", a length-type byte (0: two-byte
// length, 1: four-byte length), the big-endian payload length, the payload.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace mavo_interface {

// Receives one complete payload: its bytes, its length and the package's length type. The
// bytes are valid only during the call.
using PayloadCallback = std::function<int(const uint8_t* payload, std::size_t length, char type)>;

// The largest package header: "SOF", the length type, four length bytes.
constexpr std::size_t kMaxHeaderSize = 8;

// Writes the header of a package of `length` bytes into `out` and returns its size. Throws
// std::length_error when the length type cannot carry the length (see encode).
std::size_t encodeHeader(char type, std::size_t length, std::array<uint8_t, kMaxHeaderSize>& out);

// Appends one package to `out`. Throws std::length_error, leaving `out` untouched, when the
// payload is longer than the length type can carry (65535 bytes for type 0, 4 GiB - 1 for 1).
void encode(char type, const uint8_t* payload, std::size_t length, std::vector<uint8_t>& out);
inline void encode(char type, const std::string& payload, std::vector<uint8_t>& out) {
  encode(type, reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), out);
}

// What dispatch() returns when a header announces a payload longer than the bound: the stream
// cannot be followed past such a package without taking all of it in.
constexpr int kPayloadTooLarge = -4;

// Cuts a byte stream into payloads. Packages may arrive split at any byte and several may arrive
// at once; bytes that cannot start a package are dropped until the next "S".
class PackageDispatch {
 public:
  explicit PackageDispatch(PayloadCallback default_callback = {});

  // Feeds `size` bytes; calls `callback` (or the default callback when `callback` is empty) for
  // every payload that completes, in order. Returns the status of the last step: 0, -1 (a byte
  // that is not "S"), -2 / -3 (a broken "O" / "F"), or the callback's result for a payload that
  // completed last. A length above maxPayload() stops at its header with kPayloadTooLarge:
  // nothing of that package is kept, the bytes after it in this call are not looked at, and the
  // decoder starts over (the caller is expected to give up the stream).
  int dispatch(const uint8_t* data, std::size_t size, const PayloadCallback& callback = {});
  void reset();

  // The longest payload accepted (default: any a header can announce).
  void setMaxPayload(std::size_t bytes) { max_payload_ = bytes; }
  std::size_t maxPayload() const { return max_payload_; }

  // Bytes held for a package not yet complete (memory grows only with what has arrived).
  std::size_t pending() const { return buffer_.size(); }

 private:
  PayloadCallback default_callback_;
  std::size_t max_payload_ = SIZE_MAX;
  int stage_ = 0;
  char type_ = 0;
  uint32_t length_ = 0;
  std::vector<uint8_t> buffer_;
  int length_bytes_ = 0;  // length bytes taken so far: a group split across calls resumes here
};

}  // namespace mavo_interface
