// The large-record path against the general reader and writer: every reply gives the same
// result or the same error text whichever path reads it, regular replies are taken by the fast
// path, and written maps are byte for byte the JSON library's dump.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/large_records.h"
#include "types/record_samples.h"

namespace mavo_interface {
namespace {

using nlohmann::json;
using samples::Sample;

// The reply is compact and has its keys in sorted order. Edits below find their targets by exact
// text, including this id string.
std::string replyOf(const json& result) {
  return json{{"id", "k3Jd9aQx-1a2B-c3D4"}, {"jsonrpc", "2.0"}, {"result", result}}.dump();
}

// A grid long enough to be cut out as a cell run, with every kind of cell.
MapInfo grid() {
  MapInfo m = Sample<MapInfo>::object();
  m.data.clear();
  // The cell is -1 when i is a multiple of 7, otherwise 100 when it is a multiple of 5, otherwise
  // i cut to 8 bits. So cells 0 to 5 are -1,1,2,3,4,100, and i=131 becomes -125.
  for (int i = 0; i < 600; ++i) m.data.push_back(static_cast<std::int8_t>(i % 7 == 0 ? -1 : i % 5 == 0 ? 100 : i));
  return m;
}

std::string replace(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A case whose edit text is missing would quietly test the unchanged reply, so the miss is
  // reported instead.
  EXPECT_NE(at, std::string::npos) << from;
  // Only the first occurrence is replaced.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// What the general reader makes of a reply: the record's dump, or the error text.
template <class T>
std::string general(const std::string& reply) {
  try {
    // Parse errors, a missing "result" member and read failures all land in the catch, so every
    // reply yields one comparable string.
    return json(json::parse(reply).at("result").get<T>()).dump();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

template <class T>
void expectSameOnBothPaths(const std::string& name, const std::string& reply, bool expect_taken) {
  SCOPED_TRACE(name);
  T fast;
  // The return value says whether the fast path took the reply. It is false when the reply is left
  // to the general reader.
  const bool taken = large_records::readResult(reply, fast);
  EXPECT_EQ(taken, expect_taken);
  // The output is compared only when the fast path takes the reply. A taken reply must therefore
  // give the general reader's exact dump, and since a record dump never starts with "error: ", the
  // general reader must also succeed on it.
  if (taken) {
    EXPECT_EQ(json(fast).dump(), general<T>(reply));
  }
}

struct Case {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // from the regular reply
  // When false, the reply must be declined, not read.
  bool taken;  // by the fast path; a run that is not all small integers is read cell by cell
};

TEST(LargeRecordRead, GridRepliesGiveTheGeneralReadersResultOrError) {
  const std::string base = replyOf(grid());
  // This is the exact dumped start of grid()'s cells. The edits below swap out these six values.
  const std::string cells = "\"data\":[-1,1,2,3,4,100";
  // The loop stops at 400 characters, giving a bracketed run of 200 ones that looks like a cell
  // array but sits inside the name string.
  std::string run = "[1";
  while (run.size() < 400) run += ",1";
  run += "]";
  // The fast path is expected to handle whitespace, cells and widths that are out of range,
  // fractional or written with exponents, an absent error_code and an unknown format. It is
  // expected to decline invalid JSON, values of the wrong kind, missing, extra or repeated
  // members, -0 or overflowing widths, escaped names, trailing text, error replies, numeric ids
  // and a missing result.
  const std::vector<Case> cases = {
      {"regular", [](const std::string& r) { return r; }, true},
      {"spaces and line breaks", [](const std::string& r) { return replace(r, "[-1,1,2", "[ -1 ,\n1\t, 2"); }, true},
      {"cells that wrap modulo 256",
       [&](const std::string& r) { return replace(r, cells, "\"data\":[255,-128,200,-999,999,100"); }, true},
      {"a minus zero cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-0,1,2,3,4,100"); }, true},
      {"no error code in the header", [](const std::string& r) { return replace(r, "\"error_code\":3,", ""); }, true},
      {"a fraction cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,1.5,2,3,4,100"); }, true},
      {"an exponent cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,1e2,2,3,4,100"); }, true},
      {"a four-digit cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,1000,2,3,4,100"); }, true},
      {"a leading zero", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,01,2,3,4,100"); }, false},
      {"a boolean cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,true,2,3,4,100"); }, false},
      {"a null cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,null,2,3,4,100"); }, false},
      {"a text cell", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1,\"1\",2,3,4,100"); }, false},
      {"a missing comma", [&](const std::string& r) { return replace(r, cells, "\"data\":[-1 1,2,3,4,100"); }, false},
      {"cells not an array", [](const std::string& r) { return replace(r, "\"format\"", "\"data\":7,\"format\""); }, false},
      {"a missing member", [](const std::string& r) { return replace(r, "\"width\":640", "\"widths\":640"); }, false},
      {"an extra member", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":640,\"depth\":1"); },
       false},
      {"a repeated member", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":640,\"width\":7"); },
       false},
      {"a text width", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":\"640\""); }, false},
      {"a null header", [](const std::string& r) { return replace(r, "\"header\":{", "\"header\":null,\"x\":{"); },
       false},
      {"a fractional width", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":640.75"); }, true},
      {"a minus zero width", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":-0"); }, false},
      {"an overflowing number", [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":1e400"); },
       false},
      {"an integer beyond 64 bits",
       [](const std::string& r) { return replace(r, "\"width\":640", "\"width\":99999999999999999999"); }, false},
      {"an unknown format", [](const std::string& r) { return replace(r, "OCCUPANCY_GRID", "GRID"); }, true},
      {"an escaped name", [](const std::string& r) { return replace(r, "map-name", "map-\\u0041"); }, false},
      {"a cell run inside a name",
       [&](const std::string& r) { return replace(r, "map-name", run); },
       false},
      {"text after the reply", [](const std::string& r) { return r + " x"; }, false},
      {"cut short", [](const std::string& r) { return r.substr(0, r.size() - 30); }, false},
      {"an error reply",
       [](const std::string& r) { return replace(r, "\"jsonrpc\"", "\"error\":{\"code\":-32000,\"message\":\"m\"},\"jsonrpc\""); },
       false},
      {"a numeric id", [](const std::string& r) { return replace(r, "\"k3Jd9aQx-1a2B-c3D4\"", "7"); }, false},
      {"no result", [](const std::string& r) { return replace(r, "\"result\"", "\"outcome\""); }, false},
  };
  // Each edit is applied to the same unedited reply, so the cases do not affect one another.
  for (const Case& c : cases) expectSameOnBothPaths<MapInfo>(c.name, c.edit(base), c.taken);
}

