// JSON conversions of navigation goals and state, charging commands, firmware updates and
// calibration progress.

#include "types/record_members.h"

namespace mavo_interface {

MAVO_DEFINE_RECORD_JSON(AdjustParam)
MAVO_DEFINE_RECORD_JSON(NavGoalType)
MAVO_DEFINE_RECORD_JSON(NavInfo)
MAVO_DEFINE_RECORD_JSON(AutoChargingCommand)
MAVO_DEFINE_RECORD_JSON(FirmwareUpdateParam)
MAVO_DEFINE_RECORD_JSON(FirmwareUpdateProcessInfo)
MAVO_DEFINE_RECORD_JSON(CalibrationProcessInfo)

}  // namespace mavo_interface
