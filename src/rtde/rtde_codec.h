#pragma once
// What the connection needs from the message codec besides the public builder and parser.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_interface/rtde.h"

namespace mavo_interface {

class OutputBuilder::Impl {
 public:
  // The message must outlive every push; the builder does not own it.
  void setJsonData(nlohmann::json& message) {
    message_ = &message;
    position_ = 1;
  }
  template <class V>
  void push(V&& value) {
    if (!message_) return;
    (*message_)[position_++] = std::forward<V>(value);
  }

 private:
  std::size_t position_ = 1;
  nlohmann::json* message_ = nullptr;
};

class InputParser::Impl {
 public:
  void setJsonData(nlohmann::json message) {
    message_ = std::move(message);
    is_array_ = message_.is_array();
    position_ = 1;
  }
  // The next element, or null when none is left; advances past a returned element.
  const nlohmann::json* next() {
    if (!is_array_ || position_ < 0 || static_cast<std::size_t>(position_) >= message_.size()) return nullptr;
    return &message_[static_cast<std::size_t>(position_++)];
  }
  nlohmann::json rest() {
    nlohmann::json out = nlohmann::json::array();
    while (const nlohmann::json* e = next()) out.push_back(*e);
    return out;
  }

 private:
  nlohmann::json message_;
  bool is_array_ = false;
  int position_ = 1;
};

// The channel of a received message (its first element). A floating channel is cut toward zero
// and wrapped as an integral one is, instead of going through an undefined conversion; a
// missing or non-numeric one raises the JSON library's error.
int messageChannel(const nlohmann::json& message);

// CBOR, as the controller expects every message.
std::vector<uint8_t> encodeMessage(const nlohmann::json& message);
// The largest package the connection takes unless the application sets another bound.
constexpr std::size_t kDefaultMaxPackage = std::size_t{16} << 20;

// One strict CBOR item (no tags), else JSON text; a payload that is neither raises
// nlohmann::json::parse_error, as does one nested deeper than kMaxNestingDepth or costing more
// memory than the budget of `max_package`, the connection's size bound.
nlohmann::json decodeMessage(const uint8_t* data, std::size_t length, std::size_t max_package = kDefaultMaxPackage);

}  // namespace mavo_interface