TEST(LargeRecordRead, ListsAndCloudsGiveTheGeneralReadersResultOrError) {
  MapAllInfo all = Sample<MapAllInfo>::object();
  all.map = grid();
  // This nests the long grid inside the larger record, so the cell run is found below the top
  // level.
  expectSameOnBothPaths<MapAllInfo>("map-all-info", replyOf(all), true);
  // The sample's own short cell array must be taken as well, not only runs long enough to cut out.
  expectSameOnBothPaths<MapAllInfo>("short cells", replyOf(Sample<MapAllInfo>::object()), true);
  // Only the first station loses its pose, under a renamed key. That alone makes the whole reply
  // be declined.
  expectSameOnBothPaths<MapAllInfo>("a station without pose",
                                    replace(replyOf(all), ",\"pose\":{\"x\":", ",\"place\":{\"x\":"), false);

  // The values cover a fraction, a tiny and a large magnitude, and a minus zero, whose sign must
  // survive both paths.
  const std::vector<Point2d> cloud = {{0.5f, -1.25f}, {1e-3f, 3.0e7f}, {-0.0f, 2.0f}};
  const std::string points = replyOf(cloud);
  expectSameOnBothPaths<std::vector<Point2d>>("cloud", points, true);
  // Coordinates written as integers must be read as floats on the fast path too.
  expectSameOnBothPaths<std::vector<Point2d>>("integer coordinates", replyOf(json::parse("[{\"x\":1,\"y\":-2}]")), true);
  // The general reader keeps a bad point as far as it got; the fast path leaves it to it.
  expectSameOnBothPaths<std::vector<Point2d>>("a bad point", replace(points, "{\"x\":0.5", "{\"x\":\"a\""), false);
  // An object where a list is expected is declined, leaving the general reader's error text to
  // that reader.
  expectSameOnBothPaths<std::vector<Point2d>>("not a list", replyOf(json::object()), false);

  const StationMark station = Sample<StationMark>::object();
  expectSameOnBothPaths<std::vector<StationMark>>("stations", replyOf(std::vector<StationMark>(3, station)), true);
  expectSameOnBothPaths<std::vector<PathStation>>("paths", replyOf(std::vector<PathStation>(2, Sample<PathStation>::object())),
                                                  true);
  expectSameOnBothPaths<std::vector<MapVirtualArea>>("areas", replyOf(std::vector<MapVirtualArea>(2, Sample<MapVirtualArea>::object())),
                                                     true);
  // "BEZIER" appears only as the shape in this sample. An unknown shape string still reads as
  // NONE, so the reply stays on the fast path.
  expectSameOnBothPaths<std::vector<PathStation>>(
      "a path with an unknown shape", replace(replyOf(std::vector<PathStation>{Sample<PathStation>::object()}), "BEZIER", "S"),
      true);
}

