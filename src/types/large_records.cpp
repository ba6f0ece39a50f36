#include "types/large_records.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <simdjson.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "types/record_members.h"

namespace mavo_interface {
namespace large_records {

namespace {

namespace od = simdjson::ondemand;
using record_json::Members;
using record_json::Presence;

constexpr std::size_t kSmallReply = 64 * 1024;

// Thrown when the text leaves the regular shape; the caller falls back to the general reader.
struct Irregular {};

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool isDigit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }

// ---------------------------------------------------------------------------------------------
// Cell arrays: a bracketed run of integers of at most three digits, which is every grid and
// PNG byte array the controller sends. Structure indexing would cost several bytes of index per
// cell; this loop reads each byte once and keeps only the cells.

// `p` is just past "[" in NUL-terminated text. Returns the position past "]" and adds each cell
// to `out` (a counter, or a writer), or returns nullptr when the run is anything else (a
// fraction, an exponent, a longer number, a leading zero, a non-number).
template <class Out>
const char* scanCells(const char* p, Out& out) {
  while (isSpace(*p)) ++p;
  for (;;) {
    const bool negative = *p == '-';
    p += negative;
    if (!isDigit(*p)) return nullptr;
    int v = *p++ - '0';
    if (v != 0 && isDigit(*p)) {
      v = 10 * v + (*p++ - '0');
      if (isDigit(*p)) v = 10 * v + (*p++ - '0');
    }
    if (isDigit(*p)) return nullptr;  // a leading zero or a fourth digit
    // As the JSON library converts an integer into an 8-bit field: modulo 256.
    out.add(static_cast<std::int8_t>(negative ? -v : v));
    char c = *p;
    while (isSpace(c)) c = *++p;
    if (c == ',') {
      ++p;
      while (isSpace(*p)) ++p;
      continue;
    }
    if (c != ']') return nullptr;
    return p + 1;
  }
}

struct CellCount {
  std::size_t n = 0;
  void add(std::int8_t) { ++n; }
};
struct CellWriter {
  std::int8_t* w;
  void add(std::int8_t cell) { *w++ = cell; }
};

struct CellRun {
  std::size_t at;  // offset of its "[]" in the skeleton
  std::vector<std::int8_t> cells;
};

// The reply with every cell array cut out and replaced by "[]", so that the structure parser
// indexes only the small remainder. A run found inside a string (text that merely looks like
// one) is never taken by a cell field, which the reader notices: it then refuses the reply.
struct Skeleton {
  std::string text;
  std::vector<CellRun> runs;
  std::size_t taken = 0;
  const char* base = nullptr;
};

void cutCells(const std::string& reply, Skeleton& skeleton) {
  const char* const begin = reply.c_str();
  const char* const end = begin + reply.size();
  const char* copied = begin;
  const char* p = begin;
  while ((p = static_cast<const char*>(std::memchr(p, '[', static_cast<std::size_t>(end - p)))) != nullptr) {
    const char* q = p + 1;
    while (isSpace(*q)) ++q;
    if (*q == '-' || isDigit(*q)) {
      // Counted first, then read into a list of its exact size: a run that turns out not to be
      // one ("[0[0[0...") costs the bytes it looked at, never room for the rest of the reply.
      CellCount count;
      if (const char* after = scanCells(q, count)) {
        // Only long runs are worth cutting; short ones are read with the rest.
        if (after - p >= 256) {
          if (skeleton.text.empty()) skeleton.text.reserve(4096);
          skeleton.text.append(copied, p);
          std::vector<std::int8_t> cells(count.n);
          CellWriter writer{cells.data()};
          scanCells(q, writer);
          skeleton.runs.push_back({skeleton.text.size(), std::move(cells)});
          skeleton.text += "[]";
          copied = after;
        }
        p = after;
        continue;
      }
    }
    ++p;
  }
  if (skeleton.runs.empty()) return;
  skeleton.text.append(copied, end);
}

// ---------------------------------------------------------------------------------------------
// The structure, through simdjson's on-demand parser. Scalars are handed to the general
// reader's own conversion (record_json::readValue) as JSON library values, so that a number
// lands in a field exactly as it would there.

bool keyIs(od::raw_json_string key, const char* name) {
  const std::size_t n = std::strlen(name);
  const char* raw = key.raw();
  return std::memcmp(raw, name, n) == 0 && raw[n] == '"';
}

// A string without escapes or control characters (those the two parsers might take
// differently), as the JSON library's value.
std::string_view plainString(od::value& v) {
  const std::string_view token = v.raw_json_token();
  for (const char c : token)
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) throw Irregular{};
  return v.get_string();
}

nlohmann::json scalar(od::value& v) {
  switch (v.type()) {
    case od::json_type::string:
      return nlohmann::json(std::string(plainString(v)));
    case od::json_type::number: {
      const std::string_view token = v.raw_json_token();
      // "-0" is an integer zero to the JSON library; keep the sign question out of it.
      if (token.size() >= 2 && token[0] == '-' && token[1] == '0' &&
          (token.size() == 2 || (token[2] != '.' && token[2] != 'e' && token[2] != 'E')))
        throw Irregular{};
      od::number n = v.get_number();
      switch (n.get_number_type()) {
        case od::number_type::signed_integer: {
          // The JSON library reads a non-negative integer as unsigned.
          const std::int64_t i = n.get_int64();
          if (i >= 0) return nlohmann::json(static_cast<std::uint64_t>(i));
          return nlohmann::json(i);
        }
        case od::number_type::unsigned_integer:
          return nlohmann::json(n.get_uint64());
        case od::number_type::floating_point_number: {
          const double d = n.get_double();
          if (!std::isfinite(d)) throw Irregular{};
          return nlohmann::json(d);
        }
      }
      throw Irregular{};
    }
    case od::json_type::boolean:
      return nlohmann::json(static_cast<bool>(v.get_bool()));
    case od::json_type::null:
      if (v.is_null()) return nlohmann::json(nullptr);
      throw Irregular{};
    default:
      throw Irregular{};
  }
}

template <class T, class = void>
struct HasMembers : std::false_type {};
template <class T>
struct HasMembers<T, std::void_t<decltype(Members<T>::list)>> : std::true_type {};

template <class Record, class F>
void forEachMember(F&& f) {
  std::size_t i = 0;
  std::apply([&](const auto&... m) { ((f(i++, m)), ...); }, Members<Record>::list);
}

template <class T>
void readValue(od::value v, T& out, Skeleton& skeleton);

template <class Record>
void readRecord(od::value v, Record& record, Skeleton& skeleton) {
  od::object object = v.get_object();
  constexpr std::size_t kCount = std::tuple_size_v<std::decay_t<decltype(Members<Record>::list)>>;
  std::array<bool, kCount> seen{};
  for (auto item : object) {
    od::field field = std::move(item);
    const od::raw_json_string key = field.key();
    bool matched = false;
    forEachMember<Record>([&](std::size_t i, const auto& m) {
      if (matched || !keyIs(key, m.key)) return;
      if (seen[i]) throw Irregular{};  // a repeated member: the general reader keeps the last
      seen[i] = matched = true;
      readValue(field.value(), record.*(m.field), skeleton);
    });
    if (!matched) throw Irregular{};
  }
  forEachMember<Record>([&](std::size_t i, const auto& m) {
    if (seen[i]) return;
    if (m.presence == Presence::kRequired) throw Irregular{};
    using Field = std::decay_t<decltype(record.*(m.field))>;
    if (m.presence == Presence::kOptionalReset) record.*(m.field) = Field{};
  });
}

template <class E, class A>
void readArray(od::value v, std::vector<E, A>& out, Skeleton& skeleton) {
  const char* at = std::string_view(v.raw_json_token()).data();
  od::array array = v.get_array();
  if constexpr (std::is_same_v<E, std::int8_t>) {
    if (skeleton.taken < skeleton.runs.size() &&
        static_cast<std::size_t>(at - skeleton.base) == skeleton.runs[skeleton.taken].at) {
      for (auto element : array) {
        (void)element;
        throw Irregular{};
      }
      out = std::move(skeleton.runs[skeleton.taken++].cells);
      return;
    }
  }
  std::vector<E, A> elements;
  for (auto element : array) {
    elements.emplace_back();
    od::value value = std::move(element);
    readValue(value, elements.back(), skeleton);
  }
  out = std::move(elements);
}

template <class T>
void readValue(od::value v, T& out, Skeleton& skeleton) {
  if constexpr (HasMembers<T>::value) {
    readRecord(v, out, skeleton);
  } else if constexpr (record_json::IsVector<T>::value) {
    readArray(v, out, skeleton);
  } else {
    record_json::readValue(scalar(v), out);
  }
}

template <class T>
bool readReply(const std::string& reply, T& result) {
  try {
    Skeleton skeleton;
    cutCells(reply, skeleton);
    const std::string* text = &reply;
    if (!skeleton.runs.empty()) {
      skeleton.text.reserve(skeleton.text.size() + simdjson::SIMDJSON_PADDING);
      text = &skeleton.text;
    } else if (reply.capacity() < reply.size() + simdjson::SIMDJSON_PADDING) {
      skeleton.text.reserve(reply.size() + simdjson::SIMDJSON_PADDING);
      skeleton.text = reply;
      text = &skeleton.text;
    }
    skeleton.base = text->data();
    // Small replies reuse the thread's parser; a large one gets its own, whose buffers grow
    // with the text and are not worth keeping between occasional large replies.
    static thread_local od::parser small_parser;
    std::optional<od::parser> large_parser;
    if (text->size() > kSmallReply) large_parser.emplace();
    od::parser& parser = large_parser ? *large_parser : small_parser;
    od::document document = parser.iterate(simdjson::padded_string_view(text->data(), text->size(), text->capacity()));
    od::object root = document.get_object();
    bool id = false, version = false, read = false;
    for (auto item : root) {
      od::field field = std::move(item);
      const od::raw_json_string key = field.key();
      od::value value = field.value();
      if (keyIs(key, "id") && !id) {
        id = true;
        plainString(value);
      } else if (keyIs(key, "jsonrpc") && !version) {
        version = true;
        plainString(value);
      } else if (keyIs(key, "result") && !read) {
        read = true;
        readValue(value, result, skeleton);
      } else {
        throw Irregular{};  // "error", anything else, or a repeated member
      }
    }
    // Text after the root (the JSON library refuses it) leaves a token where the end should be.
    const bool at_end = document.current_location().error() != simdjson::SUCCESS;
    return id && read && at_end && skeleton.taken == skeleton.runs.size();
  } catch (...) {
    // Irregular, simdjson's own errors and the conversions' errors alike: the general reader
    // reads the reply again and gives its result or its error.
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Writing: the members in the order the JSON library's object keeps them (sorted keys), cell
// arrays from a table, everything else through the library itself.

struct CellTexts {
  std::array<std::array<char, 8>, 256> text{};  // "-128," and so on, the comma included
  std::array<std::uint8_t, 256> size{};
  CellTexts() {
    for (int v = -128; v < 128; ++v) {
      const std::string s = std::to_string(v) + ",";
      const auto i = static_cast<std::uint8_t>(v);
      std::memcpy(text[i].data(), s.data(), s.size());
      size[i] = static_cast<std::uint8_t>(s.size());
    }
  }
};

// Text and comma of one cell.
inline std::size_t cellSize(std::int8_t c) {
  return 2u + (c < 0) + (c >= 10 || c <= -10) + (c >= 100 || c <= -100);
}

// The length of all cells' texts with their commas. Sixteen cells at a time where the processor
// allows: this pass must cost little beside the writing pass.
std::size_t cellsSize(const std::int8_t* c, std::size_t n) {
  std::size_t total = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i nine = _mm_set1_epi8(9), minus_nine = _mm_set1_epi8(-9);
  const __m128i n99 = _mm_set1_epi8(99), minus_99 = _mm_set1_epi8(-99);
  while (n - i >= 16) {
    // Each step adds at most 3 to a byte lane: 85 steps fit before the lanes are summed.
    __m128i extra = zero;
    for (int step = 0; step < 85 && n - i >= 16; ++step, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i));
      const __m128i negative = _mm_cmplt_epi8(v, zero);
      const __m128i two_digits = _mm_or_si128(_mm_cmpgt_epi8(v, nine), _mm_cmplt_epi8(v, minus_nine));
      const __m128i three_digits = _mm_or_si128(_mm_cmpgt_epi8(v, n99), _mm_cmplt_epi8(v, minus_99));
      extra = _mm_sub_epi8(extra, negative);
      extra = _mm_sub_epi8(extra, two_digits);
      extra = _mm_sub_epi8(extra, three_digits);
    }
    const __m128i sums = _mm_sad_epu8(extra, zero);
    total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  total += 2 * i;
#endif
  for (; i < n; ++i) total += cellSize(c[i]);
  return total;
}

void appendCells(std::string& out, const std::vector<std::int8_t>& cells) {
  if (cells.empty()) {
    out += "[]";
    return;
  }
  static const CellTexts kTexts;
  // "[" and "]" in place of the last comma.
  const std::size_t length = 1 + cellsSize(cells.data(), cells.size());
  const std::size_t at = out.size();
  // Eight bytes are stored per cell whatever its length; the slack keeps the last in bounds.
  out.resize(at + length + 8);
  char* w = &out[at];
  *w++ = '[';
  for (const std::int8_t c : cells) {
    const auto i = static_cast<std::uint8_t>(c);
    std::memcpy(w, kTexts.text[i].data(), 8);
    w += kTexts.size[i];
  }
  w[-1] = ']';
  out.resize(at + length);
}

template <class Record>
const std::array<std::size_t, std::tuple_size_v<std::decay_t<decltype(Members<Record>::list)>>>& keyOrder() {
  static const auto order = [] {
    std::array<std::size_t, std::tuple_size_v<std::decay_t<decltype(Members<Record>::list)>>> o{};
    std::array<const char*, o.size()> keys{};
    forEachMember<Record>([&](std::size_t i, const auto& m) { keys[i] = m.key; });
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
    std::sort(o.begin(), o.end(), [&](std::size_t a, std::size_t b) { return std::strcmp(keys[a], keys[b]) < 0; });
    return o;
  }();
  return order;
}

template <class T>
void appendValue(std::string& out, const T& value) {
  out += nlohmann::json(value).dump();
}
void appendValue(std::string& out, const std::vector<std::int8_t>& cells) { appendCells(out, cells); }
void appendValue(std::string& out, const MapInfo& map) { appendJson(out, map); }

template <class Record>
void appendRecord(std::string& out, const Record& record) {
  out += '{';
  bool first = true;
  for (const std::size_t wanted : keyOrder<Record>()) {
    forEachMember<Record>([&](std::size_t i, const auto& m) {
      if (i != wanted) return;
      if (!first) out += ',';
      first = false;
      out += '"';
      out += m.key;
      out += "\":";
      appendValue(out, record.*(m.field));
    });
  }
  out += '}';
}

}  // namespace

template <class T>
bool readResult(const std::string& reply, T& result) {
  return readReply(reply, result);
}
#define MAVO_READ_RESULT(...) template bool readResult(const std::string&, __VA_ARGS__&);
MAVO_LARGE_RECORD_RESULTS(MAVO_READ_RESULT)
#undef MAVO_READ_RESULT

void appendJson(std::string& out, const MapInfo& record) { appendRecord(out, record); }
void appendJson(std::string& out, const MapAllInfo& record) { appendRecord(out, record); }

}  // namespace large_records
}  // namespace mavo_interface
