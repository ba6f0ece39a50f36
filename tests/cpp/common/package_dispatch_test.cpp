/*
 * Tests the package framing from both sides. encode writes the header, a length-type byte, a
 * big-endian length (two bytes for type 0, four for type 1) and the payload. PackageDispatch is a
 * streaming decoder that resynchronises past junk and hands each complete payload to a callback
 * exactly once. It also returns the status of its last step and refuses lengths over a settable
 * bound. The feed helper drives one decoder with the input split into chunks, so every case can be
 * checked whole or cut at any position.
 */
#include "common/package_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mavo_interface {
namespace {

using Bytes = std::vector<uint8_t>;

// Each int is cast to uint8_t, so a value outside 0..255 wraps instead of being rejected.
Bytes bytes(std::initializer_list<int> list) {
  Bytes out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}
// Takes `a` by value, so chained sums build new vectors and leave every operand unchanged.
Bytes operator+(Bytes a, const std::string& s) {
  a.insert(a.end(), s.begin(), s.end());
  return a;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One callback invocation: the payload copied out as a string, plus its length type; operator==
// lets EXPECT_EQ compare whole result vectors.
struct Delivered {
  std::string payload;
  char type;
  bool operator==(const Delivered& o) const { return payload == o.payload && type == o.type; }
};
std::ostream& operator<<(std::ostream& os, const Delivered& d) {
  // The type is printed as a number because the types 0 and 1 are unprintable characters.
  return os << "{" << d.payload << ", " << int(d.type) << "}";
}

// Feeds `input` in the given chunk sizes (the last chunk takes the rest) and collects payloads.
std::vector<Delivered> feed(const Bytes& input, const std::vector<std::size_t>& chunks = {}) {
  std::vector<Delivered> out;
  PackageDispatch dispatch([&](const uint8_t* p, std::size_t n, char type) {
    // The bytes are copied inside the callback, so the test never reads `p` after the callback has
    // returned.
    out.push_back({std::string(reinterpret_cast<const char*>(p), n), type});
    return 0;
  });
  std::size_t at = 0;
  for (std::size_t chunk : chunks) {
    // Clamps each chunk to what is left: for an 11-byte input and chunks {20}, the chunk becomes
    // 11, and any later chunk becomes a zero-length call.
    chunk = std::min(chunk, input.size() - at);
    dispatch.dispatch(input.data() + at, chunk);
    at += chunk;
  }
  // Whatever the chunks left uncovered goes in one last call; with no chunks the whole input goes
  // at once, and with cut equal to the size this call is skipped.
  if (at < input.size()) dispatch.dispatch(input.data() + at, input.size() - at);
  return out;
}

TEST(Encode, WritesHeaderLengthAndPayload) {
  Bytes out;
  encode(1, "abc", out);
  // Type 1 carries four length bytes, type 0 only two.
  EXPECT_EQ(out, bytes({0x53, 0x4F, 0x46, 0x01, 0, 0, 0, 3}) + "abc");
  out.clear();
  encode(0, "abc", out);
  EXPECT_EQ(out, bytes({0x53, 0x4F, 0x46, 0x00, 0, 3}) + "abc");
  out.clear();
  // 0x10203 bytes are announced big-endian as 00 01 02 03, so the output is 8 header bytes plus
  // 66051 payload bytes.
  encode(1, std::string(0x10203, 'x'), out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 8), bytes({'S', 'O', 'F', 1, 0x00, 0x01, 0x02, 0x03}));
  EXPECT_EQ(out.size(), 8u + 0x10203);
}

TEST(Encode, RefusesAPayloadItsLengthTypeCannotCarry) {
  Bytes out;
  // 0xFFFF is the largest length a type-0 header holds; one byte more must throw and leave `out`
  // empty, with nothing half-written.
  encode(0, std::string(0xFFFF, 'x'), out);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), bytes({'S', 'O', 'F', 0, 0xFF, 0xFF}));
  out.clear();
  EXPECT_THROW(encode(0, std::string(0x10000, 'x'), out), std::length_error);
  EXPECT_TRUE(out.empty());
}

