#pragma once
// Finds the top-level "id" of a request or reply without building it: the connector only needs the
// id to match a reply to its request, and replies (maps, point clouds) can be megabytes that
// the JSON-RPC client parses anyway.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mavo_interface {

enum class IdScan { kMissing, kFound };

// kFound with `id` set; kMissing for a text without a top-level "id" (or not an object). With
// `strict`, text that is not JSON before the id is found raises the JSON library's parse error,
// the same one a full parse gives; without, it counts as kMissing (the login message).
IdScan scanId(const std::string& text, nlohmann::json& id, bool strict = true);

// The start of `text` up to and including its string id, when the text opens with
// {"id":"<id>" and the id holds no escape or control character; empty otherwise. A reply that
// opens with the same bytes carries the same id.
std::string_view idPrefix(std::string_view text);

}  // namespace mavo_interface
