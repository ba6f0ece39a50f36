// JSON conversions of maps and of what is placed on them.

#include "types/record_members.h"

namespace mavo_interface {

MAVO_DEFINE_RECORD_JSON(StationMark)
MAVO_DEFINE_RECORD_JSON(PathStation)
MAVO_DEFINE_RECORD_JSON(MapInfo)
MAVO_DEFINE_RECORD_JSON(MapVirtualArea)
MAVO_DEFINE_RECORD_JSON(MapAllInfo)

}  // namespace mavo_interface