TEST(PackageDispatch, DecodesTheStreamCases) {
  const Bytes t1 = bytes({'S', 'O', 'F', 1, 0, 0, 0, 3}) + "abc";
  const Bytes t0 = bytes({'S', 'O', 'F', 0, 0, 3}) + "xyz";
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Delivered> expected;
  };
  const std::vector<Case> cases = {
      {"stray byte first", bytes({0x01}) + t1, {{"abc", 1}}},
      {"double S", bytes({'S'}) + t1, {{"abc", 1}}},
      {"S O S restarts", bytes({'S', 'O'}) + t0, {{"xyz", 0}}},
      {"two packages at once", t1 + t0, {{"abc", 1}, {"xyz", 0}}},
      // Type 2 is unknown: the byte after it is looked at again as a possible "S".
      {"unknown length type", bytes({'S', 'O', 'F', 2}) + t0, {{"xyz", 0}}},
      {"empty payload", bytes({'S', 'O', 'F', 1, 0, 0, 0, 0}) + t0, {{"", 1}, {"xyz", 0}}},
      {"garbage between", t0 + "garbage" + t1, {{"xyz", 0}, {"abc", 1}}},
  };
  // With no chunk list, each input is fed in a single call.
  for (const auto& c : cases) EXPECT_EQ(feed(c.input), c.expected) << c.name;
}

TEST(PackageDispatch, SplitAtEveryPositionDeliversOnceWhenComplete) {
  for (const Bytes& package : {bytes({'S', 'O', 'F', 1, 0, 0, 0, 3}) + "abc", bytes({'S', 'O', 'F', 0, 0, 3}) + "abc"}) {
    // Cut 0 makes the first call empty; the expected type is the length-type byte at index 3 of
    // the package.
    for (std::size_t cut = 0; cut <= package.size(); ++cut) {
      EXPECT_EQ(feed(package, {cut}), (std::vector<Delivered>{{"abc", char(package[3])}})) << "cut at " << cut;
    }
    // One byte per call: the payload arrives exactly once, with the last byte.
    std::vector<Delivered> out;
    // Built without a default callback; each call below passes its own.
    PackageDispatch dispatch;
    for (std::size_t i = 0; i < package.size(); ++i) {
      dispatch.dispatch(&package[i], 1, [&](const uint8_t* p, std::size_t n, char type) {
        out.push_back({std::string(reinterpret_cast<const char*>(p), n), type});
        return 0;
      });
      // Delivery may happen only on the call that brings the final byte.
      EXPECT_EQ(out.size(), i + 1 == package.size() ? 1u : 0u);
    }
  }
}

TEST(PackageDispatch, ReturnsTheStatusOfTheLastStep) {
  // The default callback's 7 marks delivery, while -1 is returned for calls that delivered
  // nothing.
  PackageDispatch dispatch([](const uint8_t*, std::size_t, char) { return 7; });
  const Bytes junk = bytes({'x'});
  EXPECT_EQ(dispatch.dispatch(junk.data(), junk.size()), -1);
  const Bytes broken_o = bytes({'S', 'x'});
  EXPECT_EQ(dispatch.dispatch(broken_o.data(), broken_o.size()), -1);  // 'x' is then dropped at stage 0
  const Bytes package = bytes({'S', 'O', 'F', 0, 0, 1}) + "a";
  EXPECT_EQ(dispatch.dispatch(package.data(), package.size()), 7);
  // An explicit callback takes precedence over the default one.
  EXPECT_EQ(dispatch.dispatch(package.data(), package.size(), [](const uint8_t*, std::size_t, char) { return 3; }), 3);
}

