#include "script/script_batch.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

#include "common/document_bounds.h"

namespace mavo_interface {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The characters the cutting scan has to look at, inside a JSON string and between strings; it
// passes over everything else in a tight loop (most of a message is names and texts).
struct ScanStops {
  bool in_string[256] = {};
  bool outside[256] = {};
  constexpr ScanStops() {
    for (const char c : {'\\', '"', '\r', '\n'}) in_string[static_cast<unsigned char>(c)] = true;
    for (const char c : {'"', '{', '[', ']', '}', '\r'}) outside[static_cast<unsigned char>(c)] = true;
  }
};
constexpr ScanStops kStops;

}  // namespace

std::vector<std::string> splitBatch(const std::string& batch) {
  const auto views = splitBatchViews(batch);
  return std::vector<std::string>(views.begin(), views.end());
}

std::vector<std::string_view> splitBatchViews(std::string_view batch) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  const std::size_t n = batch.size();
  // A boundary: the piece so far ends at `end` (exclusive) and the next one starts at the "{"
  // found after the whitespace from `from`. Returns where the scan goes on.
  auto cutBefore = [&](std::size_t end, std::size_t from) -> std::size_t {
    std::size_t j = from;
    while (j < n && isSpace(batch[j])) ++j;
    if (j < n && batch[j] == '{' && j > end) {
      pieces.push_back(batch.substr(start, end - start));
      start = j;
      return j;
    }
    return from;
  };
  const auto skip = [&](std::size_t i, const bool (&stops)[256]) {
    while (i < n && !stops[static_cast<unsigned char>(batch[i])]) ++i;
    return i;
  };
  for (std::size_t i = 0; i < n; ++i) {
    if (in_string) {
      if (escaped) {
        escaped = false;
        continue;
      }
      i = skip(i, kStops.in_string);
      if (i == n) break;
      const char c = batch[i];
      if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else {
        // A JSON string holds no raw line ends: this one was never closed. Leave it, so that
        // the messages after a broken one are still found.
        in_string = false;
        --i;
      }
      continue;
    }
    i = skip(i, kStops.outside);
    if (i == n) break;
    const char c = batch[i];
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '}') {
      if (depth > 0) --depth;
      if (depth == 0 && i + 1 < n && isSpace(batch[i + 1])) {
        const std::size_t next = cutBefore(i + 1, i + 1);
        if (next != i + 1) i = next - 1;  // the loop's ++i lands on the "{"
      }
    } else if (c == '\r' && batch.compare(i, 4, kBatchEnd) == 0) {
      // A batch end ends whatever came before it, even a message too broken to close.
      depth = 0;
      bool content = false;
      for (std::size_t k = start; k < i && !content; ++k) content = !isSpace(batch[k]);
      if (content) {
        const std::size_t next = cutBefore(i, i + 4);
        if (next != i + 4) i = next - 1;
      }
    }
  }
  pieces.push_back(batch.substr(start));
  return pieces;
}

