#pragma once
// What arrives on the script channel: JSON objects in batches that end with "\r\n\r\n". The
// decoder gathers received chunks into batches, cuts each batch into messages and hands the
// messages to the subscriber callbacks. Transport-free, so it can be fed bytes directly.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_interface/log.h"
#include "script/connector_script.h"

namespace mavo_interface {

constexpr const char* kBatchEnd = "\r\n\r\n";

// Cuts a batch into its messages at the boundaries between top-level objects ("}", whitespace,
// "{"), and at a batch end found inside the text. Braces inside JSON strings do not count, so a
// message quoting code is not cut in two. Every piece after the first starts with its "{"; the
// last keeps whatever trails it.
std::vector<std::string> splitBatch(const std::string& batch);
// The same pieces as views into `batch`: the receive path parses them where they lie.
std::vector<std::string_view> splitBatchViews(std::string_view batch);

// The text passed to the variable-update callback for a decoded "updateVariable" message.
// `quote_strings`: a "string" value as its JSON text (quoted) or as the bare string. Raises the
// JSON library's exceptions for a message that does not have the members it needs.
std::string renderValue(const nlohmann::json& message, bool quote_strings);

class ScriptBatchDecoder {
 public:
  // The default bound of one batch, its end included: a peer that never ends its batch must not
  // grow memory without bound.
  static constexpr std::size_t kMaxBatch = 64u << 20;

  explicit ScriptBatchDecoder(bool quote_strings) : quote_strings_(quote_strings) {}

  // Empty callables clear the slot. Safe while a message is being dispatched on another thread.
  void setVariableUpdate(ConnectorScript::VariableUpdate callback);
  void setScriptError(ConnectorScript::ScriptError callback);
  void setScriptErrorWithTraceback(ConnectorScript::ScriptErrorWithTraceback callback);

  // Settable from any thread (bytes > 0); applies from the next chunk on.
  void setMaxBatch(std::size_t bytes) { max_batch_ = bytes; }
  std::size_t maxBatch() const { return max_batch_; }

  // Takes one received chunk; decodes and dispatches every message once the text gathered so
  // far ends a batch (also when the batch end was split across chunks). False when a batch
  // grew beyond the bound: it is dropped undecoded with whatever followed it, and the stream
  // cannot be trusted to find its next batch, so the caller drops the connection.
  bool feed(const char* data, std::size_t size, const LogHandler& log);
  // Decodes one message and calls the matching callback; 0, or -1 after logging at Warning.
  int parseJson(std::string_view text, const LogHandler& log);
  // Forgets a partial batch (a new connection starts clean).
  void reset() { pending_.clear(); }
  std::size_t pending() const { return pending_.size(); }

 private:
  const bool quote_strings_;
  std::atomic<std::size_t> max_batch_{kMaxBatch};
  std::string pending_;
  std::mutex callbacks_mutex_;
  ConnectorScript::VariableUpdate variable_update_;
  ConnectorScript::ScriptError script_error_;
  ConnectorScript::ScriptErrorWithTraceback script_error_traceback_;
};

}  // namespace mavo_interface
