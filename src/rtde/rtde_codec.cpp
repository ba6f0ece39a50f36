/*
 * Converts RTDE messages to and from nlohmann JSON arrays whose first element is the channel.
 * OutputBuilder writes values into consecutive slots after it, and InputParser reads them back in
 * the same order. Once the array is exhausted, each pop returns its fallback (false, 0, NaN or an
 * empty value) instead of throwing. Double pops turn non-numbers into NaN, while other typed pops
 * use the library's get, which throws on a wrong type. decodeMessage bounds nesting and memory
 * before handing bytes to the CBOR or JSON reader.
 */
#include "rtde/rtde_codec.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "common/document_bounds.h"
#include "types/record_json.h"

namespace mavo_interface {

using Json = nlohmann::json;

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// is_number covers integers too, so 3 gives 3.0, while a string, null, bool or array gives NaN.
double lenientDouble(const Json& j) { return j.is_number() ? j.get<double>() : kNaN; }

// One converted entry per element of an array; a non-array gives an empty list.
template <class F>
auto eachElement(const Json& j, F&& convert) {
  // The element type is whatever convert returns for one element, so a nested converter yields a
  // vector of vectors.
  std::vector<decltype(convert(j))> out;
  if (!j.is_array()) return out;
  out.reserve(j.size());
  for (const auto& e : j) out.push_back(convert(e));
  return out;
}

// For example, [1, "x", null] gives {1.0, NaN, NaN}.
std::vector<double> lenientDoubles(const Json& j) { return eachElement(j, lenientDouble); }

// Any non-string element gives an empty string.
std::string lenientString(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

template <class T, class F>
T popWith(InputParser::Impl& impl, T none, F&& convert) {
  // next advances only when it returns an element, so after exhaustion every further pop keeps
  // returning its fallback.
  const Json* e = impl.next();
  return e ? convert(*e) : none;
}

// A floating value into an integer or a float that cannot hold it is undefined behaviour in
// the library's plain conversion: such values go through the records' own number conversions
// (cut toward zero and wrapped as integral JSON numbers are; beyond the float range, infinity).
// Everything else converts as the library does.
template <class T>
T convert(const Json& e) {
  // bool is integral but is excluded, so it goes through the plain get. char counts as integral,
  // so popChar takes this path too.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (e.is_number_float()) return record_json::integerFromDouble<T>(e.get<double>());
  } else if constexpr (record_json::IsVector<T>::value) {
    // Elements convert recursively under the same rules, so [1.5, 2] read as vector<int32_t> gives
    // {1, 2}. A non-array falls through to get.
    if (e.is_array()) {
      T out;
      out.reserve(e.size());
      for (const auto& element : e) out.push_back(convert<typename T::value_type>(element));
      return out;
    }
  }
  return e.get<T>();
}

// This saturates instead of casting out of range, so 1e39 becomes +infinity.
float narrow(double d) {
  constexpr float kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);  // NaN stays NaN
}

// The default fallback is T{}, for example an empty string or a default-constructed record.
template <class T>
T popTyped(InputParser::Impl& impl, T none = T{}) {
  return popWith(impl, std::move(none), [](const Json& e) { return convert<T>(e); });
}
}  // namespace

// push(const RtdeRecipe&) reaches this through Json(value).
void to_json(Json& j, const RtdeRecipe& r) {
  j = Json{{"to_server", r.to_server},
           {"chanel", r.chanel},
           {"frequency", r.frequency},
           {"trigger", r.trigger},
           {"segments", r.segments}};
}

OutputBuilder::OutputBuilder() : impl_(std::make_unique<Impl>()) {}
OutputBuilder::~OutputBuilder() = default;

// The comma expression pushes, then returns *this so pushes can be chained.
OutputBuilder& OutputBuilder::push(int value) { return impl_->push(value), *this; }
OutputBuilder& OutputBuilder::push(double value) { return impl_->push(value), *this; }
OutputBuilder& OutputBuilder::push(const std::vector<double>& value) { return impl_->push(value), *this; }
// The tuple goes out as the two-element array [int, bool].
OutputBuilder& OutputBuilder::push(const std::tuple<int, bool>& value) {
  return impl_->push(Json::array({std::get<0>(value), std::get<1>(value)})), *this;
}
OutputBuilder& OutputBuilder::push(const short& value) { return impl_->push(value), *this; }
OutputBuilder& OutputBuilder::push(const std::vector<int>& value) { return impl_->push(value), *this; }
OutputBuilder& OutputBuilder::push(const std::vector<short>& value) { return impl_->push(value), *this; }
OutputBuilder& OutputBuilder::push(const std::string& value) { return impl_->push(value), *this; }
// Going through int8_t makes the JSON hold a number, not a one-character string.
OutputBuilder& OutputBuilder::push(char value) { return impl_->push(static_cast<int8_t>(value)), *this; }
OutputBuilder& OutputBuilder::push(const RtdeRecipe& value) { return impl_->push(Json(value)), *this; }