TEST(PackageDispatch, HostileLengthDoesNotReserveAheadOfTheBytes) {
  PackageDispatch dispatch;
  // About 4 GiB is announced but only 16 payload bytes follow; pending() must report those 16
  // bytes, not the announced length.
  const Bytes header = bytes({'S', 'O', 'F', 1, 0xFF, 0xFF, 0xFF, 0xF0}) + "only a few bytes";
  dispatch.dispatch(header.data(), header.size());
  EXPECT_EQ(dispatch.pending(), 16u);
  // reset drops the partial package, and with it the held bytes.
  dispatch.reset();
  EXPECT_EQ(dispatch.pending(), 0u);
  // After a reset the decoder looks for a fresh package.
  EXPECT_EQ(feed(bytes({'S', 'O', 'F', 0, 0, 2}) + "ok"), (std::vector<Delivered>{{"ok", 0}}));
}

// A length over the bound is refused as soon as its last byte arrives, whatever follows it and
// however the header is split; a length at the bound is an ordinary package.
TEST(PackageDispatch, LengthOverTheBoundStopsAtTheHeader) {
  const struct {
    const char* what;
    Bytes input;
    int status;
    std::size_t delivered;
  } rows[] = {
      {"four-byte length one over", bytes({'S', 'O', 'F', 1, 0, 0, 0, 9}) + "123456789", kPayloadTooLarge, 0},
      {"two-byte length one over", bytes({'S', 'O', 'F', 0, 0, 9}) + "123456789", kPayloadTooLarge, 0},
      {"4 GiB announced, nothing sent", bytes({'S', 'O', 'F', 1, 0xFF, 0xFF, 0xFF, 0xFF}), kPayloadTooLarge, 0},
      {"at the bound", bytes({'S', 'O', 'F', 1, 0, 0, 0, 8}) + "12345678", 0, 1},
      {"a good package, then one over", bytes({'S', 'O', 'F', 0, 0, 1}) + "a" + bytes({'S', 'O', 'F', 0, 0, 9}),
       kPayloadTooLarge, 1},
  };
  for (const auto& row : rows) {
    // Every cut from 0 to the full size, so the header itself is split at every byte.
    for (std::size_t cut = 0; cut <= row.input.size(); ++cut) {
      SCOPED_TRACE(std::string(row.what) + ", cut at " + std::to_string(cut));
      std::size_t delivered = 0;
      PackageDispatch dispatch([&](const uint8_t*, std::size_t, char) {
        ++delivered;
        return 0;
      });
      // With a bound of 8, a length of 8 passes and 9 is refused.
      dispatch.setMaxPayload(8);
      int status = dispatch.dispatch(row.input.data(), cut);
      // Once the first part has already refused the package, the rest is not fed, so a refusal
      // must come from the header alone.
      if (status != kPayloadTooLarge) status = dispatch.dispatch(row.input.data() + cut, row.input.size() - cut);
      EXPECT_EQ(status, row.status);
      EXPECT_EQ(delivered, row.delivered);
      EXPECT_EQ(dispatch.pending(), 0u);  // nothing of the refused package is held
    }
  }
  // After the refusal the decoder starts over: a fresh package goes through.
  PackageDispatch dispatch;
  dispatch.setMaxPayload(2);
  const Bytes over = bytes({'S', 'O', 'F', 0, 0, 3}) + "abc";
  EXPECT_EQ(dispatch.dispatch(over.data(), over.size()), kPayloadTooLarge);
  int calls = 0;
  const Bytes ok = bytes({'S', 'O', 'F', 0, 0, 2}) + "ok";
  // The callback returns ++calls + n = 1 + 2 = 3, which proves the fresh package was delivered
  // once, with its 2 bytes.
  EXPECT_EQ(dispatch.dispatch(ok.data(), ok.size(), [&](const uint8_t*, std::size_t n, char) { return ++calls + int(n); }), 3);
}

}  // namespace
}  // namespace mavo_interface
