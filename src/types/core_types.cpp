// JSON conversions of the small records that the others contain.

#include "types/record_members.h"

namespace mavo_interface {

void to_json(nlohmann::json& j, const Point2d& value) { record_json::writeRecord(j, value); }

void from_json(const nlohmann::json& j, Point2d& value) {
  try {
    record_json::readRecord(j, value);
  } catch (const nlohmann::json::exception&) {
    // Points arrive by the thousand (clouds, trajectories): a malformed one is left as it
    // stands rather than failing everything around it.
  }
}

MAVO_DEFINE_RECORD_JSON(Pose2d)
MAVO_DEFINE_RECORD_JSON(Speed)
MAVO_DEFINE_RECORD_JSON(Header)

}  // namespace mavo_interface
