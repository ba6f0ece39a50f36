// The reply path of a vehicle operation: the connector's id scan, then the JSON-RPC client's
// checks and the conversion into every result type, with and without exceptions. Whatever the
// controller sends, an operation ends with its result or a library code, never anything else.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "record_types.h"
#include "mavo_interface/error.h"
#include "rpc/id_scan.h"
#include "rpc/json_rpc_client.h"

using namespace mavo_interface;

namespace {
class ReplayConnector : public IClientConnector {
 public:
  std::string reply;
  std::string Send(std::string) override { return reply; }
};

bool isLibraryCode(int code) { return code <= -1 && code >= -14; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool strict : {true, false}) {
    nlohmann::json id;
    try {
      scanId(text, id, strict);
    } catch (const nlohmann::json::exception&) {
      if (!strict) std::abort();  // the lenient scan never raises
    }
  }

  ReplayConnector connector;
  connector.reply = text;
  JsonRpcClient client(connector, version::v2);
  mavo_fuzz::forEachType<mavo_fuzz::ResultTypes>([&](auto tag) {
    using T = decltype(tag);
    client.setExceptionFree(false);
    try {
      (void)client.CallMethodNamed<T>(std::string("id"), "MavoInterface.op", nlohmann::json::object());
    } catch (const MavoException& e) {
      if (!isLibraryCode(e.code())) std::abort();
    }
    client.setExceptionFree(true);
    IClientConnector::error_no = 0;
    (void)client.CallMethodNamed<T>(std::string("id"), "MavoInterface.op", nlohmann::json::object());
    if (IClientConnector::error_no != 0 && !isLibraryCode(IClientConnector::error_no)) std::abort();
  });
  return 0;
}
