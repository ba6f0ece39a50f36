#pragma once
// JSON-RPC 2.0 over a connector. The generic layer builds requests and checks replies; the
// library layer turns every failure into a library code: MavoException, or in exception-free
// mode the placeholder result and the calling thread's error_no.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "mavo_interface/error.h"
#include "rpc/connector.h"
#include "types/large_records.h"

namespace mavo_interface {

class JsonRpcException : public std::exception {
 public:
  // The code is kept at full width: a controller's own code may lie outside int, and narrowing
  // it could turn it into a JSON-RPC code it is not (-4294999897 into -32601).
  JsonRpcException(std::int64_t code, const std::string& message, const nlohmann::json& data = nullptr);
  // From a JSON-RPC error object; a malformed one gives -32603 with a message that says why.
  static JsonRpcException fromJson(const nlohmann::json& error);

  std::int64_t Code() const noexcept { return code; }
  const char* what() const noexcept override { return text.c_str(); }

  std::int64_t code;
  std::string message;
  nlohmann::json data;
  std::string text;  // "code: message[, data: <compact data>]"
};

using JsonRpcId = std::variant<int, std::string>;

struct JsonRpcResponse {
  JsonRpcId id;
  nlohmann::json result;
};

enum class version { v1, v2 };

// Named parameters written straight into the request text (an object, with its keys in the
// order the JSON library would sort them), for records whose tree would cost far more than
// their text. Called inside the call, so that its errors are the call's errors.
using ParamsWriter = std::function<void(std::string& out)>;

class JsonRpcClientBase {
 public:
  JsonRpcClientBase(IClientConnector& connector, version v) : connector_(connector), version_(v) {}
  virtual ~JsonRpcClientBase() = default;

  JsonRpcResponse call_method(const JsonRpcId& id, const std::string& method, const nlohmann::json& params) {
    return readReply(exchange(id, method, params), connector_.maxReplySize());
  }

  // Results that carry large arrays are read without the JSON library's tree when the reply
  // has the regular shape; any other reply goes the general way, with its results and errors.
  template <class T, class Params>
  T CallMethodNamed(const JsonRpcId& id, const std::string& method, const Params& params) {
    const std::string reply = exchange(id, method, params);
    if constexpr (large_records::Readable<T>::value) {
      T result;
      if (large_records::readResult(reply, result)) return result;
    }
    JsonRpcResponse response = readReply(reply, connector_.maxReplySize());
    if constexpr (std::is_same_v<T, int>) {
      return intResult(response.result);
    } else {
      return response.result.template get<T>();
    }
  }

 protected:
  // Writes the request, sends it and returns the reply text.
  std::string exchange(const JsonRpcId& id, const std::string& method, const nlohmann::json& params);
  std::string exchange(const JsonRpcId& id, const std::string& method, const ParamsWriter& params);
  // The request text up to its "params" member: the keys are written in the JSON library's
  // order, so the bytes are those of the dumped object.
  std::string requestHead(const JsonRpcId& id, const std::string& method) const;
  // Refuses, as text that is not JSON, a reply nested deeper than kMaxNestingDepth or costing
  // more memory than the budget of `max_reply`, the connection's reply bound.
  static JsonRpcResponse readReply(const std::string& reply, std::size_t max_reply = kDefaultMaxReply);
  // An operation's int result: an integer in the range of int (or a float holding one), else
  // the JSON library's type error; never a value wrapped or cut into another.
  static int intResult(const nlohmann::json& result);
  std::string send(std::string request);


  IClientConnector& connector_;
  version version_;
};

class JsonRpcClient : public JsonRpcClientBase {
 public:
  JsonRpcClient(IClientConnector& connector, version v) : JsonRpcClientBase(connector, v), conn_(&connector) {}

  // One call with named parameters (an object; an empty one sends no "params").
  template <class T, class Params = nlohmann::json>
  T CallMethodNamed(const JsonRpcId& id, const std::string& method, const Params& params) {
    int code = 0;
    std::string message;
    try {
      return JsonRpcClientBase::CallMethodNamed<T>(id, method, params);
    } catch (const JsonRpcException& e) {
      code = libraryCode(e.Code());
      message = method + "-" + e.what();
    } catch (const MavoException& e) {
      IClientConnector::error_no = e.code();
      if (!conn_->exception_free) throw;
      return ReturnValue<T>()();
    } catch (const std::exception& e) {
      code = -14;
      message = method + "-" + e.what();
    } catch (...) {
      code = -14;
      message = method + "-" + "Unkown exception";
    }
    IClientConnector::error_no = code;
    if (!conn_->exception_free) throw MavoException(code, message);
    return ReturnValue<T>()();
  }

  int setExceptionFree(bool enable) {
    conn_->exception_free = enable;
    return 0;
  }
  int errorCode() const { return IClientConnector::error_no; }

  // A fresh request id: 8-4-4 characters from [0-9a-zA-Z], from one process-wide generator.
  static std::string get_uuid();
  // The library code of a JSON-RPC error code. Codes outside the JSON-RPC table (a controller's
  // own codes) count as server errors (-13): never success, never a stale code.
  static int libraryCode(std::int64_t json_rpc_code);

 private:
  IClientConnector* conn_;
};

}  // namespace mavo_interface
