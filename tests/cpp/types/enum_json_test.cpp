// JSON form of the enumerations: every enumerator's string both ways, and the fallback that
// makes an enumeration read never fail.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mavo_interface/type.h"

namespace mavo_interface {
namespace {

using nlohmann::json;

// The strings by enumerator value; nullptr where the controller has no string.
template <class E>
void expectStrings(const std::vector<const char*>& by_value) {
  // Each index doubles as the enumerator value, so the table has to list every enumerator in
  // declaration order, starting at 0 with no gaps.
  for (std::size_t value = 0; value < by_value.size(); ++value) {
    // A missing string marks a value that is not read back as itself; such values get their own
    // tests.
    if (by_value[value] == nullptr) continue;
    SCOPED_TRACE(by_value[value]);
    const auto e = static_cast<E>(value);
    // Writing must give the exact string. Reading that string must give back the same enumerator,
    // so both directions are checked for each entry.
    EXPECT_EQ(json(e), by_value[value]);
    EXPECT_EQ(json(by_value[value]).get<E>(), e);
  }
}

TEST(EnumJson, EveryEnumeratorTravelsAsItsUpperCaseName) {
  // Index 5 is left out because that value is written as "NONE" and reads back as NONE, not as
  // itself, so the round trip would fail.
  expectStrings<RunningMode>({"NONE", "START", "MAPPING", "NAVIGATE", "CHARGING", nullptr, "STOP"});
  expectStrings<PathShape>({"NONE", "LINE", "ARC", "BEZIER"});
  expectStrings<MapFormat>({"NONE", "OCCUPANCY_GRID", "BASE64_PNG"});
  expectStrings<MapVirtualAreaType>({"NONE", "OBSTACLE", "SLOW_DOWN", "INFLATE"});
  expectStrings<MapVirtualAreaShape>({"NONE", "LINE", "ARC", "CIRCLE", "POLYGON"});
  expectStrings<NavType>({"NONE", "FREE_TO_POSE", "FREE_TO_STATION", "PATH_TO_STATION"});
  expectStrings<AutoChargingType>(
      {"NONE", "LOW_POWER_TO_BOARD", "HIGH_POWER_LEAVE_BOARD", "FORCE_TO_BOARD", "FORCE_LEAVE_BOARD"});
  expectStrings<FeedbackStatus>({"NONE", "FINISHED", "FAILED", "RUNNING", "PAUSED", "CANCELED"});
  expectStrings<FirmwareUpdateMode>({"NONE", "UPDATE", "FORCED_UPDATE", "NOT_UPDATE"});
  // This enumeration has no NONE, so the enumerator at value 0 is RUNNING.
  expectStrings<ScriptRuntimeState>({"RUNNING", "PAUSED", "STOPPED", "ABORTING"});
  expectStrings<CalibrationType>({"NONE", "LASER_ODOM"});
}

TEST(EnumJson, MaintainHasNoStringAndIsWrittenAsNone) {
  // The write and the read do not mirror each other: MAINTAIN is written as "NONE", and its own
  // name is not recognised on reading.
  EXPECT_EQ(json(RunningMode::MAINTAIN), "NONE");
  EXPECT_EQ(json("MAINTAIN").get<RunningMode>(), RunningMode::NONE);
}

TEST(EnumJson, AnythingOutsideTheTableReadsAsTheFallback) {
  // Each input misses the table in a different way: wrong case, a trailing space, an empty string,
  // STOP's numeric value 6, a double, null, a boolean, an object, and an array holding a valid
  // name. None of them may throw.
  const json others[] = {"stop", "STOP ", "", 6, 2.0, nullptr, true, json::object(), json::array({"STOP"})};
  for (const json& j : others) {
    SCOPED_TRACE(j.dump());
    EXPECT_EQ(j.get<RunningMode>(), RunningMode::NONE);
    // The fallback on reading is RUNNING, the value-0 enumerator, while the placeholder checked in
    // the record tests is STOPPED.
    EXPECT_EQ(j.get<ScriptRuntimeState>(), ScriptRuntimeState::RUNNING);
  }
  // 2 is FREE_TO_STATION's value, yet a number is never taken as an enumerator.
  EXPECT_EQ(json(2).get<NavType>(), NavType::NONE);

  // Inside a record an unknown string is no failure either.
  json path = json(PathStation{});
  // An unknown shape must not stop the members read after it, which the header id then shows.
  path["shape"] = "CURVE";
  path["header"]["id"] = "p1";
  const auto read = path.get<PathStation>();
  EXPECT_EQ(read.shape, PathShape::NONE);
  EXPECT_EQ(read.header.id, "p1");
}

}  // namespace
}  // namespace mavo_interface