namespace {

// A string member without a copy; anything else raises what get<std::string>() raises.
const std::string& stringAt(const nlohmann::json& message, const char* key) {
  const nlohmann::json& value = message.at(key);
  if (!value.is_string()) (void)value.get<std::string>();
  return value.get_ref<const std::string&>();
}

bool isLuaName(const std::string& key) {
  if (key.empty() || std::isdigit(static_cast<unsigned char>(key[0]))) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Keys "1" to "n" and nothing else: a list whose values are not all numbers.
bool isSequence(const nlohmann::json& object) {
  std::size_t index = 0;
  for (const auto& item : object.items()) {
    (void)item;
    if (!object.contains(std::to_string(++index))) return false;
  }
  return true;
}

// A table with named keys as the script would write it ({x = 1.5, tag = "a"}), so that it reads
// as the list form does ({1, 2}) instead of coming back empty.
std::string tableText(const nlohmann::json& value) {
  if (value.is_string()) return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (value.is_null()) return "nil";
  if (!value.is_structured()) return value.dump();
  std::string text = "{";
  auto add = [&](const std::string& key, const nlohmann::json& item) {
    if (text.size() > 1) text += ", ";
    if (!key.empty()) text += (isLuaName(key) ? key : "[" + tableText(key) + "]") + " = ";
    text += tableText(item);
  };
  if (value.is_array()) {
    for (const auto& item : value) add("", item);
  } else if (isSequence(value)) {
    for (std::size_t i = 1; i <= value.size(); ++i) add("", value.at(std::to_string(i)));
  } else {
    for (const auto& [key, item] : value.items()) add(key, item);
  }
  return text + "}";
}

}  // namespace

std::string renderValue(const nlohmann::json& message, bool quote_strings) {
  const std::string& type = stringAt(message, "type");
  const nlohmann::json& value = message.at("value");
  if (type == "nil") return "nil";
  if (type == "string" && !quote_strings) return value.get<std::string>();
  if (type != "table") return value.dump();
  if (value.is_array()) {
    std::ostringstream out;
    out << "{";
    bool first = true;
    for (const auto& element : value) {
      double number;
      if (element.is_number()) {
        number = element.get<double>();
      } else if (element.is_boolean()) {
        number = element.get<bool>() ? 1 : 0;
      } else {
        return value.dump();
      }
      if (!first) out << ", ";
      first = false;
      out << number;
    }
    out << "}";
    return out.str();
  }
  if (value.is_object() && value.contains("name")) return value.at("name").get<std::string>();
  if (value.is_object()) return tableText(value);
  return "";
}

void ScriptBatchDecoder::setVariableUpdate(ConnectorScript::VariableUpdate callback) {
  std::lock_guard<std::mutex> guard(callbacks_mutex_);
  variable_update_ = std::move(callback);
}

void ScriptBatchDecoder::setScriptError(ConnectorScript::ScriptError callback) {
  std::lock_guard<std::mutex> guard(callbacks_mutex_);
  script_error_ = std::move(callback);
}

void ScriptBatchDecoder::setScriptErrorWithTraceback(ConnectorScript::ScriptErrorWithTraceback callback) {
  std::lock_guard<std::mutex> guard(callbacks_mutex_);
  script_error_traceback_ = std::move(callback);
}

bool ScriptBatchDecoder::feed(const char* data, std::size_t size, const LogHandler& log) {
  const std::size_t bound = max_batch_;
  // Only the new bytes (and the three before them, for an end split across chunks) can hold a
  // batch end not seen before.
  const std::size_t from = pending_.size() < 3 ? 0 : pending_.size() - 3;
  pending_.append(data, size);
  // Every complete batch is decoded now, each on its own: a read that also brings the start of
  // the next batch must not hold the finished one back, and batches that share a read must give
  // the messages they give when they arrive apart (a broken one must not swallow the next).
  std::vector<std::string_view> batches;  // views into pending_, decoded before it changes
  std::size_t begin = 0;
  for (std::size_t at = pending_.find(kBatchEnd, from); at != std::string::npos;
       at = pending_.find(kBatchEnd, begin)) {
    batches.push_back(std::string_view(pending_).substr(begin, at + 4 - begin));
    begin = at + 4;
  }
  for (const std::string_view batch : batches) {
    if (batch.size() > bound) {
      pending_.clear();
      return false;
    }
    for (const std::string_view piece : splitBatchViews(batch)) parseJson(piece, log);
  }
  if (pending_.size() - begin > bound) {
    pending_.clear();
    return false;
  }
  pending_.erase(0, begin);
  return true;
}

int ScriptBatchDecoder::parseJson(std::string_view piece, const LogHandler& log) {
  // A piece whose start needs no repair (every regular message) is parsed where it lies.
  std::string repaired;
  if (!piece.empty() && piece[0] == '"') {
    repaired.append("{").append(piece);
  } else if (piece.compare(0, 2, "{\"") != 0) {
    repaired.append("{\"").append(piece);
  }
  const std::string_view text = repaired.empty() ? piece : std::string_view(repaired);
  try {
    // The dumps below recurse once per level, and a batch of tiny values costs the library
    // many times its size: both are refused before the tree is built.
    checkJsonText(text.data(), text.size(), memoryBudgetFor(max_batch_));
    const nlohmann::json message = nlohmann::json::parse(text.begin(), text.end(), nullptr, true, false);
    // A top level that is not an object fails here with the library's type error.
    static const nlohmann::json kNoEvent;
    const auto found = message.is_object() ? message.find("event") : message.end();
    const nlohmann::json& event =
        message.is_object() ? (found != message.end() ? *found : kNoEvent) : message.at("event");
    // Compared as a string in place: comparing the JSON value with a text builds a JSON string
    // of the text for every message.
    const std::string* kind = event.is_string() ? &event.get_ref<const std::string&>() : nullptr;
    if (kind && *kind == "updateVariable") {
      ConnectorScript::VariableUpdate callback;
      {
        std::lock_guard<std::mutex> guard(callbacks_mutex_);
        callback = variable_update_;
      }
      if (callback) {
        const std::string value = renderValue(message, quote_strings_);
        callback(stringAt(message, "name"), value);
      }
    }
    if (kind && *kind == "error") {
      ConnectorScript::ScriptError one;
      ConnectorScript::ScriptErrorWithTraceback two;
      {
        std::lock_guard<std::mutex> guard(callbacks_mutex_);
        one = script_error_;
        two = script_error_traceback_;
      }
      if (two) {
        two(message.at("data").dump(), message.contains("traceback") ? message["traceback"].dump() : std::string());
      } else if (one) {
        one(message.at("data").dump());
      }
    }
  } catch (const std::exception& e) {
    MAVO_LOG(log, Warning) << "Parse json string |" << text << "| FAILED:" << e.what();
    return -1;
  } catch (...) {
    // A callback may throw anything; on the receive thread it would end the process.
    MAVO_LOG(log, Warning) << "Parse json string |" << text << "| FAILED:" << "not a standard exception";
    return -1;
  }
  return 0;
}

}  // namespace mavo_interface