template <class T>
class EveryRecordResult : public ::testing::Test {};
using RecordResults = ::testing::Types<AgvDetails, RunningInfo, Pose2d, Header, AsyncInterfaceResultStatus, StationMark,
                                       PathStation, MapInfo, MapAllInfo, NavInfo, FirmwareUpdateProcessInfo,
                                       CalibrationProcessInfo>;
TYPED_TEST_SUITE(EveryRecordResult, RecordResults);

TYPED_TEST(EveryRecordResult, TakenWithTheGeneralReadersResultAndLeftToItWhenOdd) {
  json wire = Sample<TypeParam>::wire();
  expectSameOnBothPaths<TypeParam>("sample", replyOf(wire), true);
  // A JSON object iterates its keys in sorted order, so this replaces the alphabetically first
  // member. No record member accepts an array holding an empty array.
  wire[wire.items().begin().key()] = json::array({json::array()});
  expectSameOnBothPaths<TypeParam>("a member of the wrong shape", replyOf(wire), false);
}

TEST(LargeRecordWrite, MapsAreTheLibrarysBytes) {
  MapAllInfo all = Sample<MapAllInfo>::object();
  all.map = grid();
  // These 256 extra cells cover every 8-bit value, so the writer's number formatting is checked
  // for each one.
  for (int v = -128; v < 128; ++v) all.map.data.push_back(static_cast<std::int8_t>(v));
  // The name has a non-ASCII letter, quotes and a newline, so the writer must escape it exactly as
  // the library does.
  all.map.header.name = "r\u00e9gion \"7\"\n";
  std::string out = "prefix";
  // The writer appends, so the existing "prefix" must stay in front of the output.
  large_records::appendJson(out, all);
  EXPECT_EQ(out, "prefix" + json(all).dump());

  MapInfo empty;
  out.clear();
  // A default-made map checks the empty-data case.
  large_records::appendJson(out, empty);
  EXPECT_EQ(out, json(empty).dump());

  // A name that is not UTF-8 fails with the library's own text.
  all.map.header.name = "bad \xff";
  std::string expected, written;
  try {
    (void)json(all).dump();
  } catch (const json::exception& e) {
    expected = e.what();
  }
  try {
    large_records::appendJson(out, all);
  } catch (const json::exception& e) {
    written = e.what();
  }
  // This proves the library really threw. Without it, two empty strings would match and the test
  // would pass even if neither side threw.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(written, expected);
}

}  // namespace
}  // namespace mavo_interface
