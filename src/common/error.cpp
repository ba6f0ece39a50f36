/*
 * Holds a numeric code and a message text: what() returns the message, and type() maps the code
 * onto an error_type.
 */
#include "mavo_interface/error.h"

namespace mavo_interface {

MavoException::MavoException(int code, const std::string& message) : code_(code), message_(message) {}

// Joins the two texts with a hyphen, so "a" and "b" give "a-b".
MavoException::MavoException(int code, const std::string& a, const std::string& b)
    : code_(code), message_(a + "-" + b) {}

MavoException::~MavoException() noexcept = default;

const char* MavoException::what() const noexcept { return message_.c_str(); }

error_type MavoException::type() const noexcept {
  // Only -9, -10, -11, -12 and -14 have their own type; any other code, -13 or 0 included, gives
  // invalid.
  switch (code_) {
    case -9: return invalid_request;
    case -10: return method_not_found;
    case -11: return invalid_params;
    case -12: return internal_error;
    case -14: return parse_error;
    default: return invalid;
  }
}

}  // namespace mavo_interface
