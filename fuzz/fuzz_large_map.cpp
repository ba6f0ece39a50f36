// The large-record reader and writer against the general ones. Whatever the controller sends,
// a result read on the fast path is the general reader's result, and a reply the general reader
// refuses is never taken; a map written on the fast path is the JSON library's bytes or its
// error text. Any difference aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "rpc/json_rpc_client.h"
#include "types/large_records.h"

using namespace mavo_interface;

namespace {
// The general reply path of JsonRpcClientBase, as an operation takes it without the fast path.
struct GeneralReader : JsonRpcClientBase {
  using JsonRpcClientBase::readReply;
};

std::string dump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// The fast writer's bytes or error text, beside the library's.
template <class T>
void checkWriter(const T& record) {
  std::string library, fast;
  try {
    library = nlohmann::json(record).dump();
  } catch (const std::exception& e) {
    library = std::string("error: ") + e.what();
  }
  try {
    large_records::appendJson(fast, record);
  } catch (const std::exception& e) {
    fast = std::string("error: ") + e.what();
  }
  if (fast != library) std::abort();
}

template <class T>
void check(const std::string& reply) {
  T general{};
  std::string general_error;
  try {
    general = GeneralReader::readReply(reply).result.template get<T>();
  } catch (const std::exception& e) {
    general_error = e.what();
  }
  T fast{};
  if (large_records::readResult(reply, fast)) {
    if (!general_error.empty()) std::abort();  // taken where the general reader fails
    if (dump(nlohmann::json(fast)) != dump(nlohmann::json(general))) std::abort();
  }
  if constexpr (std::is_same_v<T, MapInfo> || std::is_same_v<T, MapAllInfo>) {
    if (general_error.empty()) checkWriter(general);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
#define MAVO_CHECK(...) check<__VA_ARGS__>(reply);
  MAVO_LARGE_RECORD_RESULTS(MAVO_CHECK)
#undef MAVO_CHECK
  return 0;
}
