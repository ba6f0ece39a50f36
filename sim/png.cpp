#include "png.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace mavo_sim {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kStoredBlockMax = 65535;  // LEN of a stored deflate block is 16 bits
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void putBig32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t getBig32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
  return v;
}

const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// A chunk's CRC covers its type and data, not its length.
void putChunk(std::string& out, const char* type, const std::string& data) {
  putBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  putBig32(out, crc32(bytesOf(body), body.size()));
}

// zlib stream (no compression) of `raw`: header, stored blocks, Adler-32 of the raw bytes.
std::string storedZlib(const std::string& raw) {
  std::string out = "\x78\x01";  // deflate, 32K window, no dictionary; 0x7801 is a multiple of 31
  std::size_t pos = 0;
  do {
    const std::size_t n = std::min(kStoredBlockMax, raw.size() - pos);
    const bool last = pos + n == raw.size();
    out.push_back(last ? '\x01' : '\x00');  // BFINAL, BTYPE 00: stored
    out.push_back(static_cast<char>(n & 0xFF));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(~n & 0xFF));
    out.push_back(static_cast<char>((~n >> 8) & 0xFF));
    out.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  putBig32(out, adler32(bytesOf(raw), raw.size()));
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  constexpr std::uint32_t kMod = 65521;
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  for (std::size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % kMod;
    b = (b + a) % kMod;
  }
  return (b << 16) | a;
}

std::string encodeGreyPng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height) {
    throw std::invalid_argument("encodeGreyPng: the pixel count does not match the size");
  }
  std::string header;
  putBig32(header, width);
  putBig32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8 bits, grey, deflate, filter 0, no interlace

  std::string raw;
  raw.reserve(std::size_t{height} * (width + 1));
  for (std::uint32_t row = 0; row < height; ++row) {
    raw.push_back('\0');  // filter type None
    raw.append(reinterpret_cast<const char*>(pixels.data()) + std::size_t{row} * width, width);
  }

  std::string png(kSignature, kSignatureSize);
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", storedZlib(raw));
  putChunk(png, "IEND", "");
  return png;
}

bool pngSize(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  // signature, IHDR length and type, 13 bytes of header, CRC
  if (png.size() < kSignatureSize + 8 + 13 + 4) return false;
  if (png.compare(0, kSignatureSize, kSignature, kSignatureSize) != 0) return false;
  if (getBig32(png, kSignatureSize) != 13 || png.compare(kSignatureSize + 4, 4, "IHDR") != 0) return false;
  const std::size_t type_at = kSignatureSize + 4;
  if (crc32(bytesOf(png) + type_at, 4 + 13) != getBig32(png, type_at + 4 + 13)) return false;
  width = getBig32(png, type_at + 4);
  height = getBig32(png, type_at + 8);
  return width > 0 && height > 0;
}

std::string base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

bool base64Decode(const std::string& text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t pad = 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      int v = 0;
      if (c == '=') {
        // Padding only at the end of the last group, at most two characters.
        if (!last || k < 2) return false;
        ++pad;
      } else {
        if (pad > 0) return false;
        v = base64Value(c);
        if (v < 0) return false;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    for (std::size_t k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
  }
  bytes = std::move(out);
  return true;
}

}  // namespace mavo_sim
