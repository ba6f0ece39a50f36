// Every record's reader on arbitrary JSON (text, or CBOR when the first byte says so). A record
// read once and written back must read back to the same JSON text: nothing is corrupted on the way.
#include <cstdint>
#include <cstdlib>

#include "common/document_bounds.h"
#include "record_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool cbor = data[0] & 1;
  nlohmann::json j;
  try {
    // Records reach the readers only through the channels' scans, which refuse documents the
    // library's recursive walks cannot take.
    const std::size_t budget = mavo_interface::memoryBudgetFor(size);
    if (cbor) {
      mavo_interface::checkCbor(data + 1, size - 1, budget);
    } else {
      mavo_interface::checkJsonText(reinterpret_cast<const char*>(data + 1), size - 1, budget);
    }
    // Even without exceptions the CBOR reader raises for an array or map size beyond max_size.
    j = cbor ? nlohmann::json::from_cbor(data + 1, data + size, true, false)
             : nlohmann::json::parse(data + 1, data + size, nullptr, false);
  } catch (const nlohmann::json::exception&) {
    return 0;
  }
  if (j.is_discarded()) return 0;
  mavo_fuzz::forEachType<mavo_fuzz::RecordTypes>([&](auto tag) {
    using T = decltype(tag);
    for (const nlohmann::json* candidate : {&j, j.is_array() && !j.empty() ? &j[0] : &j}) {
      T value{};
      try {
        candidate->get_to(value);
      } catch (const nlohmann::json::exception&) {
        continue;  // refused: a library error the caller maps to a code
      }
      const nlohmann::json once = value;
      const nlohmann::json twice = once.get<T>();
      // Compared as text: a NaN (CBOR carries them) is unequal to itself as a value.
      const auto text = [](const nlohmann::json& j) {
        return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      };
      if (text(once) != text(twice)) std::abort();
    }
  });
  return 0;
}
