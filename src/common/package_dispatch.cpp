#include "common/package_dispatch.h"

#include <algorithm>
#include <stdexcept>

namespace mavo_interface {

namespace {
constexpr uint8_t kS = 0x53, kO = 0x4F, kF = 0x46;
// Reserve no more than this before the bytes arrive: a hostile header announcing 4 GiB must
// not allocate 4 GiB.
constexpr std::size_t kReserveLimit = 64 * 1024;
}  // namespace

std::size_t encodeHeader(char type, std::size_t length, std::array<uint8_t, kMaxHeaderSize>& out) {
  const std::size_t width = type == 0 ? 2 : 4;
  // A length that does not fit its field would leave a truncated header and desynchronise the
  // peer's decoder for the rest of the connection: refuse it before a byte is written.
  const std::uint64_t limit = type == 0 ? 0xFFFFull : 0xFFFFFFFFull;
  if (static_cast<std::uint64_t>(length) > limit)
    throw std::length_error("package payload of " + std::to_string(length) +
                            " bytes does not fit length type " + std::to_string(int(type)));
  out[0] = kS;
  out[1] = kO;
  out[2] = kF;
  out[3] = static_cast<uint8_t>(type);
  for (std::size_t i = 0; i < width; ++i) out[4 + i] = static_cast<uint8_t>((length >> (8 * (width - 1 - i))) & 0xFF);
  return 4 + width;
}

void encode(char type, const uint8_t* payload, std::size_t length, std::vector<uint8_t>& out) {
  std::array<uint8_t, kMaxHeaderSize> header;
  const std::size_t size = encodeHeader(type, length, header);
  out.reserve(out.size() + size + length);
  out.insert(out.end(), header.begin(), header.begin() + size);
  out.insert(out.end(), payload, payload + length);
}

PackageDispatch::PackageDispatch(PayloadCallback default_callback)
    : default_callback_(std::move(default_callback)) {}

void PackageDispatch::reset() {
  stage_ = 0;
  type_ = 0;
  length_ = 0;
  length_bytes_ = 0;
  buffer_.clear();
  buffer_.shrink_to_fit();
}

int PackageDispatch::dispatch(const uint8_t* data, std::size_t size, const PayloadCallback& callback) {
  int status = 0;
  std::size_t i = 0;
  // Stage 6 with nothing missing completes without needing a further byte (an empty payload,
  // or a length that arrived as the last bytes of this call).
  while (i < size || (stage_ == 6 && buffer_.size() == length_)) {
    status = 0;
    switch (stage_) {
      case 0:
        if (data[i++] == kS) stage_ = 1; else status = -1;
        break;
      case 1:
        if (data[i] == kO) { ++i; stage_ = 2; } else { stage_ = 0; status = -2; }
        break;
      case 2:
        if (data[i] == kF) { ++i; stage_ = 3; } else { stage_ = 0; status = -3; }
        break;
      case 3:
        type_ = static_cast<char>(data[i++]);
        length_ = 0;
        length_bytes_ = 0;
        stage_ = 4;
        break;
      case 4:
      case 5: {
        if (type_ != 0 && type_ != 1) {  // unknown length type: look for "S" from this byte on
          stage_ = 0;
          break;
        }
        // Stage 4 takes the high half of the length, stage 5 the low half; bytes are taken one
        // at a time so that a half split across calls is simply resumed.
        const int width = type_ == 0 ? 2 : 4;
        length_ = (length_ << 8) | data[i++];
        ++length_bytes_;
        if (length_bytes_ == width / 2) stage_ = 5;
        if (length_bytes_ == width) {
          if (length_ > max_payload_) {
            reset();
            return kPayloadTooLarge;
          }
          buffer_.clear();
          buffer_.reserve(std::min<std::size_t>(length_, kReserveLimit));
          stage_ = 6;
        }
        break;
      }
      case 6: {
        const std::size_t missing = length_ - buffer_.size();
        const std::size_t take = std::min(missing, size - i);
        buffer_.insert(buffer_.end(), data + i, data + i + take);
        i += take;
        if (take < missing) return status;
        const PayloadCallback& cb = callback ? callback : default_callback_;
        // Detach the payload first: the callback may reset this decoder.
        std::vector<uint8_t> payload;
        payload.swap(buffer_);
        const char type = type_;
        stage_ = 0;
        type_ = 0;
        length_ = 0;
        length_bytes_ = 0;
        if (cb) status = cb(payload.data(), payload.size(), type);
        break;
      }
    }
  }
  return status;
}

}  // namespace mavo_interface
