#include "common/document_bounds.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mavo_interface {

namespace {

// What the JSON library spends on a value: the value itself, and for a container or a long
// string the object it allocates beside it.
constexpr std::size_t kValueCost = 16;
constexpr std::size_t kContainerCost = kValueCost + 32;
constexpr std::size_t kStringCost = kValueCost + 32;

[[noreturn]] void refuse(int id, std::size_t byte, const std::string& what) {
  throw nlohmann::json::parse_error::create(id, byte, what, nullptr);
}

std::string tooDeep() { return "nested deeper than " + std::to_string(kMaxNestingDepth) + " levels"; }

std::string overBudget(std::size_t budget) {
  return "the document exceeds the memory budget of " + std::to_string(budget) + " bytes";
}

// Adds to a running cost and refuses once the budget is spent.
class Cost {
 public:
  Cost(int id, std::size_t budget) : id_(id), budget_(budget) {}
  void add(std::size_t bytes, std::size_t at) {
    spent_ = bytes > budget_ - spent_ ? budget_ + 1 : spent_ + bytes;
    if (spent_ > budget_) refuse(id_, at + 1, overBudget(budget_));
  }

 private:
  int id_;
  std::size_t budget_;
  std::size_t spent_ = 0;
};

// What each byte of JSON text outside a string starts.
enum Byte : std::uint8_t { kOther, kOpen, kClose, kQuote, kScalar };

constexpr auto kJsonBytes = [] {
  struct Table {
    Byte of[256] = {};
  } t;
  t.of[static_cast<unsigned char>('[')] = t.of[static_cast<unsigned char>('{')] = kOpen;
  t.of[static_cast<unsigned char>(']')] = t.of[static_cast<unsigned char>('}')] = kClose;
  t.of[static_cast<unsigned char>('"')] = kQuote;
  for (const char c : std::string_view("-0123456789tfn")) t.of[static_cast<unsigned char>(c)] = kScalar;
  return t;
}();

bool continuesScalar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-';
}

}  // namespace

void checkJsonText(const char* data, std::size_t length, std::size_t memory_budget) {
  Cost cost(101, memory_budget);
  std::size_t depth = 0;
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    switch (kJsonBytes.of[c]) {
      case kOther:
        ++i;
        break;
      case kOpen:
        if (++depth > kMaxNestingDepth) refuse(101, i + 1, tooDeep());
        cost.add(kContainerCost, i);
        ++i;
        break;
      case kClose:
        if (depth > 0) --depth;
        ++i;
        break;
      case kScalar:
        cost.add(kValueCost, i);
        while (++i < length && continuesScalar(static_cast<unsigned char>(data[i]))) {
        }
        break;
      case kQuote: {
        const std::size_t start = i++;
        while (i < length && data[i] != '"') i += data[i] == '\\' ? 2 : 1;
        cost.add(kStringCost + (i - start), start);
        ++i;
        break;
      }
    }
  }
}

namespace {

// A CBOR item's head: its major type and its argument, or false when the bytes end first.
struct Head {
  std::uint8_t major = 0;
  std::uint8_t info = 0;
  std::uint64_t argument = 0;
  bool indefinite = false;
};

bool readHead(const std::uint8_t* data, std::size_t length, std::size_t& i, Head& head) {
  if (i >= length) return false;
  const std::uint8_t initial = data[i++];
  head.major = initial >> 5;
  head.info = initial & 0x1f;
  head.indefinite = head.info == 31;
  if (head.info < 24 || head.indefinite) {
    head.argument = head.info < 24 ? head.info : 0;
    return true;
  }
  if (head.info > 27) return false;  // reserved: not CBOR
  const std::size_t bytes = std::size_t{1} << (head.info - 24);
  if (length - i < bytes) return false;
  head.argument = 0;
  for (std::size_t k = 0; k < bytes; ++k) head.argument = (head.argument << 8) | data[i++];
  return true;
}

}  // namespace

bool checkCbor(const std::uint8_t* data, std::size_t length, std::size_t memory_budget) {
  constexpr std::uint64_t kIndefinite = ~std::uint64_t{0};
  // The items still to come in each open container; a map counts keys and values.
  std::uint64_t remaining[kMaxNestingDepth];
  std::size_t depth = 0;
  Cost cost(112, memory_budget);
  std::size_t i = 0;
  for (;;) {
    // Close every container whose items are all there.
    while (depth > 0 && remaining[depth - 1] == 0) --depth;
    if (depth == 0 && i > 0) return i == length;
    if (depth > 0 && remaining[depth - 1] == kIndefinite && i < length && data[i] == 0xff) {
      ++i;
      remaining[depth - 1] = 0;
      continue;
    }
    if (depth > 0 && remaining[depth - 1] != kIndefinite) --remaining[depth - 1];
    const std::size_t at = i;
    Head head;
    if (!readHead(data, length, i, head)) return false;
    switch (head.major) {
      case 0:
        cost.add(kValueCost, at);
        break;
      case 1:
        if (head.argument > 0x7fffffffffffffffu) refuse(112, at + 1, "CBOR integer below -2^63");
        cost.add(kValueCost, at);
        break;
      case 2:
      case 3:
        if (head.indefinite) {
          // Chunks of the same major type up to a break.
          std::size_t chunks = 0;
          for (;;) {
            if (i >= length) return false;
            if (data[i] == 0xff) {
              ++i;
              break;
            }
            Head chunk;
            if (!readHead(data, length, i, chunk) || chunk.major != head.major || chunk.indefinite) return false;
            if (length - i < chunk.argument) return false;
            i += static_cast<std::size_t>(chunk.argument);
            chunks += static_cast<std::size_t>(chunk.argument);
          }
          cost.add(kStringCost + chunks, at);
        } else {
          if (length - i < head.argument) return false;
          i += static_cast<std::size_t>(head.argument);
          cost.add(kStringCost + static_cast<std::size_t>(head.argument), at);
        }
        break;
      case 4:
      case 5: {
        if (depth == kMaxNestingDepth) refuse(112, at + 1, tooDeep());
        cost.add(kContainerCost, at);
        std::uint64_t items = head.argument;
        if (!head.indefinite && head.major == 5) {
          if (items > (kIndefinite - 1) / 2) return false;
          items *= 2;
        }
        remaining[depth++] = head.indefinite ? kIndefinite : items;
        break;
      }
      case 6:
        return false;  // a tag: the reader refuses it where it stands, before anything inside
      case 7:
        if (head.indefinite) return false;  // a break outside an indefinite container
        cost.add(kValueCost, at);
        break;
    }
  }
}

}  // namespace mavo_interface
