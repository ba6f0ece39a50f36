// The package decoder against arbitrary bytes: the first byte picks how the rest is cut into
// calls. Fed whole or in pieces, the stream must give the same payloads in the same order, and
// the decoder never holds more than what has arrived.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/package_dispatch.h"

using mavo_interface::PackageDispatch;

namespace {
struct Payload {
  std::string bytes;
  char type;
  bool operator==(const Payload& o) const { return bytes == o.bytes && type == o.type; }
};

std::vector<Payload> decode(const uint8_t* data, size_t size, size_t piece) {
  std::vector<Payload> out;
  PackageDispatch dispatch([&](const uint8_t* p, size_t n, char type) {
    out.push_back({std::string(reinterpret_cast<const char*>(p), n), type});
    return 0;
  });
  size_t fed = 0;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    dispatch.dispatch(data + at, n);
    fed += n;
    if (dispatch.pending() > fed) std::abort();
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 17;
  ++data;
  --size;
  const auto whole = decode(data, size, size == 0 ? 1 : size);
  const auto pieces = decode(data, size, piece);
  if (!(whole == pieces)) std::abort();
  // What was encoded comes back unchanged.
  for (const auto& p : whole) {
    std::vector<uint8_t> framed;
    mavo_interface::encode(p.type, p.bytes, framed);
    const auto again = decode(framed.data(), framed.size(), piece);
    if (again.size() != 1 || !(again[0] == p)) std::abort();
  }
  return 0;
}
