/*
 * Turns an 8-bit grey pixel buffer into PNG bytes with libpng, and reads a PNG's width and height
 * back from its header chunk once the signature and the chunk's CRC check out. libpng's output
 * reaches a string through a write callback. Its errors reach the encoder through a callback that
 * stores the message and jumps back to a setjmp point, which frees libpng's structures and throws.
 * The checksums are thin wrappers over zlib, and base64 uses the standard alphabet with '='
 * padding.
 */
#include "png.h"

// libpng by its versioned folder: this folder's own png.h would be found first as <png.h>.
#include <libpng16/png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <stdexcept>
#include <utility>

namespace mavo_sim {

namespace {

constexpr char kSignature[] = "\x89PNG\r\n\x1a\n";
// The comparison uses this explicit length, because the literal's trailing zero is not part of the
// signature.
constexpr std::size_t kSignatureSize = 8;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reads four bytes at `at` as a big-endian number; the caller must make sure they exist. For
// example, the bytes 00 00 00 0D give 13.
std::uint32_t getBig32(const std::string& in, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(in[at + i]);
  return v;
}

const std::uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// libpng reports a failure by calling this and never returning; the text waits in the encoder's
// error slot for the exception thrown after the jump.
void onPngError(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message;
  // Does not return: control goes back to the setjmp in encodeGreyPng with a non-zero value.
  png_longjmp(png, 1);
}

// Warnings are dropped and do not stop encoding.
void onPngWarning(png_structp, png_const_charp) {}

// libpng hands over its output in pieces; each piece is appended to the string registered as the
// I/O pointer.
void appendPng(png_structp png, png_bytep data, png_size_t size) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}

// Gives the 6-bit value of a character of the alphabet, or -1 so that the decoder can reject any
// other character.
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
  // The _z variants take a size_t length, so a large buffer needs no splitting; passing an earlier
  // result as `crc` continues the checksum over the next piece.
  return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler) {
  return static_cast<std::uint32_t>(::adler32_z(adler, data, size));
}

std::string encodeGreyPng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
  // The product is taken in size_t so that it cannot wrap at 32 bits; a 3 x 2 image needs exactly
  // 6 pixels.
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height) {
    throw std::invalid_argument("encodeGreyPng: the pixel count does not match the size");
  }
  std::string error;
  std::string png_bytes;
  // The local `error` string is the error pointer that onPngError fills.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  // Nothing with a destructor is made between here and the last libpng call, so the jump back
  // skips no cleanup.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("encodeGreyPng: " + error);
  }
  png_set_write_fn(png, &png_bytes, appendPng, nullptr);
  // Bit depth 8 with a single grey channel, so each row is exactly `width` bytes.
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (std::uint32_t row = 0; row < height; ++row) {
    png_write_row(png, pixels.data() + std::size_t{row} * width);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return png_bytes;
}

bool pngSize(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  // signature, IHDR length and type, 13 bytes of header, CRC
  if (png.size() < kSignatureSize + 8 + 13 + 4) return false;
  if (png.compare(0, kSignatureSize, kSignature, kSignatureSize) != 0) return false;
  // The first chunk must be IHDR, with a data length of 13.
  if (getBig32(png, kSignatureSize) != 13 || png.compare(kSignatureSize + 4, 4, "IHDR") != 0) return false;
  const std::size_t type_at = kSignatureSize + 4;
  // The CRC covers the chunk type and its data (17 bytes from offset 12) and is stored right after
  // them, at offset 29.
  if (crc32(bytesOf(png) + type_at, 4 + 13) != getBig32(png, type_at + 4 + 13)) return false;
  // Width sits at offset 16 and height at offset 20, both big-endian.
  width = getBig32(png, type_at + 4);
  height = getBig32(png, type_at + 8);
  return width > 0 && height > 0;
}

std::string base64Encode(const std::string& bytes) {
  std::string out;
  // Four characters for every three bytes, rounded up: 4 bytes give 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = (group << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // A group of n bytes yields n + 1 characters and is padded to four. The one byte 0x4D makes
      // the group 0x4D0000, which gives "TQ==".
      out.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

bool base64Decode(const std::string& text, std::string& bytes) {
  // A length that is not a multiple of four is rejected before anything is decoded.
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
        // A character after a '=' makes the text invalid, so "AB=C" fails.
        if (pad > 0) return false;
        v = base64Value(c);
        if (v < 0) return false;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Each '=' removes one output byte: "TQ==" has pad 2 and yields the single byte 0x4D.
    for (std::size_t k = 0; k < 3 - pad; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
  }
  // `bytes` is assigned only on success and stays untouched when decoding returns false.
  bytes = std::move(out);
  return true;
}

}  // namespace mavo_sim