InputParser::InputParser() : impl_(std::make_unique<Impl>()) {}
InputParser::~InputParser() = default;

// The fallback applies only when no element is left. A present element of the wrong type still
// throws from get.
bool InputParser::popBool() { return popTyped<bool>(*impl_, false); }
int32_t InputParser::popInt32() { return popTyped<int32_t>(*impl_, 0); }
int64_t InputParser::popInt64() { return popTyped<int64_t>(*impl_, 0); }
int16_t InputParser::popInt16() { return popTyped<int16_t>(*impl_, 0); }
char InputParser::popChar() { return popTyped<char>(*impl_, 0); }
double InputParser::popDouble() { return popWith(*impl_, kNaN, lenientDouble); }
std::string InputParser::popString() { return popTyped<std::string>(*impl_); }
std::vector<int32_t> InputParser::popVectorInt() { return popTyped<std::vector<int32_t>>(*impl_); }
std::vector<int16_t> InputParser::popVectorInt16() { return popTyped<std::vector<int16_t>>(*impl_); }
std::vector<double> InputParser::popVectorDouble() {
  return popWith(*impl_, std::vector<double>{}, lenientDoubles);
}
// A non-array message element gives an empty list, and a non-array row gives an empty row.
std::vector<std::vector<double>> InputParser::popVectorVectorDouble() {
  return popWith(*impl_, std::vector<std::vector<double>>{},
                 [](const Json& e) { return eachElement(e, lenientDoubles); });
}
Pose2d InputParser::popPose2d() { return popTyped<Pose2d>(*impl_); }
RunningInfo InputParser::popRunningInfo() { return popTyped<RunningInfo>(*impl_); }
AgvDetails InputParser::popAgvDetails() { return popTyped<AgvDetails>(*impl_); }
NavInfo InputParser::popNavInfo() { return popTyped<NavInfo>(*impl_); }

std::vector<Point2d> InputParser::popVectorPoint2d() {
  return popWith(*impl_, std::vector<Point2d>{}, [](const Json& e) {
    return eachElement(e, [](const Json& p) {
      // A non-object entry becomes a NaN point. An object lacking x or y makes at() throw.
      if (!p.is_object()) return Point2d{static_cast<float>(kNaN), static_cast<float>(kNaN)};
      Point2d point;
      point.x = narrow(lenientDouble(p.at("x")));
      point.y = narrow(lenientDouble(p.at("y")));
      return point;
    });
  });
}

std::vector<Header> InputParser::popVectorHeader() {
  return popWith(*impl_, std::vector<Header>{}, [](const Json& e) {
    return eachElement(e, [](const Json& h) {
      Header header;
      // error_code is set before the object check, so a non-object entry still yields code 0.
      header.error_code = 0;
      if (h.is_object()) {
        header.id = lenientString(h.at("id"));
        header.map_id = lenientString(h.at("map_id"));
        header.name = lenientString(h.at("name"));
        const Json& stamp = h.at("stamp");
        // A non-numeric stamp gives 0, and a floating one is cut toward zero by convert.
        header.stamp = stamp.is_number() ? convert<int64_t>(stamp) : 0;
        const Json& code = h.at("error_code");
        header.error_code = code.is_number() ? convert<int32_t>(code) : 0;
      }
      return header;
    });
  });
}

// The remaining elements are copied into a fresh array, which leaves the parser exhausted.
Json InputParser::popRemaining() { return impl_->rest(); }

std::ostream& print(std::ostream& out, const uint8_t* data, std::size_t length) {
  out << "len: " << length << " data: ";
  for (std::size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    // Bytes below 0x20 or from 0x80 print as '-', so 0x41 0x0A prints "A-".
    out << ((byte < 0x20 || byte >= 0x80) ? '-' : static_cast<char>(byte));
  }
  return out;
}

int messageChannel(const Json& message) { return convert<int>(message.at(0)); }

std::vector<uint8_t> encodeMessage(const Json& message) { return Json::to_cbor(message); }

Json decodeMessage(const uint8_t* data, std::size_t length, std::size_t max_package) {
  // The library's CBOR reader recurses once per level: the scan comes first. When the bytes are
  // not CBOR, the reader gave up at the point where the scan did, no deeper.
  const std::size_t budget = memoryBudgetFor(max_package);
  // The bounds check runs over the raw bytes before the recursive reader, so depth and memory are
  // limited first.
  checkCbor(data, length, budget);
  // Strict mode requires all bytes to be consumed, and disabled exceptions yield a discarded
  // value. Tags count as errors.
  Json message = Json::from_cbor(data, data + length, true, false, Json::cbor_tag_handler_t::error);
  if (!message.is_discarded()) return message;
  // JSON text gets its own bounds check. This parse allows exceptions, so bytes that are neither
  // format throw parse_error.
  checkJsonText(reinterpret_cast<const char*>(data), length, budget);
  return Json::parse(data, data + length, nullptr, true, false);
}

}  // namespace mavo_interface
