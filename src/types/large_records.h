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

template <class T>
struct Readable : std::false_type {};
template <> struct Readable<MapInfo> : std::true_type {};
template <> struct Readable<MapAllInfo> : std::true_type {};
template <> struct Readable<std::vector<Point2d>> : std::true_type {};
template <> struct Readable<std::vector<StationMark>> : std::true_type {};
template <> struct Readable<std::vector<PathStation>> : std::true_type {};
template <> struct Readable<std::vector<MapVirtualArea>> : std::true_type {};

// Reads the "result" of a JSON-RPC reply into `result`. True when the reply has the regular
// shape: an object of "id" (a string), "jsonrpc" (a string, may be absent) and "result", each
// once, and the result exactly the record's members. False otherwise, `result` then unspecified.
// Memory beyond the text and the result stays small whatever the size of the cell arrays.
bool readResult(const std::string& reply, MapInfo& result);
bool readResult(const std::string& reply, MapAllInfo& result);
bool readResult(const std::string& reply, std::vector<Point2d>& result);
bool readResult(const std::string& reply, std::vector<StationMark>& result);
bool readResult(const std::string& reply, std::vector<PathStation>& result);
bool readResult(const std::string& reply, std::vector<MapVirtualArea>& result);

// Appends the record's JSON text: the bytes of nlohmann::json(record).dump(), including the
// library's error for a string that is not UTF-8.
void appendJson(std::string& out, const MapInfo& record);
void appendJson(std::string& out, const MapAllInfo& record);

}  // namespace large_records
}  // namespace mavo_interface
