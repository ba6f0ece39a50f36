#include "rpc/json_rpc_client.h"

#include <mutex>
#include <random>

#include "types/record_json.h"

namespace mavo_interface {

JsonRpcException::JsonRpcException(std::int64_t code_, const std::string& message_, const nlohmann::json& data_)
    : code(code_), message(message_), data(data_) {
  text = std::to_string(code) + ": " + message;
  if (!data.is_null()) text += ", data: " + data.dump();
}

JsonRpcException JsonRpcException::fromJson(const nlohmann::json& error) {
  auto code = error.find("code");
  auto message = error.find("message");
  // A non-negative code is read as an unsigned number and does not qualify.
  if (code != error.end() && code->is_number_integer() && !code->is_number_unsigned() &&
      message != error.end() && message->is_string()) {
    auto data = error.find("data");
    return JsonRpcException(code->get<std::int64_t>(), message->get<std::string>(),
                            data != error.end() ? *data : nlohmann::json());
  }
  return JsonRpcException(-32603,
                          "invalid error response: \"code\" (negative number) and \"message\" (string) are required");
}

JsonRpcResponse JsonRpcClientBase::call_method(const JsonRpcId& id, const std::string& method,
                                               const nlohmann::json& params) {
  nlohmann::json request = {{"method", method}};
  std::visit([&](const auto& v) { request["id"] = v; }, id);
  if (version_ == version::v2) request["jsonrpc"] = "2.0";
  if (!params.empty() && !params.is_null()) {
    request["params"] = params;
  } else if (params.is_array()) {
    request["params"] = nlohmann::json::array();
  } else if (version_ == version::v1) {
    request["params"] = nullptr;
  }

  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(connector_.Send(request.dump()));
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonRpcException(-32700, std::string("invalid JSON response from server: ") + e.what());
  }

  if (reply.is_object()) {
    auto error = reply.find("error");
    if (error != reply.end()) {
      if (error->is_object()) throw JsonRpcException::fromJson(*error);
      if (error->is_string()) throw JsonRpcException(-32603, error->get<std::string>());
    }
    auto result = reply.find("result");
    auto rid = reply.find("id");
    if (result != reply.end() && rid != reply.end()) {
      JsonRpcResponse response;
      if (rid->is_string()) {
        response.id = rid->get<std::string>();
      } else if (rid->is_number_float()) {
        // The plain conversion is undefined for a value beyond int (a duplicate "id" key can
        // bring one past the connector's match).
        response.id = record_json::integerFromDouble<int>(rid->get<double>());
      } else {
        response.id = rid->get<int>();
      }
      response.result = std::move(*result);
      return response;
    }
  }
  throw JsonRpcException(-32603, "invalid server response: neither \"result\" nor \"error\" fields found");
}

std::string JsonRpcClient::get_uuid() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id(18, '-');
  std::lock_guard<std::mutex> guard(mutex);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13) continue;
    id[i] = kAlphabet[pick(generator)];
  }
  return id;
}

int JsonRpcClient::libraryCode(std::int64_t code) {
  switch (code) {
    case -32600: return -9;
    case -32601: return -10;
    case -32602: return -11;
    case -32603: return -12;
    case -32700: return -14;
    default: return -13;  // -32099..-32000 and anything the controller defines itself
  }
}

}  // namespace mavo_interface
