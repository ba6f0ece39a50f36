// The operations that keep the vehicle in service: its parameter file, log, software versions,
// firmware updates and laser-odometry calibration.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vehicle_state.h"

namespace mavo_sim {

namespace vehicle {

// The values match the fallbacks in applyParameters (3.0, 3.0, 20, 95). Only the four motion and
// battery limits are applied; the other keys are only read.
const char* const kDefaultParameters =
    "# mavo vehicle controller parameters\n"
    "# \"key = value\" lines in [sections]; a refresh loads the file into the controller.\n"
    "\n"
    "[motion]\n"
    "max_speed = 3.0\n"
    "max_angular = 3.0\n"
    "acceleration = 1.5\n"
    "\n"
    "[battery]\n"
    "low_battery_percent = 20\n"
    "full_battery_percent = 95\n"
    "\n"
    "[safety]\n"
    "obstacle_stop_distance = 0.5\n"
    "laser_range = 10.0\n";

}  // namespace vehicle

namespace {

// Trims spaces, tabs and carriage returns, so files with CRLF line ends read the same. A line that
// is all blank gives an empty string.
std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "section.key" -> value, or false when a line is neither blank, a comment, a [section] nor
// "key = value".
bool parseParameters(const std::string& text, std::map<std::string, std::string>& out) {
  // For example, "max_speed = 3.0" under [motion] becomes "motion.max_speed" with the value "3.0".
  // Keys before any section keep no prefix. A later duplicate key overwrites the earlier one.
  std::istringstream in(text);
  std::string line, section;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      // "[]" is too short and "[ ]" trims to an empty section; both fail.
      if (line.back() != ']' || line.size() < 3) return false;
      section = trim(line.substr(1, line.size() - 2));
      if (section.empty()) return false;
      continue;
    }
    const auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string key = trim(line.substr(0, eq));
    const std::string value = trim(line.substr(eq + 1));
    // Lines such as "x =" or "= 1" fail.
    if (key.empty() || value.empty()) return false;
    out[section.empty() ? key : section + "." + key] = value;
  }
  return true;
}

// The whole value must read as a finite number above zero. For example, "3.0m" fails at the
// leftover text, "inf" fails isfinite, and "0" fails the sign check. A failed value leaves out
// untouched.
bool positiveNumber(const std::map<std::string, std::string>& values, const char* key, double& out) {
  const auto it = values.find(key);
  if (it == values.end()) return true;  // absent: the built-in value stays
  char* end = nullptr;
  const double v = std::strtod(it->second.c_str(), &end);
  if (end == it->second.c_str() || *end != '\0' || !std::isfinite(v) || v <= 0) return false;
  out = v;
  return true;
}

}  // namespace

// Works all or nothing. The values go into locals and are written only after every check passes,
// including low < full ≤ 100. For example, low 20 with full 95 passes, while low 95 with full 20
// fails and changes nothing.
bool Vehicle::State::applyParameters(const std::string& text) {
  std::map<std::string, std::string> values;
  if (!parseParameters(text, values)) return false;
  // A key that the file leaves out takes these built-in values, not the value that is running now.
  double speed_limit = 3.0, angular_limit = 3.0, low = 20, full = 95;
  if (!positiveNumber(values, "motion.max_speed", speed_limit) ||
      !positiveNumber(values, "motion.max_angular", angular_limit) ||
      !positiveNumber(values, "battery.low_battery_percent", low) ||
      !positiveNumber(values, "battery.full_battery_percent", full) || low >= full || full > 100) {
    return false;
  }
  max_speed = speed_limit;
  max_angular = angular_limit;
  low_battery_percent = low;
  full_battery_percent = full;
  details.max_speed = static_cast<float>(max_speed);
  details.max_angular = static_cast<float>(max_angular);
  return true;
}

// --- parameter file

Json Vehicle::State::getAgvControllerParametersFile(const Json&) { return parameters_file; }

// Only the syntax is checked here, and nothing is applied. A file with "max_speed = -1" is stored
// and returns kOk; a later refresh then returns kInvalid.
Json Vehicle::State::setAgvControllerParametersFile(const Json& p) {
  const auto text = param<std::string>(p, "agv_parameters");
  std::map<std::string, std::string> values;
  if (text.empty() || !parseParameters(text, values)) return kInvalid;
  parameters_file = text;
  note("parameter file replaced");
  return kOk;
}

