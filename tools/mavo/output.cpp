/*
 * Writes command results to standard output in one of two modes chosen at construction: document
 * prints only with --json, and table, fields and line print only without it, so a command calls
 * both and only one form appears. count and fixed format the words and numbers used in those
 * texts.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>

namespace mavo_cli {

void Output::document(const nlohmann::json& document) const {
  if (!json_) return;
  // Replace, not throw, on text that is not UTF-8: a controller's free text must not cost the
  // whole answer.
  std::puts(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

// Each column is as wide as its widest cell, header included; cells beyond the header's columns
// are dropped. Two spaces separate columns and a row's last cell is not padded. With no rows,
// "(none)" follows the header.
void Output::table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) const {
  if (json_) return;
  std::vector<std::size_t> width(head.size());
  for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size() && c < width.size(); ++c) width[c] = std::max(width[c], row[c].size());
  }
  auto print = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < cells.size() && c < width.size(); ++c) {
      text += cells[c];
      if (c + 1 < cells.size()) text += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    std::puts(text.c_str());
  };
  print(head);
  for (const auto& row : rows) print(row);
  if (rows.empty()) std::puts("(none)");
}

void Output::fields(const std::vector<std::pair<std::string, std::string>>& fields) const {
  if (json_) return;
  std::size_t width = 0;
  for (const auto& f : fields) width = std::max(width, f.first.size());
  // %-*s pads each key to the longest key's width.
  for (const auto& [key, value] : fields) std::printf("%-*s  %s\n", static_cast<int>(width), key.c_str(), value.c_str());
}

void Output::line(const std::string& text) const {
  if (!json_) std::puts(text.c_str());
}

std::string count(std::size_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

}  // namespace mavo_cli
