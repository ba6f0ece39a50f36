// What the script channel receives: chunks gathered into batches, cut into messages, each
// decoded by parseJson and handed to the callbacks. The first byte picks the chunk size; fed
// whole or in chunks, the same events must come out in the same order.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "script/script_batch.h"

using namespace mavo_interface;

namespace {
std::vector<std::string> run(bool quote, const char* data, size_t size, size_t piece) {
  std::vector<std::string> events;
  ScriptBatchDecoder decoder(quote);
  decoder.setVariableUpdate([&](const std::string& name, const std::string& value) {
    events.push_back("var " + name + "=" + value);
  });
  decoder.setScriptErrorWithTraceback([&](const std::string& error, const std::string& traceback) {
    events.push_back("err " + error + "|" + traceback);
  });
  const LogHandler quiet = [](int, const char*, int, const std::string&) {};
  for (size_t at = 0; at < size; at += piece) {
    decoder.feed(data + at, std::min(piece, size - at), quiet);
    if (decoder.pending() > ScriptBatchDecoder::kMaxBatch + piece) std::abort();
  }
  decoder.parseJson(std::string(data, size), quiet);
  return events;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 13;
  const char* text = reinterpret_cast<const char*>(data + 1);
  --size;
  for (bool quote : {true, false}) {
    if (run(quote, text, size, size == 0 ? 1 : size) != run(quote, text, size, piece)) std::abort();
  }
  return 0;
}
