// The scans that run before any reader builds a received document: the depth counted as the
// parsers count it (brackets inside strings do not open anything), and CBOR walked as the
// library's reader walks it, so that nothing the reader would recurse into escapes the scan.
#include "common/document_bounds.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace mavo_interface {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kLarge = std::size_t{1} << 30;

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Returns the error text, or "" when the text passes.
std::string refusalOfText(const std::string& text, std::size_t budget = kLarge) {
  try {
    checkJsonText(text.data(), text.size(), budget);
    return "";
  } catch (const nlohmann::json::parse_error& e) {
    return e.what();
  }
}

TEST(JsonTextScan, CountsDepthAsTheParserDoes) {
  const struct {
    std::string text;
    bool refused;
  } rows[] = {
      {nested(512), false},
      {nested(513), true},
      {std::string(513, '['), true},  // never closed
      {std::string(300, '{') + std::string(213, '['), true},
      {"[" + std::string(1000, '"') + "]", false},                 // strings, not levels
      {"[\"" + std::string(1000, '[') + "\"]", false},             // brackets quoted
      {"[\"\\\"" + std::string(1000, '[') + "\"]", false},         // after an escaped quote
      {nested(256) + nested(256) + nested(512), false},            // levels closed again
      {std::string(600, ']') + nested(512), false},                // stray closers are the parser's
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    const std::string refusal = refusalOfText(row.text);
    EXPECT_EQ(!refusal.empty(), row.refused) << refusal;
    if (row.refused) EXPECT_NE(refusal.find("nested deeper than 512 levels"), std::string::npos);
  }
}

TEST(JsonTextScan, BudgetsWhatTheValuesCost) {
  std::string zeros = "[0";
  while (zeros.size() < 100000) zeros += ",0";
  zeros += "]";
  std::string empties = "[";
  while (empties.size() < 100000) empties += "[],";
  empties += "[]]";
  // At twelve times 100 kB, plain numbers pass and empty arrays (48 bytes a value) do not.
  EXPECT_EQ(refusalOfText(zeros, memoryBudgetFor(100000)), "");
  const std::string refusal = refusalOfText(empties, memoryBudgetFor(100000));
  EXPECT_NE(refusal.find("exceeds the memory budget of 1200000 bytes"), std::string::npos) << refusal;
  // A long string costs its length.
  EXPECT_NE(refusalOfText("\"" + std::string(2000, 'x') + "\"", 1000), "");
}

std::string refusalOfCbor(const Bytes& bytes, bool& well_formed) {
  try {
    well_formed = checkCbor(bytes.data(), bytes.size(), kLarge);
    return "";
  } catch (const nlohmann::json::parse_error& e) {
    return e.what();
  }
}

Bytes repeated(std::size_t n, std::uint8_t byte, Bytes tail = {}) {
  Bytes out(n, byte);
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

TEST(CborScan, WalksItemsAsTheReaderDoes) {
  const struct {
    const char* what;
    Bytes bytes;
    const char* refused;  // nullptr: passes
    bool well_formed;
  } rows[] = {
      {"512 arrays of one", repeated(512, 0x81, {0x01}), nullptr, true},
      {"513 arrays of one", repeated(513, 0x81, {0x01}), "nested deeper than 512 levels", false},
      {"deep, never ended", repeated(100000, 0x81), "nested deeper than 512 levels", false},
      {"deep indefinite arrays", repeated(600, 0x9f), "nested deeper than 512 levels", false},
      {"deep maps", [] {
         Bytes b;
         for (int i = 0; i < 600; ++i) b.insert(b.end(), {0xa1, 0x61, 'k'});
         return b;
       }(), "nested deeper than 512 levels", false},
      {"siblings do not nest", [] {
         Bytes b = {0x99, 0x03, 0xe8};  // an array of 1000
         for (int i = 0; i < 1000; ++i) b.push_back(0x80);
         return b;
       }(), nullptr, true},
      {"indefinite closed", {0x9f, 0x01, 0x9f, 0xff, 0xff}, nullptr, true},
      {"-2^63", {0x3b, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, nullptr, true},
      {"-2^63-1", {0x82, 0x05, 0x3b, 0x80, 0, 0, 0, 0, 0, 0, 0}, "CBOR integer below -2^63", false},
      {"-2^64", {0x3b, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, "CBOR integer below -2^63", false},
      {"strings skipped", {0x82, 0x63, 0x81, 0x81, 0x81, 0x42, 0x9f, 0x9f}, nullptr, true},
      {"trailing bytes", {0x01, 0x01}, nullptr, false},
      {"truncated", {0x82, 0x01}, nullptr, false},
      {"string past the end", {0x5b, 0xff, 0, 0, 0, 0, 0, 0, 0}, nullptr, false},
      {"a tag", {0xc1, 0x01}, nullptr, false},
      {"JSON text", {'[', '1', ',', '[', ']', ']'}, nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    bool well_formed = false;
    const std::string refusal = refusalOfCbor(row.bytes, well_formed);
    if (row.refused) {
      EXPECT_NE(refusal.find(row.refused), std::string::npos) << refusal;
    } else {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(well_formed, row.well_formed);
      // Where the scan says well formed, the library's strict reader agrees.
      const auto read = nlohmann::json::from_cbor(row.bytes, true, false, nlohmann::json::cbor_tag_handler_t::error);
      EXPECT_EQ(!read.is_discarded(), row.well_formed);
    }
  }
}

TEST(CborScan, BudgetsWhatTheValuesCost) {
  Bytes empties = {0x9a, 0x00, 0x01, 0x86, 0xa0};  // an array of 100000
  empties.insert(empties.end(), 100000, 0x80);
  EXPECT_THROW(checkCbor(empties.data(), empties.size(), memoryBudgetFor(100000 / 4)), nlohmann::json::parse_error);
  // Each empty array costs 48 bytes, forty-eight times its one byte.
  EXPECT_TRUE(checkCbor(empties.data(), empties.size(), 48 * 100001));
}

}  // namespace
}  // namespace mavo_interface
