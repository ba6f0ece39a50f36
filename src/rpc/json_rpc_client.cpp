/*
 * Builds JSON-RPC requests as strings, sends them through the connector, and turns reply text into
 * a JsonRpcResponse or a JsonRpcException. exchange writes the head with requestHead, then params
 * either from a json value or from a ParamsWriter that appends straight into the request. send
 * turns a parse_error from the connector into the -32700 exception. readReply checks the reply
 * text against a budget derived from the reply bound before parsing. intResult, get_uuid and
 * libraryCode convert integer results, make request ids and map error codes to the library's own.
 */
#include "rpc/json_rpc_client.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <random>

#include "common/document_bounds.h"
#include "types/record_json.h"

namespace mavo_interface {

JsonRpcException::JsonRpcException(std::int64_t code_, const std::string& message_, const nlohmann::json& data_)
    : code(code_), message(message_), data(data_) {
  // The text is built once here, with data only when present: code -32601 and message "x" give
  // "-32601: x".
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
  // A malformed error object still raises, as an internal error with a fixed message.
  return JsonRpcException(-32603,
                          "invalid error response: \"code\" (negative number) and \"message\" (string) are required");
}

namespace {

// A string as the JSON library writes it; plain text (the method names and request ids) needs
// no escaping and no tree.
void appendString(std::string& out, const std::string& s) {
  // char may be signed, so bytes from 0x80 up fail the range test and go through the library, as
  // do quotes, backslashes and control characters. "move" is written as "move" in quotes, with no
  // tree built.
  const bool plain = std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; });
  if (!plain) {
    out += nlohmann::json(s).dump();
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

void appendDump(std::string& out, const nlohmann::json& value) {
  // The library's own serializer, writing into the request instead of a string of its own.
  nlohmann::detail::serializer<nlohmann::json> serializer(nlohmann::detail::output_adapter<char>(out), ' ',
                                                          nlohmann::json::error_handler_t::strict);
  // No pretty printing, no ASCII escaping and indent 0. The strict handler throws a type_error on
  // invalid UTF-8 instead of writing it.
  serializer.dump(value, false, false, 0);
}

}  // namespace

std::string JsonRpcClientBase::requestHead(const JsonRpcId& id, const std::string& method) const {
  std::string text = "{\"id\":";
  if (const auto* s = std::get_if<std::string>(&id)) {
    appendString(text, *s);
  } else {
    text += std::to_string(std::get<int>(id));
  }
  // Only version 2 requests carry the "jsonrpc" member.
  if (version_ == version::v2) text += ",\"jsonrpc\":\"2.0\"";
  text += ",\"method\":";
  appendString(text, method);
  return text;
}

std::string JsonRpcClientBase::exchange(const JsonRpcId& id, const std::string& method, const nlohmann::json& params) {
  std::string text = requestHead(id, method);
  // A non-empty value, a scalar included, is written as is, and an empty array as []. An empty
  // object or null becomes null under version 1 and is left out under version 2.
  if (!params.empty() && !params.is_null()) {
    text += ",\"params\":";
    appendDump(text, params);
  } else if (params.is_array()) {
    text += ",\"params\":[]";
  } else if (version_ == version::v1) {
    text += ",\"params\":null";
  }
  text += '}';
  return send(std::move(text));
}

std::string JsonRpcClientBase::exchange(const JsonRpcId& id, const std::string& method, const ParamsWriter& params) {
  std::string text = requestHead(id, method);
  // The writer must append exactly one complete JSON value; nothing here checks what it writes.
  text += ",\"params\":";
  params(text);
  text += '}';
  return send(std::move(text));
}

namespace {
JsonRpcException invalidJson(const nlohmann::json::parse_error& e) {
  return JsonRpcException(-32700, std::string("invalid JSON response from server: ") + e.what());
}
}  // namespace

std::string JsonRpcClientBase::send(std::string request) {
  try {
    return connector_.Send(std::move(request));
  } catch (const nlohmann::json::parse_error& e) {
    throw invalidJson(e);  // the connector's look for the reply's id found no JSON
  }
}

JsonRpcResponse JsonRpcClientBase::readReply(const std::string& text, std::size_t max_reply) {
  nlohmann::json reply;
  try {
    // The check runs on the raw text before any tree exists, with a memory budget derived from
    // max_reply.
    checkJsonText(text.data(), text.size(), memoryBudgetFor(max_reply));
    reply = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    throw invalidJson(e);
  }

  if (reply.is_object()) {
    auto error = reply.find("error");
    // An error member wins over result. One that is neither an object nor a string is ignored, and
    // the reply must then carry result and id.
    if (error != reply.end()) {
      if (error->is_object()) throw JsonRpcException::fromJson(*error);
      if (error->is_string()) throw JsonRpcException(-32603, error->get<std::string>());
    }
    auto result = reply.find("result");
    auto rid = reply.find("id");
    // Both members are required: a reply with a result but no id, or a reply that is not an
    // object, reaches the final throw.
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

int JsonRpcClientBase::intResult(const nlohmann::json& result) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  // The library reports non-negative integers as unsigned, so 3000000000 is caught here as above
  // the int range and falls through to the range error.
  if (result.is_number_unsigned()) {
    if (result.get<std::uint64_t>() <= static_cast<std::uint64_t>(kMax)) return result.get<int>();
  } else if (result.is_number_integer()) {
    const auto value = result.get<std::int64_t>();
    if (value >= kMin && value <= kMax) return static_cast<int>(value);
  } else if (result.is_number_float()) {
    const double value = result.get<double>();
    // The truncation test accepts 2.0 as 2 and rejects 2.5.
    if (value >= kMin && value <= kMax && std::trunc(value) == value) return static_cast<int>(value);
  }
  // The library's own text for what is no number at all (a boolean among them, which its
  // conversion would let through as 0 or 1).
  if (!result.is_number()) {
    throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + result.type_name(),
                                             nullptr);
  }
  throw nlohmann::json::type_error::create(302, "type must be an integer in the range of int, but is " + result.dump(),
                                           nullptr);
}

std::string JsonRpcClient::get_uuid() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // The generator is shared by all threads, so drawing from it is serialised; the distribution is
  // local to each call.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string id(18, '-');
  std::lock_guard<std::mutex> guard(mutex);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The dashes stay at positions 8 and 13, giving the shape xxxxxxxx-xxxx-xxxx with 16
    // characters drawn from 62.
    if (i == 8 || i == 13) continue;
    id[i] = kAlphabet[pick(generator)];
  }
  return id;
}

int JsonRpcClient::libraryCode(std::int64_t code) {
  // The standard JSON-RPC codes map to the library's -9 to -14, leaving out -13 for them. Every
  // other code becomes -13.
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
