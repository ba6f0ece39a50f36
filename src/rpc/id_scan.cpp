/*
 * Finds the top-level "id" of JSON text through the library's SAX interface, stopping the parse
 * once that value arrives so that large replies are never built into a tree. IdScanner counts
 * container depth, and key() arms want_ only for an "id" key directly inside the outermost object.
 * The next value or opening container is then captured and ends the parse. scanId turns the
 * scanner's flags into a result, and idPrefix matches a leading string id byte by byte without
 * parsing.
 */
#include "rpc/id_scan.h"

namespace mavo_interface {

namespace {

using json = nlohmann::json;

// Stops the parse as soon as the top-level "id" has its value.
class IdScanner {
 public:
  json id;
  bool found = false;
  bool invalid = false;

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(json::number_integer_t v) { return value(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value(v); }
  bool number_float(json::number_float_t v, const json::string_t&) { return value(v); }
  bool string(json::string_t& v) { return value(v); }
  bool binary(json::binary_t& v) { return value(json::binary(v)); }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& k) {
    // Every key resets want_, so only the value right after a depth-1 "id" key is taken; keys
    // inside nested objects or arrays sit at depth 2 or more.
    want_ = depth_ == 1 && k == "id";
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    invalid = true;
    return false;
  }

 private:
  bool value(json v) {
    if (!want_) return true;
    id = std::move(v);
    found = true;
    // Returning false halts sax_parse; found tells this stop apart from one caused by a parse
    // error.
    return false;
  }
  // A structured id can never equal a request's string id; its kind is enough.
  bool open(json empty) {
    // The parse stops before the container's contents are read, so {"id":{"a":1}} yields an empty
    // object.
    if (want_) return value(std::move(empty));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool want_ = false;
};

}  // namespace

IdScan scanId(const std::string& text, json& id, bool strict) {
  IdScanner scanner;
  json::sax_parse(text, &scanner);
  if (scanner.found) {
    id = std::move(scanner.id);
    return IdScan::kFound;
  }
  if (scanner.invalid && strict) {
    // Only reached on text that failed to parse, so a full second parse costs time only on
    // failures.
    const json raise = json::parse(text);  // throws, with the parser's own message
    (void)raise;
  }
  return IdScan::kMissing;
}

std::string_view idPrefix(std::string_view text) {
  static constexpr std::string_view kOpening = "{\"id\":\"";
  // For {"id":"ab","result":1} the result is {"id":"ab"; any other spacing or key order gives an
  // empty view.
  if (text.compare(0, kOpening.size(), kOpening) != 0) return {};
  for (std::size_t i = kOpening.size(); i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') return text.substr(0, i + 1);
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return {};
  }
  return {};
}

}  // namespace mavo_interface
