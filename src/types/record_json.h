#pragma once
// One description per record drives both of its JSON conversions: the list of its members
// (key, field, presence), in the order the reader looks them up. The writer walks the same
// list; the JSON object sorts its keys, so the order does not show on the wire.

#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mavo_interface/type.h"

namespace mavo_interface {
namespace record_json {

enum class Presence {
  kRequired,
  kOptionalKeep,   // absent: the field keeps what it held
  kOptionalReset,  // absent: the field becomes a newly made value
};

template <class Record, class Field>
struct Member {
  const char* key;
  Field Record::*field;
  Presence presence;
};

template <class Record, class Field>
constexpr Member<Record, Field> member(const char* key, Field Record::*field,
                                       Presence presence = Presence::kRequired) {
  return {key, field, presence};
}

// Specialised beside each record's conversions: `static constexpr auto list = std::make_tuple(
// member("key", &Record::field), ...);`, in reading order.
template <class Record>
struct Members;

// Cut toward zero, then reduce modulo 2^64 as integer conversion does: the same result that an
// integral JSON number of that value gives, and no undefined conversion for values that do not
// fit (1e30, -1.5 into an unsigned field).
template <class Int>
Int integerFromDouble(double d) {
  if (!std::isfinite(d)) return 0;
  d = std::trunc(d);
  constexpr double kTwo63 = 9223372036854775808.0;
  constexpr double kTwo64 = 2.0 * kTwo63;
  if (d >= -kTwo63 && d < kTwo63) return static_cast<Int>(static_cast<std::int64_t>(d));
  d = std::fmod(d, kTwo64);  // exact; |d| >= 2^63 makes it a multiple of 2^11
  if (d < 0) d += kTwo64;
  return static_cast<Int>(static_cast<std::uint64_t>(d));
}

// The library's own number conversions are kept for what they define well; floating values
// into narrower types are converted here, where the library's static_cast would be undefined
// for values out of range.
template <class Number>
void readNumber(const nlohmann::json& j, Number& out) {
  if (!j.is_number()) {
    // A boolean is no number here either (the library lets one into an int or a float but not
    // into an int64); get<double>() raises the library's "type must be number" error for it.
    (void)j.get<double>();
    return;
  }
  if constexpr (std::is_integral_v<Number>) {
    if (j.is_number_float()) {
      out = integerFromDouble<Number>(j.get<double>());
      return;
    }
  } else if constexpr (std::is_same_v<Number, float>) {
    if (j.is_number_float()) {
      // Beyond the float range the conversion is undefined; the controller's intent is "huge".
      constexpr float kMax = std::numeric_limits<float>::max();
      constexpr float kInf = std::numeric_limits<float>::infinity();
      const double d = j.get<double>();
      out = d > kMax ? kInf : d < -kMax ? -kInf : static_cast<float>(d);
      return;
    }
  }
  j.get_to(out);
}

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <class T>
void readValue(const nlohmann::json& j, T& out);

template <class E, class A>
void readArray(const nlohmann::json& j, std::vector<E, A>& out) {
  if (!j.is_array()) {
    j.get_to(out);  // never succeeds: the library raises "type must be array, but is ..."
    return;
  }
  std::vector<E, A> elements(j.size());
  for (std::size_t i = 0; i < elements.size(); ++i) readValue(j[i], elements[i]);
  out = std::move(elements);
}

template <class T>
void readValue(const nlohmann::json& j, T& out) {
  if constexpr (std::is_arithmetic_v<T> && !std::is_same_v<T, bool>) {
    readNumber(j, out);
  } else if constexpr (IsVector<T>::value) {
    readArray(j, out);
  } else {
    j.get_to(out);  // strings, flags, enumerations and nested records
  }
}

template <class Record>
void writeRecord(nlohmann::json& j, const Record& record) {
  nlohmann::json object = nlohmann::json::object();
  std::apply([&](const auto&... m) { ((object[m.key] = record.*(m.field)), ...); }, Members<Record>::list);
  j = std::move(object);
}

template <class Record, class Field>
void readMember(const nlohmann::json& j, Record& record, const Member<Record, Field>& m) {
  if (m.presence != Presence::kRequired) {
    const auto it = j.find(m.key);
    if (it == j.end()) {
      if (m.presence == Presence::kOptionalReset) record.*(m.field) = Field{};
      return;
    }
    readValue(*it, record.*(m.field));
    return;
  }
  readValue(j.at(m.key), record.*(m.field));
}

template <class Record>
void readRecord(const nlohmann::json& j, Record& record) {
  std::apply([&](const auto&... m) { (readMember(j, record, m), ...); }, Members<Record>::list);
}

}  // namespace record_json
}  // namespace mavo_interface

// The two exported conversions of one record, both driven by its Members list.
#define MAVO_DEFINE_RECORD_JSON(Record)                                                                       \
  void to_json(nlohmann::json& j, const Record& value) { ::mavo_interface::record_json::writeRecord(j, value); } \
  void from_json(const nlohmann::json& j, Record& value) { ::mavo_interface::record_json::readRecord(j, value); }
