#pragma once
// Replies and requests that carry large arrays (occupancy grids, map-all-info, point clouds,
// station and path lists) without the JSON library's tree: a tree costs tens of bytes and a
// few allocations per cell, where the text is two or three bytes.
//
// The reader takes exactly the regular shape and nothing else; on anything it does not take
// (an error reply, a member missing, extra or repeated, a cell that is not a small integer, an
// escaped string, an unusual number) it says no and the caller reads the same text with the
// general reader, so results and error texts are always the general reader's.

#include <string>
#include <type_traits>
#include <vector>

#include "mavo_interface/type.h"

namespace mavo_interface {
namespace large_records {

// The results read this way: every record result of the vehicle operations. Small replies
// gain too: the text is read once, with no tree of keys in between.
#define MAVO_LARGE_RECORD_RESULTS(X)                                                                      \
  X(AgvDetails) X(RunningInfo) X(Pose2d) X(Header) X(AsyncInterfaceResultStatus) X(StationMark) X(PathStation) \
  X(MapInfo) X(MapAllInfo) X(NavInfo) X(FirmwareUpdateProcessInfo) X(CalibrationProcessInfo)                \
  X(std::vector<Point2d>) X(std::vector<Header>) X(std::vector<StationMark>) X(std::vector<PathStation>)     \
  X(std::vector<MapVirtualArea>) X(std::vector<IpAddressInfo>)

template <class T>
struct Readable : std::false_type {};
#define MAVO_READABLE(...) \
  template <>              \
  struct Readable<__VA_ARGS__> : std::true_type {};
MAVO_LARGE_RECORD_RESULTS(MAVO_READABLE)
#undef MAVO_READABLE

// Reads the "result" of a JSON-RPC reply into `result`. True when the reply has the regular
// shape: an object of "id" (a string), "jsonrpc" (a string, may be absent) and "result", each
// once, and the result exactly the record's members. False otherwise, `result` then unspecified.
// Memory beyond the text and the result stays small whatever the size of the cell arrays.
// Defined for the Readable types.
template <class T>
bool readResult(const std::string& reply, T& result);

// Appends the record's JSON text: the bytes of nlohmann::json(record).dump(), including the
// library's error for a string that is not UTF-8.
void appendJson(std::string& out, const MapInfo& record);
void appendJson(std::string& out, const MapAllInfo& record);

}  // namespace large_records
}  // namespace mavo_interface
