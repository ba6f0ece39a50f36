#pragma once
// The image coding of the stand-in controller's map pictures: 8-bit grey PNG images (libpng, with
// its default compression and row filters) and the base64 text that PNG maps travel as.

#include <cstdint>
#include <string>
#include <vector>

namespace mavo_sim {

// A PNG image of `width` x `height` grey pixels, `pixels` row by row from the top. Throws
// std::invalid_argument when the sizes are 0 or do not match the pixel count.
std::string encodeGreyPng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels);

// The width and height from a PNG's header chunk. False when `png` does not start with the PNG
// signature and a well-formed header chunk (its CRC included).
bool pngSize(const std::string& png, std::uint32_t& width, std::uint32_t& height);

// zlib's checksums, with zlib's starting values as the defaults.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);
std::uint32_t adler32(const std::uint8_t* data, std::size_t size, std::uint32_t adler = 1);

// Standard base64 with padding. decode returns false on any character outside the alphabet,
// misplaced padding or a length that is not a multiple of four.
std::string base64Encode(const std::string& bytes);
bool base64Decode(const std::string& text, std::string& bytes);

}  // namespace mavo_sim
