// A real-time payload as the polling thread handles it: decoded (CBOR, else JSON text), logged
// as text, its channel read, then taken apart by a subscriber with every pop in turn. A payload
// may be refused with the library's exceptions, which the handler logs; nothing else may happen.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "rtde/rtde_codec.h"

using namespace mavo_interface;

namespace {
using Pop = std::function<void(InputParser&)>;
const std::vector<Pop>& pops() {
  static const std::vector<Pop> all = {
      [](InputParser& p) { p.popBool(); },         [](InputParser& p) { p.popInt32(); },
      [](InputParser& p) { p.popInt64(); },        [](InputParser& p) { p.popInt16(); },
      [](InputParser& p) { p.popChar(); },         [](InputParser& p) { p.popDouble(); },
      [](InputParser& p) { p.popString(); },       [](InputParser& p) { p.popVectorInt(); },
      [](InputParser& p) { p.popVectorInt16(); },  [](InputParser& p) { p.popVectorDouble(); },
      [](InputParser& p) { p.popVectorVectorDouble(); },
      [](InputParser& p) { p.popPose2d(); },       [](InputParser& p) { p.popRunningInfo(); },
      [](InputParser& p) { p.popAgvDetails(); },   [](InputParser& p) { p.popNavInfo(); },
      [](InputParser& p) { p.popVectorPoint2d(); }, [](InputParser& p) { p.popVectorHeader(); },
  };
  return all;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json message;
  try {
    message = decodeMessage(data, size);
    (void)message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!message.is_array()) return 0;
    (void)messageChannel(message);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  for (const Pop& pop : pops()) {
    InputParser parser;
    parser.impl().setJsonData(message);
    for (std::size_t i = 0; i < message.size(); ++i) {
      try {
        pop(parser);
      } catch (const nlohmann::json::exception&) {
      }
    }
  }
  return 0;
}
