// JSON form of the records: the exact wire form of every record, the failures a controller's
// malformed reply produces, the two optional members, the lenient point reader and the
// conversion of numbers into narrower fields.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mavo_interface/type.h"
#include "types/record_samples.h"

namespace mavo_interface {
namespace {

using nlohmann::json;
using samples::header;
using samples::Sample;
using ::testing::EndsWith;

// ---------------------------------------------------------------------------------------------
// Every record: exact wire form both ways, newly made state, placeholder

template <class T>
class RecordJson : public ::testing::Test {};

using Records = ::testing::Types<
    Point2d, Pose2d, Speed, Header, StationMark, PathStation, MapInfo, MapVirtualArea, MapAllInfo, AgvDetails,
    RunningInfo, SaveMapWorkingStatus, SwitchMapWorkingStatus, ChangeModeWorkingStatus, RelocationWorkingStatus,
    SetPngMapAllInfoWorkingStatus, GetPngMapAllInfoWorkingStatus, GetGridMapWorkingStatus, SendGridMapWorkingStatus,
    GetPngMapWorkingStatus, SendPngMapWorkingStatus, SetGridMapAllInfoWorkingStatus, GetGridMapAllInfoWorkingStatus,
    PreviewPngMapWorkingStatus, AutoAlignRailwayWorkingStatus, AsyncInterfaceResultStatus, IpAddressInfo, AdjustParam,
    NavGoalType, NavInfo, AutoChargingCommand, FirmwareUpdateParam, FirmwareUpdateProcessInfo, CalibrationProcessInfo>;

// Every test below runs once for each record in this list.
TYPED_TEST_SUITE(RecordJson, Records);

// Dumps compare number kinds too: a float field written as an integer, or an unsigned one as
// signed, shows as a difference.
TYPED_TEST(RecordJson, WritesTheExactWireFormAndReadsItBack) {
  const json wire = Sample<TypeParam>::wire();

  // The stale member would stay in the output if to_json merged into the old value instead of
  // replacing it.
  json written = {{"stale", true}};  // writing replaces the value whole
  to_json(written, Sample<TypeParam>::object());
  // Comparing dumps checks member names, sorted order, nesting and number kinds together.
  EXPECT_EQ(written.dump(), wire.dump());

  // Reading the wire form and writing it again must reproduce it exactly.
  EXPECT_EQ(json(wire.get<TypeParam>()).dump(), wire.dump());
}

TYPED_TEST(RecordJson, NewlyMadeIsFullyInitialisedAndIsThePlaceholder) {
  // Default-initialise over garbage: only the member initialisers can make it come out clean.
  alignas(TypeParam) unsigned char storage[sizeof(TypeParam)];
  // The fill pattern means any member without an initialiser keeps non-zero bytes. Its dump then
  // differs from TypeParam{}, where such members would come out value-initialised.
  std::memset(storage, 0xA5, sizeof storage);
  auto* made = new (storage) TypeParam;
  const std::string newly_made = json(TypeParam{}).dump();
  EXPECT_EQ(json(*made).dump(), newly_made);
  // The placeholder object must dump exactly like a newly made record.
  EXPECT_EQ(json(ReturnValue<TypeParam>()()).dump(), newly_made);
  // The object was built with placement new, so the destructor has to be called by hand.
  made->~TypeParam();
}

TEST(RecordDefaults, EveryContainedHeaderStartsWithErrorCodeMinusOne) {
  const json async = AsyncInterfaceResultStatus{};
  for (const auto& slot : async.items()) {
    // Each member is either the header itself or a working status that holds one.
    const json& h = slot.key() == "header" ? slot.value() : slot.value().at("header");
    EXPECT_EQ(h.at("error_code"), -1) << slot.key();
  }
  EXPECT_EQ(NavInfo{}.goal_station.header.error_code, -1);
  EXPECT_EQ(MapAllInfo{}.map.header.error_code, -1);
}

TEST(RecordDefaults, PlaceholdersOfVectorsAndEnumerations) {
  const auto stations = ReturnValue<std::vector<StationMark>>()();
  // The vector placeholder holds six default records, not none.
  ASSERT_EQ(stations.size(), 6u);
  for (const auto& s : stations) EXPECT_EQ(s.header.error_code, -1);
  EXPECT_EQ(ReturnValue<const std::vector<Header>&>()().at(5).error_code, -1);

  EXPECT_EQ(ReturnValue<RunningMode>()(), RunningMode::NONE);
  EXPECT_EQ(ReturnValue<NavStatus>()(), FeedbackStatus::NONE);
  // A failed script query must not read as a running script.
  EXPECT_EQ(ReturnValue<ScriptRuntimeState>()(), ScriptRuntimeState::STOPPED);
  EXPECT_EQ(ReturnValue<const ScriptRuntimeState&>()(), ScriptRuntimeState::STOPPED);
  EXPECT_EQ(ReturnValue<std::vector<ScriptRuntimeState>>()().front(), ScriptRuntimeState::STOPPED);
}

// ---------------------------------------------------------------------------------------------
// Malformed replies

json edited(json j, const std::string& pointer, json value) {
  // Indexing with a JSON pointer creates any missing step of the path before assigning.
  j[json::json_pointer(pointer)] = std::move(value);
  return j;
}

json without(json j, std::initializer_list<const char*> pointers) {
  for (const char* p : pointers) {
    const json::json_pointer ptr(p);
    // This removes the last token from its parent. For "/stations/1/header" it erases "header"
    // from the second station.
    j[ptr.parent_pointer()].erase(ptr.back());
  }
  return j;
}

template <class T>
std::function<void(const json&)> reader() {
  // The result is thrown away; only whether the read throws, and with what text, matters.
  return [](const json& j) { (void)j.get<T>(); };
}

struct ReadFailure {
  const char* what;
  std::function<void(const json&)> read;
  json input;
  const char* message;  // the library's text, after its "[json.exception...] " prefix
};

TEST(RecordRead, FailsWithTheLibraryErrorOfTheFirstBadMemberInReadingOrder) {
  const json header = Sample<Header>::wire();
  const json details = Sample<AgvDetails>::wire();
  const json async = Sample<AsyncInterfaceResultStatus>::wire();
  const json nav = Sample<NavInfo>::wire();
  // When two members are broken, the expected message names the one read first. This pins down the
  // reading order, for example SN before error_code_version and max_angular before
  // error_code_version. An absent error_code is allowed, but one that is present and null fails.
  const ReadFailure cases[] = {
      {"record that is null", reader<Header>(), nullptr, "cannot use at() with null"},
      {"error_code present but null", reader<Header>(), edited(header, "/error_code", nullptr),
       "type must be number, but is null"},
      {"stamp as a string of digits", reader<Header>(), edited(header, "/stamp", "123"),
       "type must be number, but is string"},
      {"boolean in an int field", reader<Header>(), edited(header, "/error_code", true),
       "type must be number, but is boolean"},
      {"SN and error_code_version missing", reader<AgvDetails>(), without(details, {"/error_code_version", "/SN"}),
       "key 'SN' not found"},
      {"firmware versions read before communication_version", reader<AgvDetails>(),
       without(details, {"/communication_version", "/left_motor_firmware_version"}),
       "key 'left_motor_firmware_version' not found"},
      {"max_angular read before error_code_version", reader<AgvDetails>(),
       without(details, {"/error_code_version", "/max_angular"}), "key 'max_angular' not found"},
      {"flag sent as 1", reader<RunningInfo>(), edited(Sample<RunningInfo>::wire(), "/pause", 1),
       "type must be boolean, but is number"},
      {"send_grid read before get_grid", reader<AsyncInterfaceResultStatus>(),
       without(async, {"/get_grid_map_status", "/send_grid_map_status"}), "key 'send_grid_map_status' not found"},
      {"align_railway_status missing", reader<AsyncInterfaceResultStatus>(), without(async, {"/align_railway_status"}),
       "key 'align_railway_status' not found"},
      {"preview present but null", reader<AsyncInterfaceResultStatus>(),
       edited(async, "/preview_png_map_status", nullptr), "cannot use at() with null"},
      {"working status without status", reader<RelocationWorkingStatus>(),
       without(Sample<RelocationWorkingStatus>::wire(), {"/status"}), "key 'status' not found"},
      {"absent address as null", reader<IpAddressInfo>(), edited(Sample<IpAddressInfo>::wire(), "/ipv6_gateway", nullptr),
       "type must be string, but is null"},
      {"map data as Base64 text", reader<MapInfo>(), edited(Sample<MapInfo>::wire(), "/data", "AAEC"),
       "type must be array, but is string"},
      {"control points not an array", reader<PathStation>(),
       edited(Sample<PathStation>::wire(), "/control_points", json::object()), "type must be array, but is object"},
      {"station pose without yaw", reader<StationMark>(), without(Sample<StationMark>::wire(), {"/pose/yaw"}),
       "key 'yaw' not found"},
      {"a station of a map without header", reader<MapAllInfo>(),
       without(Sample<MapAllInfo>::wire(), {"/stations/1/header"}), "key 'header' not found"},
      {"nav_type without type", reader<NavInfo>(), without(nav, {"/type"}), "key 'type' not found"},
      {"goal station without pose", reader<NavInfo>(), without(nav, {"/goal_station/pose"}), "key 'pose' not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.read(c.input);
      // A read that does not throw is itself a failure.
      ADD_FAILURE() << "read succeeded";
    } catch (const json::exception& e) {
      // Only the message tail is matched, so the exception id in the bracketed prefix may vary.
      EXPECT_THAT(e.what(), EndsWith(std::string("] ") + c.message));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The two optional members

TEST(RecordRead, AbsentHeaderErrorCodeKeepsWhatTheFieldHeld) {
  const json no_code = without(Sample<Header>::wire(), {"/error_code"});
  // The absent code keeps the field's initial value, -1, on a fresh read.
  EXPECT_EQ(no_code.get<Header>().error_code, -1);

  Header held;
  held.error_code = 7;
  // Reading into an existing record leaves error_code as it was, while the other members are
  // overwritten.
  from_json(no_code, held);
  EXPECT_EQ(held.error_code, 7);
  EXPECT_EQ(held.id, "station-id");

  // Inside a working-status record read fresh, too.
  const json status = without(Sample<SaveMapWorkingStatus>::wire(), {"/header/error_code"});
  EXPECT_EQ(status.get<SaveMapWorkingStatus>().header.error_code, -1);
}

TEST(RecordRead, AbsentPreviewStatusResetsThePreviewSlot) {
  AsyncInterfaceResultStatus held = Sample<AsyncInterfaceResultStatus>::object();
  ASSERT_NE(held.preview_png_map_status.status, FeedbackStatus::NONE);
  // Unlike error_code, an absent preview status does not keep the old value: it resets the slot to
  // a newly made one.
  from_json(without(Sample<AsyncInterfaceResultStatus>::wire(), {"/preview_png_map_status"}), held);

  EXPECT_EQ(json(held.preview_png_map_status), json(PreviewPngMapWorkingStatus{}));
  EXPECT_EQ(held.preview_png_map_status.header.error_code, -1);
  // The member read after the missing one is still filled in from the reply.
  EXPECT_EQ(held.align_railway_status.header.id, "align_railway_status-id");  // read after it
}

// ---------------------------------------------------------------------------------------------
// Points never fail

TEST(PointRead, StopsQuietlyAtTheFirstBadCoordinate) {
  struct Case {
    const char* what;
    json input;
    float x, y;
  };
  const Case cases[] = {
      {"only x", {{"x", 1.5}}, 1.5f, 9.0f},
      {"y null", {{"x", 1.5}, {"y", nullptr}}, 1.5f, 9.0f},
      {"x a string: y is not read", {{"x", "1"}, {"y", 2}}, 9.0f, 9.0f},
      {"an array", json::array({1, 2}), 9.0f, 9.0f},
      {"null", nullptr, 9.0f, 9.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both coordinates start at 9 so that any coordinate left untouched shows in the result.
    Point2d p{9.0f, 9.0f};
    // No input may throw, whatever its kind.
    EXPECT_NO_THROW(from_json(c.input, p));
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

TEST(PointRead, ABadPointDoesNotCostTheRestOfTheArea) {
  json area = Sample<MapVirtualArea>::wire();
  // Vertex 1 loses its y and vertex 2 becomes a string. The area must keep all four vertices
  // anyway.
  area["vertex"][1].erase("y");
  area["vertex"][2] = "garbage";
  const auto read = area.get<MapVirtualArea>();
  ASSERT_EQ(read.vertex.size(), 4u);
  EXPECT_EQ(read.vertex[1].x, 2.0f);
  // The vector elements are newly made before reading, so the missing y stays at 0, not at the
  // sample's value.
  EXPECT_EQ(read.vertex[1].y, 0.0f);
  EXPECT_EQ(read.vertex[2].x, 0.0f);
  EXPECT_EQ(read.vertex[3].y, 1.5f);
}

// ---------------------------------------------------------------------------------------------
// Numbers

TEST(NumberWrite, AFloatTravelsAsItsExactDouble) {
  const json point = Point2d{0.1f, -0.1f};
  // The float 0.1f is widened to double without rounding, so it is written as 0.10000000149011612,
  // not 0.1.
  EXPECT_EQ(point.at("x").get<double>(), 0.10000000149011612);
  EXPECT_EQ(point.dump(), R"({"x":0.10000000149011612,"y":-0.10000000149011612})");
  // and reads back as the same float
  EXPECT_EQ(point.get<Point2d>().x, 0.1f);
}

TEST(NumberRead, NarrowFieldsTakeTheValueModuloTheirWidth) {
  // The field is 8 bits wide, so 200 wraps to 200 - 256 = -56.
  RunningInfo run = edited(Sample<RunningInfo>::wire(), "/location_score", 200).get<RunningInfo>();
  EXPECT_EQ(run.location_score, -56);

  json map = Sample<MapInfo>::wire();
  map["data"] = {200, 300, -129, 12.9, -12.9, 1e3};
  map["width"] = -1;
  map["height"] = 4294967296;  // 2^32
  const auto read = map.get<MapInfo>();
  // Fractions are cut toward zero before wrapping: 300 becomes 44, -129 becomes 127, 12.9 becomes
  // 12, and 1e3 is 1000, which wraps to 1000 - 1024 = -24.
  EXPECT_EQ(read.data, (std::vector<std::int8_t>{-56, 44, 127, 12, -12, -24}));
  // The unsigned 32-bit fields wrap: -1 becomes 4294967295 and 2^32 becomes 0.
  EXPECT_EQ(read.width, 4294967295u);
  EXPECT_EQ(read.height, 0u);
}

TEST(NumberRead, FractionsAreCutTowardZeroWhateverTheirSize) {
  struct Case {
    const char* what;
    json value;
    std::int32_t error_code;
  };
  // Beyond 64 bits the value is still taken modulo 2^32. 2^64 + 4096 is an exact double and gives
  // 4096. At -1e30 the doubles are spaced 2^47 apart, so the value is a multiple of 2^32 and gives
  // 0.
  const Case cases[] = {
      {"whole", 12.0, 12},
      {"positive fraction", 7.9, 7},
      {"negative fraction", -7.9, -7},
      {"beyond 32 bits", 4294967298.5, 2},
      {"beyond 64 bits: 2^64 + 4096", 18446744073709555712.0, 4096},
      {"far beyond", -1e30, static_cast<std::int32_t>(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(edited(Sample<Header>::wire(), "/error_code", c.value).get<Header>().error_code, c.error_code);
  }
  // A negative fraction into an unsigned field wraps like the negative integer would.
  EXPECT_EQ(edited(Sample<CalibrationProcessInfo>::wire(), "/collected_data_count", -1.5)
                .get<CalibrationProcessInfo>()
                .collected_data_count,
            4294967295u);
}

TEST(NumberRead, FloatFieldsTakeIntegersAndSaturateToInfinity) {
  json details = Sample<AgvDetails>::wire();
  // An integer in a float field is taken as its float value.
  details["surplus_capacity"] = 80;
  // Values too large for a float become plus or minus infinity, not an error.
  details["max_speed"] = 1e300;
  details["max_angular"] = -1e300;
  const auto read = details.get<AgvDetails>();
  EXPECT_EQ(read.surplus_capacity, 80.0f);
  EXPECT_EQ(read.max_speed, std::numeric_limits<float>::infinity());
  EXPECT_EQ(read.max_angular, -std::numeric_limits<float>::infinity());

  // The progress field accepts an integer too.
  EXPECT_EQ(edited(Sample<FirmwareUpdateProcessInfo>::wire(), "/update_progress", 42)
                .get<FirmwareUpdateProcessInfo>()
                .update_progress,
            42.0);
}

}  // namespace
}  // namespace mavo_interface
