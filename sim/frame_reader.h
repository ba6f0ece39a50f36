#pragma once
// The controller's side of the package framing, written apart from the client's decoder on
// purpose: a misreading of the framing then shows up as a failed exchange instead of agreeing
// with itself on both ends of the wire.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mavo_sim {

// Cuts a received byte stream into package payloads. Bytes that cannot start or continue a
// package are dropped and the search starts again at the next "S", as the client's decoder
// does, so a stray byte costs nothing. Memory grows only with the bytes that arrived, never
// with the length a header announces.
class FrameReader {
 public:
  // Far above any request of the vehicle API, far below what would hurt the host.
  static constexpr std::uint32_t kMaxPayload = 64u << 20;

  explicit FrameReader(std::uint32_t max_payload = kMaxPayload) : max_payload_(max_payload) {}

  // Appends every payload completed by these bytes to `out`, in order; a partial package is
  // kept for the next call. Returns false when a header announces more than the maximum: the
  // peer is hostile or the stream is beyond repair, and the connection should be dropped.
  bool feed(const char* data, std::size_t size, std::vector<std::string>& out);

 private:
  enum class Stage { kS, kO, kF, kType, kLength, kPayload };

  std::uint32_t max_payload_;
  Stage stage_ = Stage::kS;
  int length_bytes_left_ = 0;
  std::uint32_t length_ = 0;
  std::string payload_;
};

}  // namespace mavo_sim
