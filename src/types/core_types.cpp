// JSON conversions of the small records that the others contain.

#include "types/record_json.h"

namespace mavo_interface {
namespace record_json {

template <>
struct Members<Point2d> {
  static constexpr auto list = std::make_tuple(member("x", &Point2d::x), member("y", &Point2d::y));
};

template <>
struct Members<Pose2d> {
  static constexpr auto list =
      std::make_tuple(member("x", &Pose2d::x), member("y", &Pose2d::y), member("yaw", &Pose2d::yaw));
};

template <>
struct Members<Speed> {
  static constexpr auto list = std::make_tuple(member("v", &Speed::v), member("w", &Speed::w));
};

template <>
struct Members<Header> {
  // "error_code" may be left out; the header then keeps what it held (-1 when newly made).
  static constexpr auto list =
      std::make_tuple(member("id", &Header::id), member("name", &Header::name), member("stamp", &Header::stamp),
                      member("map_id", &Header::map_id),
                      member("error_code", &Header::error_code, Presence::kOptionalKeep));
};

}  // namespace record_json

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
