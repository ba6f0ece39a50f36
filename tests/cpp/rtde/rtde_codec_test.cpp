// The message codec: what each pop makes of each kind of element, where the position stands
// after a failure, and the exact bytes of a message.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/package_dispatch.h"
#include "rtde/rtde_codec.h"

namespace mavo_interface {
namespace {

using Json = nlohmann::json;

// Binds the message to the parser through impl() and returns the same parser, so a row can feed
// and pop in one expression.
InputParser& feed(InputParser& parser, const Json& message) {
  parser.impl().setJsonData(message);
  return parser;
}

// Renders bytes as uppercase two-digit hex separated by single spaces. digits holds "XX " plus the
// terminating NUL, which is why its size is 4. The final pop_back drops the trailing space, so
// {0x83, 0x03} gives "83 03" and an empty vector gives "".
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (const uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", b);
    out += digits;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

TEST(RtdeCodec, EncodesTheDocumentedBytesAndFrame) {
  Json message = Json::array({3});
  OutputBuilder builder;
  // The builder writes into this message, and the pushes below append after the leading 3.
  builder.impl().setJsonData(message);
  builder.push(1.5).push(std::vector<int>{1, 2});
  const std::vector<uint8_t> cbor = encodeMessage(message);
  EXPECT_EQ(hex(cbor), "83 03 FA 3F C0 00 00 82 01 02");
  std::vector<uint8_t> framed;
  // The frame is the same ten CBOR bytes behind six header bytes, and decoding the CBOR alone
  // gives back exactly the pushed values.
  encode(0, cbor.data(), cbor.size(), framed);
  EXPECT_EQ(hex(framed), "53 4F 46 00 00 0A 83 03 FA 3F C0 00 00 82 01 02");
  EXPECT_EQ(decodeMessage(cbor.data(), cbor.size()), Json::parse("[3, 1.5, [1, 2]]"));
}

TEST(RtdeCodec, EveryPushStoresItsJsonValue) {
  Json message = Json::array({9});
  OutputBuilder builder;
  builder.impl().setJsonData(message);
  const short s = 7;
  RtdeRecipe recipe{true, 4, 12.5, 0, {"a", "b"}};
  builder.push(1)
      .push(2.25)
      .push(std::vector<double>{0.5})
      .push(std::make_tuple(4, true))
      .push(s)
      .push(std::vector<int>{-1})
      .push(std::vector<short>{3, 4})
      .push(std::string("txt"))
      .push('A')
      .push(static_cast<char>(-56))
      .push(recipe);
  // Chars are stored as numbers ('A' as 65, the cast -56 as -56) and a tuple becomes a JSON array.
  // The recipe's object keys appear in alphabetical order because nlohmann::json keeps object keys
  // sorted.
  EXPECT_EQ(message.dump(),
            "[9,1,2.25,[0.5],[4,true],7,[-1],[3,4],\"txt\",65,-56,"
            "{\"chanel\":4,\"frequency\":12.5,\"segments\":[\"a\",\"b\"],\"to_server\":true,\"trigger\":0}]");
  // A builder with no JSON bound to it accepts a push and does nothing with it.
  OutputBuilder unbound;
  unbound.push(1);  // ignored, not a crash
}

TEST(RtdeCodec, DecodesJsonTextWhenNotCborAndRejectsTagsAndGarbage) {
  const std::string text = "[4, 1.5]";
  // Bytes that do not decode as CBOR are parsed as JSON text instead.
  EXPECT_EQ(decodeMessage(reinterpret_cast<const uint8_t*>(text.data()), text.size()), Json::parse(text));
  const std::vector<uint8_t> tagged = {0xC1, 0x82, 0x01, 0x02};  // tag 1 around [1, 2]
  // A CBOR tag and bytes left over after a complete value are both refused with the same
  // parse_error rather than dropped.
  EXPECT_THROW(decodeMessage(tagged.data(), tagged.size()), Json::parse_error);
  const std::vector<uint8_t> trailing = {0x81, 0x01, 0x01};  // [1] and a stray byte
  EXPECT_THROW(decodeMessage(trailing.data(), trailing.size()), Json::parse_error);
}

// One row: a message, the pops made in order, and what each gives (as compact JSON, "NaN" for
// NaN) or the exception it raises.
struct PopCase {
  const char* name;
  const char* message;
  std::vector<std::function<Json(InputParser&)>> pops;
  std::vector<const char*> expected;  // "type_error" / "out_of_range" for a raise
};

// nlohmann::json dumps NaN as null, which could not be told apart from a real null, so NaN becomes
// the string "NaN" before comparison.
Json nanSafe(double d) { return std::isnan(d) ? Json("NaN") : Json(d); }
Json nanSafe(const std::vector<double>& v) {
  Json out = Json::array();
  for (const double d : v) out.push_back(nanSafe(d));
  return out;
}

const auto popString = [](InputParser& p) { return Json(p.popString()); };
const auto popDouble = [](InputParser& p) { return nanSafe(p.popDouble()); };
const auto popInt32 = [](InputParser& p) { return Json(p.popInt32()); };
const auto popVectorDouble = [](InputParser& p) { return nanSafe(p.popVectorDouble()); };

TEST(RtdeCodec, PopsConvertOrRaiseAndStopAtTheEnd) {
  // Every message starts with a channel number that no pop returns, so the first pop reads the
  // second element. For example, from "[1, 3.9, -2.7, true, 1]" popInt32 gives 3 and popInt16
  // gives -2, truncating toward zero, while popBool of the number 1 raises. popVectorInt16 of
  // [70000] gives 4464, which is 70000 − 65536. A pop that raises still advances, so a popString
  // after a failed popInt32 finds nothing and returns "".
  const std::vector<PopCase> cases = {
      {"channel only: nothing to pop",
       "[7]",
       {popString, popVectorDouble, popDouble, popInt32, [](InputParser& p) { return Json(p.popBool()); },
        [](InputParser& p) { return Json(p.popInt64()); }, [](InputParser& p) { return Json(int(p.popChar())); },
        [](InputParser& p) {
          // On the channel-only message every pop returns its default: an empty string or list,
          // NaN, zero, false, a zero pose, and -1 for the running info's error code.
          const Pose2d pose = p.popPose2d();
          return Json::array({pose.x, pose.y, pose.yaw});
        },
        [](InputParser& p) { return Json(p.popRunningInfo().header.error_code); }},
       {"\"\"", "[]", "\"NaN\"", "0", "false", "0", "0", "[0.0,0.0,0.0]", "-1"}},
      {"string then double then nothing",
       "[5, \"abc\", 2.5]",
       {popString, popDouble, popString},
       {"\"abc\"", "2.5", "\"\""}},
      {"a type error still moves the position", "[5, \"abc\"]", {popInt32, popString}, {"type_error", "\"\""}},
      {"numbers truncate into integers; booleans must be booleans",
       "[1, 3.9, -2.7, true, 1]",
       {popInt32, [](InputParser& p) { return Json(p.popInt16()); }, [](InputParser& p) { return Json(p.popBool()); },
        [](InputParser& p) { return Json(p.popBool()); }},
       {"3", "-2", "true", "type_error"}},
      {"double of a non-number is NaN", "[1, \"x\", null]", {popDouble, popDouble}, {"\"NaN\"", "\"NaN\""}},
      {"lenient double lists",
       "[5, [1, \"x\", 3.5], 4, [[1], 2, [\"y\"]]]",
       {popVectorDouble, popVectorDouble,
        [](InputParser& p) {
          // Lenient lists: a non-number element becomes NaN and a non-list becomes an empty list.
          // In the nested form, a non-list inner element becomes an empty inner list.
          Json out = Json::array();
          for (const auto& v : p.popVectorVectorDouble()) out.push_back(nanSafe(v));
          return out;
        }},
       {"[1.0,\"NaN\",3.5]", "[]", "[[1.0],[],[\"NaN\"]]"}},
      {"strict integer lists",
       "[5, [1, 2.9], [1, \"x\"], [70000]]",
       {[](InputParser& p) { return Json(p.popVectorInt()); }, [](InputParser& p) { return Json(p.popVectorInt()); },
        [](InputParser& p) { return Json(p.popVectorInt16()); }},
       {"[1,2]", "type_error", "[4464]"}},
      {"points: an object is not a list; a non-object point is NaN",
       "[5, {\"x\": 1}, [{\"x\": 1, \"y\": \"n\"}, 3]]",
       {[](InputParser& p) { return Json(p.popVectorPoint2d().size()); },
        [](InputParser& p) {
          // An object where a list belongs yields no points. Inside a list, a non-number
          // coordinate and a non-object element both become NaN, while a point missing y raises
          // out_of_range.
          Json out = Json::array();
          for (const auto& pt : p.popVectorPoint2d()) out.push_back({nanSafe(pt.x), nanSafe(pt.y)});
          return out;
        }},
       {"0", "[[1.0,\"NaN\"],[\"NaN\",\"NaN\"]]"}},
      {"a point without y", "[5, [{\"x\": 1}]]", {[](InputParser& p) { return Json(p.popVectorPoint2d().size()); }},
       {"out_of_range"}},
      {"headers: wrong types give empty values, the stamp keeps 64 bits",
       "[5, [{\"id\": 1, \"map_id\": \"m\", \"name\": \"n\", \"stamp\": 1099511627776, \"error_code\": 3}, 7]]",
       {[](InputParser& p) {
         // Header fields of the wrong type come back empty or zero. The stamp 1099511627776 (2^40)
         // survives, so it is not cut to 32 bits, but a header missing error_code raises
         // out_of_range.
         Json out = Json::array();
         for (const auto& h : p.popVectorHeader()) out.push_back({h.id, h.map_id, h.name, h.stamp, h.error_code});
         return out;
       }},
       {"[[\"\",\"m\",\"n\",1099511627776,3],[\"\",\"\",\"\",0,0]]"}},
      {"a header without error_code", "[5, [{\"id\": \"a\", \"map_id\": \"\", \"name\": \"\", \"stamp\": 1}]]",
       {[](InputParser& p) { return Json(p.popVectorHeader().size()); }},
       {"out_of_range"}},
      {"a parser never given data", "null", {popString, popDouble}, {"\"\"", "\"NaN\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InputParser parser;
    // The "null" row skips feeding, so its parser never receives data and its pops must still
    // return defaults.
    if (std::string(c.message) != "null") feed(parser, Json::parse(c.message));
    // Guards the table itself: a row with more pops than expectations would otherwise index past
    // expected.
    ASSERT_EQ(c.pops.size(), c.expected.size());
    for (std::size_t i = 0; i < c.pops.size(); ++i) {
      SCOPED_TRACE("pop " + std::to_string(i));
      const std::string expected = c.expected[i];
      // Expectations that name an exception are matched against the nlohmann exception class. Any
      // other text is compared with the compact dump of what the pop returned.
      if (expected == "type_error") {
        EXPECT_THROW(c.pops[i](parser), Json::type_error);
      } else if (expected == "out_of_range") {
        EXPECT_THROW(c.pops[i](parser), Json::out_of_range);
      } else {
        EXPECT_EQ(c.pops[i](parser).dump(), expected);
      }
    }
  }
}

TEST(RtdeCodec, RecordPopsReadTheirJsonForms) {
  Pose2d pose{1.5, -2, 0.25};
  NavInfo nav;
  nav.header.id = "goal";
  InputParser parser;
  // Pose2d and NavInfo are converted to their JSON forms here, and the pops read those forms back.
  feed(parser, Json::array({1, pose, nav}));
  const Pose2d got = parser.popPose2d();
  EXPECT_EQ(Json::array({got.x, got.y, got.yaw}), Json::array({1.5, -2.0, 0.25}));
  EXPECT_EQ(parser.popNavInfo().header.id, "goal");
  InputParser wrong;
  feed(wrong, Json::parse("[1, 5]"));
  // A number where a pose object belongs raises type_error instead of giving a default pose.
  EXPECT_THROW(wrong.popPose2d(), Json::type_error);
}

TEST(RtdeCodec, PrintShowsPrintableBytesOnly) {
  const uint8_t bytes[] = {0x41, 0x0A, 0xC3};
  std::ostringstream out;
  print(out, bytes, sizeof bytes);
  // Only the printable 0x41 appears, as 'A'. The line feed and 0xC3 each print as '-', and the
  // length counts all three bytes.
  EXPECT_EQ(out.str(), "len: 3 data: A--");
}

}  // namespace
}  // namespace mavo_interface
