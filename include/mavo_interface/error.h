#pragma once
// Failures of the request/response channel. A vehicle operation either raises MavoException
// or, in exception-free mode, returns the placeholder ReturnValue<T>()() and leaves the code
// for RpcClient::errorCode().
//
// Library codes (0 is success everywhere):
//    1 already connected (Unix-socket connect)      -8 connection could not be established
//   -1 not connected / cancelling the socket failed  -9 JSON-RPC invalid request (-32600)
//   -2 not logged in                                -10 JSON-RPC method not found (-32601)
//   -3 socket missing                               -11 JSON-RPC invalid params (-32602)
//   -4 busy: another request holds the connection   -12 JSON-RPC internal error (-32603) or a
//   -5 sending failed                                   malformed reply
//   -6 no matching reply within the request timeout -13 JSON-RPC server error (-32099..-32000)
//   -7 receiving failed                                 or any other controller-defined code
//                                                   -14 JSON parse error, or a local failure
//                                                       (a result that does not convert)

#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "mavo_interface/export.h"

namespace mavo_interface {

enum error_type : int {
  parse_error = -32700,
  invalid_request = -32600,
  method_not_found = -32601,
  invalid_params = -32602,
  internal_error = -32603,
  server_error = internal_error + 1,
  invalid = server_error + 1,
};

class MAVO_SDK_API MavoException : public std::exception {
 public:
  MavoException(int code, const std::string& message);
  // message = a + "-" + b; used as (remote method name, underlying error text).
  MavoException(int code, const std::string& a, const std::string& b);
  virtual ~MavoException() noexcept;

  int code() const noexcept { return code_; }
  const char* what() const noexcept override;
  // The JSON-RPC error behind a library code: -9 invalid_request, -10 method_not_found,
  // -11 invalid_params, -12 internal_error, -14 parse_error; every other code gives `invalid`
  // (-13 covers a whole range of server codes, so it has no single JSON-RPC value either).
  error_type type() const noexcept;

 private:
  int code_;
  std::string message_;
};

// The placeholder that a failed vehicle operation returns in exception-free mode (and every
// operation returns on a dry-run implementation): 0 for numbers, true for bool, the text
// "\"str\"" for strings, a newly made record, the value-0 enumerator, six placeholders for a
// vector. Records and enumerations with other placeholders specialise it beside their type.
template <class T, class Enable = void>
struct ReturnValue {
  T operator()() const { return T{}; }
};

template <>
struct ReturnValue<bool> {
  bool operator()() const { return true; }
};

template <>
struct ReturnValue<std::string> {
  std::string operator()() const { return "\"str\""; }
};

template <class E, class A>
struct ReturnValue<std::vector<E, A>> {
  std::vector<E, A> operator()() const { return std::vector<E, A>(6, ReturnValue<E>()()); }
};

template <class T>
struct ReturnValue<const T&> : ReturnValue<T> {};

}  // namespace mavo_interface