Json Vehicle::State::refreshAgvControllerParametersFile(const Json&) {
  // The values are checked when they are loaded; a bad file leaves the running values alone.
  if (!applyParameters(parameters_file)) return kInvalid;
  note("parameter file loaded");
  return kOk;
}

Json Vehicle::State::resetAgvControllerParametersFile(const Json&) {
  // Unlike set, a reset applies the defaults at once.
  parameters_file = kDefaultParameters;
  applyParameters(parameters_file);
  note("parameter file reset to its defaults");
  return kOk;
}

// --- log, software, firmware

Json Vehicle::State::getAgvLogMessage(const Json&) {
  std::string text;
  // Oldest line first, with every line ending in a newline.
  for (const auto& line : log) text += line + "\n";
  return text;
}

Json Vehicle::State::updateSoftware(const Json& p) {
  const auto path = param<std::string>(p, "upgrade_pack_path");
  // An upgrade package is named "<anything>-<version>.pkg".
  const auto slash = path.find_last_of('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto dash = file.find_last_of('-');
  const std::string suffix = ".pkg";
  // The file needs a dash and must end in ".pkg". A bare ".pkg" is too short.
  if (dash == std::string::npos || file.size() <= suffix.size() ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return kInvalid;
  }
  const std::string version = file.substr(dash + 1, file.size() - suffix.size() - dash - 1);
  // The version may hold only digits and dots. For example, "agv-2.6.0-rc.pkg" reads as version
  // "rc" and is refused; "agv-.pkg" reads as an empty version.
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return kInvalid;
  // Installing is immediate and only appends to the list; the running version stays until
  // switchSoftwareVersion.
  if (std::find(versions.begin(), versions.end(), version) != versions.end()) return kDuplicate;
  versions.push_back(version);
  note("software " + version + " installed from " + path);
  return kOk;
}

Json Vehicle::State::getSoftwareVersionList(const Json&) { return versions; }

Json Vehicle::State::switchSoftwareVersion(const Json& p) {
  const auto version = param<std::string>(p, "software_version");
  if (std::find(versions.begin(), versions.end(), version) == versions.end()) return kUnknown;
  // Switching changes only the reported running version.
  details.version = version;
  note("software " + version + " running");
  return kOk;
}

Json Vehicle::State::uninstallSoftware(const Json& p) {
  const auto version = param<std::string>(p, "software_version");
  const auto it = std::find(versions.begin(), versions.end(), version);
  if (it == versions.end()) return kUnknown;
  // The running version cannot be removed.
  if (version == details.version) return kInUse;
  versions.erase(it);
  note("software " + version + " removed");
  return kOk;
}

Json Vehicle::State::updateFirmware(const Json& p) {
  const auto f = param<FirmwareUpdateParam>(p, "update_firmware");
  // The order of checks sets the code: an update still in progress, a navigation or a speed
  // command each give kBusy, and only then is the file path checked.
  if (!firmware.applied) return kBusy;
  if (navigating() || manual_until >= 0) return kBusy;
  if (f.firmware_file_path.empty()) return kInvalid;
  // UPDATE and FORCED_UPDATE select a part. Parts are listed in a fixed order (left motor, right
  // motor, master board), which getUpdateFirmwareProcess reports through.
  auto wanted = [](FirmwareUpdateMode m) { return m == FirmwareUpdateMode::UPDATE || m == FirmwareUpdateMode::FORCED_UPDATE; };
  firmware.parts.clear();
  firmware.targets.clear();
  if (wanted(f.left_motor)) {
    firmware.parts.push_back("left motor");
    firmware.targets.push_back(&details.left_motor_firmware_version);
  }
  if (wanted(f.right_motor)) {
    firmware.parts.push_back("right motor");
    firmware.targets.push_back(&details.right_motor_firmware_version);
  }
  if (wanted(f.master_board)) {
    firmware.parts.push_back("master board");
    firmware.targets.push_back(&details.master_board_firmware_version);
  }
  if (firmware.parts.empty()) return kInvalid;  // nothing to update
  // ran lets getUpdateFirmwareProcess report. Clearing applied lets nextEvent and processDue
  // finish the update after kFirmwarePartSeconds per part.
  firmware.ran = true;
  firmware.applied = false;
  firmware.begin = now;
  note("firmware update from " + f.firmware_file_path + " started");
  return kOk;
}

Json Vehicle::State::getUpdateFirmwareProcess(const Json&) {
  FirmwareUpdateProcessInfo info;
  if (!firmware.ran) {
    info.update_info = "no firmware update has run";
    return info;
  }
  if (firmware.applied) {
    info.update_info = "firmware update finished";
    info.update_progress = 100.0;
    return info;
  }
  // Worked case: with three parts and 1.5 part-lengths elapsed, the index is 1, so the second
  // listed part is reported and progress is 50.0. The index is capped at the last part.
  const double total = kFirmwarePartSeconds * firmware.parts.size();
  const double elapsed = std::clamp(now - firmware.begin, 0.0, total);
  const auto part = std::min(firmware.parts.size() - 1, static_cast<std::size_t>(elapsed / kFirmwarePartSeconds));
  info.update_info = "updating " + firmware.parts[part] + " firmware";
  // Progress is rounded down to one decimal, for example 33.36 becomes 33.3.
  info.update_progress = std::floor(100.0 * elapsed / total * 10) / 10;
  return info;
}

// --- calibration

Json Vehicle::State::startCollectCalibrationData(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  const auto command = param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  // Collecting also sets RUNNING, so a second start while collecting or calibrating gets kBusy.
  if (calibration.status == FeedbackStatus::RUNNING) return kBusy;
  calibration.status = FeedbackStatus::RUNNING;
  calibration.header = command;
  calibration.collecting = true;
  // Samples are not stored while collecting; they are counted from collect_begin when asked.
  calibration.collect_begin = now;
  calibration.collected = 0;
  note("collecting laser-odometry calibration data");
  return kOk;
}

namespace {

std::uint32_t samplesSince(double begin, double now) {
  // The small addition keeps a product such as 2.9999999 from flooring to 2 when it stands for 3.
  return static_cast<std::uint32_t>(std::floor((now - begin) * kCalibrationSamplesPerSecond + 1e-9));
}

}  // namespace

Json Vehicle::State::cancelCollectCalibrationData(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  (void)param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  if (!calibration.collecting) return kNotNow;
  // The count is kept, so a later startCalibration can use the samples gathered before the cancel.
  calibration.collected = samplesSince(calibration.collect_begin, now);
  calibration.collecting = false;
  calibration.status = FeedbackStatus::CANCELED;
  note("calibration data collection stopped");
  return kOk;
}

Json Vehicle::State::startCalibration(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  const auto command = param<Header>(p, "command_header");
  if (type == CalibrationType::NONE) return kInvalid;
  // Calibration may start while still collecting (using the live count) or after a cancel (using
  // the stored count); only a calibration already running gives kBusy.
  if (calibration.status == FeedbackStatus::RUNNING && !calibration.collecting) return kBusy;
  const std::uint32_t samples =
      calibration.collecting ? samplesSince(calibration.collect_begin, now) : calibration.collected;
  // Too few samples gives kNotNow and leaves the calibration state untouched.
  if (samples < kCalibrationMinSamples) return kNotNow;
  calibration.collected = samples;
  calibration.collecting = false;
  calibration.status = FeedbackStatus::RUNNING;
  calibration.header = command;
  calibration.finish = now + kCalibrationSeconds;
  note("laser-odometry calibration started with " + std::to_string(samples) + " samples");
  return kOk;
}

Json Vehicle::State::getCalibrationProcessInfo(const Json& p) {
  const auto type = param<CalibrationType>(p, "type");
  CalibrationProcessInfo info;
  info.type = type;
  // With NONE, the answer carries the vehicle's own header with kInvalid instead of throwing.
  if (type == CalibrationType::NONE) {
    info.header = reportHeader("calibration");
    info.header.error_code = kInvalid;
    return info;
  }
  // Otherwise the header of the last calibration command is returned with a fresh stamp. The
  // returned type echoes the request, and the count is live while collecting.
  info.header = calibration.header;
  info.header.stamp = stamp();
  info.header.error_code = kOk;
  info.status = calibration.status;
  info.collected_data_count =
      calibration.collecting ? samplesSince(calibration.collect_begin, now) : calibration.collected;
  return info;
}

}  // namespace mavo_sim
