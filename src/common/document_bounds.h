#pragma once
// What a received document may cost before any code that recurses over it, or allocates per
// value, sees it. The JSON library parses text without recursion, but copying a value, dumping
// it, reading CBOR and converting to Python objects recurse once per level: a few hundred
// kilobytes of brackets from a hostile peer would overflow any thread's stack. And a document of
// tiny values ("[]," repeated) costs the library tens of bytes per byte of text. So every reader
// of the SDK runs one of these scans first: a single pass, no allocation, no recursion.
//
// Both raise nlohmann::json::parse_error, so each channel reports a refused document exactly as
// it reports one that is not JSON at all.

#include <cstddef>
#include <cstdint>

namespace mavo_interface {

// Deeper than any record or topic value the controller sends (those stay under ten), shallow
// enough for every recursive walk of the JSON library and of the Python conversions on a
// thread's stack.
constexpr std::size_t kMaxNestingDepth = 512;

// A document may cost this many times the channel's size bound in memory, counted as the JSON
// library stores values (about 16 bytes a number, 48 an array or object, strings by length).
// Plain numbers at the size bound ("0," repeated) cost 8 bytes a byte of text and pass.
constexpr std::size_t kMemoryPerBoundByte = 12;

inline std::size_t memoryBudgetFor(std::size_t size_bound) {
  constexpr std::size_t kMax = ~std::size_t{0};
  return size_bound > kMax / kMemoryPerBoundByte ? kMax : size_bound * kMemoryPerBoundByte;
}

// JSON text. Refuses nesting deeper than kMaxNestingDepth and a document whose values would cost
// more than `memory_budget` bytes. Text that is not JSON passes (the parser says what is wrong).
void checkJsonText(const char* data, std::size_t length, std::size_t memory_budget);

// One CBOR item, as the real-time channel reads it. Refuses what checkJsonText refuses, and
// negative integers below -2^63, which the JSON library would turn into other values. Returns
// false when the bytes are not one well-formed CBOR item (the caller then reads them as text);
// the scan raises only for what it met before it could tell.
bool checkCbor(const std::uint8_t* data, std::size_t length, std::size_t memory_budget);

}  // namespace mavo_interface
