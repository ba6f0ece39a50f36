/*
 * Encodes and decodes package framing: "SOF", one length-type byte, a big-endian payload length of
 * 2 bytes (type 0) or 4 bytes (type 1), then the payload. frame() builds one package.
 * FrameReader::feed is a byte-driven state machine whose stage, pending length and partial payload
 * persist between calls, so a package may arrive split at any byte.
 */
#include "frame_reader.h"

#include <algorithm>
#include <stdexcept>

#include "mavo_sim.h"

namespace mavo_sim {

std::string frame(const std::string& payload, int length_type) {
  const std::size_t size = payload.size();
  const int length_bytes = length_type == 0 ? 2 : 4;
  if (length_type != 0 && length_type != 1) throw std::length_error("unknown length type");
  if (length_type == 0 && size > 0xFFFF) throw std::length_error("payload too long for length type 0");
  if (size > 0xFFFFFFFFu) throw std::length_error("payload too long for a package");
  std::string out = "SOF";
  out.reserve(4 + length_bytes + size);
  out.push_back(static_cast<char>(length_type));
  // Most significant byte first: a 300-byte payload with type 0 gets the length bytes 0x01 then
  // 0x2C.
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  out += payload;
  return out;
}

bool FrameReader::feed(const char* data, std::size_t size, std::vector<std::string>& out) {
  std::size_t i = 0;
  while (i < size) {
    const auto byte = static_cast<unsigned char>(data[i]);
    switch (stage_) {
      case Stage::kS:
        ++i;
        if (byte == 'S') stage_ = Stage::kO;
        break;
      // A mismatch leaves the byte unconsumed: it may be the "S" of the real package.
      case Stage::kO:
      case Stage::kF: {
        const bool o = stage_ == Stage::kO;
        if (byte == (o ? 'O' : 'F')) {
          ++i;
          stage_ = o ? Stage::kF : Stage::kType;
        } else {
          stage_ = Stage::kS;
        }
        break;
      }
      case Stage::kType:
        ++i;
        // Any other type byte is consumed, and the search restarts at the next "S".
        if (byte == 0 || byte == 1) {
          length_bytes_left_ = byte == 0 ? 2 : 4;
          length_ = 0;
          stage_ = Stage::kLength;
        } else {
          stage_ = Stage::kS;
        }
        break;
      case Stage::kLength:
        ++i;
        // The length is accumulated big-endian. The maximum is checked only once every length byte
        // is in. An empty payload is emitted at once, since no payload byte will follow.
        length_ = (length_ << 8) | byte;
        if (--length_bytes_left_ > 0) break;
        if (length_ > max_payload_) return false;
        payload_.clear();
        stage_ = Stage::kPayload;
        if (length_ == 0) {
          out.emplace_back();
          stage_ = Stage::kS;
        }
        break;
      case Stage::kPayload: {
        const std::size_t take = std::min<std::size_t>(size - i, length_ - payload_.size());
        payload_.append(data + i, take);
        i += take;
        if (payload_.size() == length_) {
          out.push_back(std::move(payload_));
          // A moved-from string has no guaranteed contents, so reassigning it gives the next
          // package an empty buffer.
          payload_ = std::string();
          stage_ = Stage::kS;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace mavo_sim
