#pragma once
// How results reach standard output: aligned text for a person, or with --json one JSON document
// per result for a program. Subcommands build both forms and hand them here.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mavo_cli {

class Output {
 public:
  explicit Output(bool json) : json_(json) {}
  bool json() const { return json_; }

  // --json: `document` pretty-printed. Text mode: nothing (the text forms follow).
  void document(const nlohmann::json& document) const;
  // Text mode only: columns under a header row, each as wide as its widest cell.
  void table(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows) const;
  // Text mode only: "name   value" lines with the values aligned.
  void fields(const std::vector<std::pair<std::string, std::string>>& fields) const;
  // Text mode only: one line.
  void line(const std::string& text) const;

 private:
  bool json_;
};

// "1 path", "3 paths": `noun` is the singular, and takes an "s" for any other count.
std::string count(std::size_t n, const std::string& noun);
// A number with `digits` decimals.
std::string fixed(double value, int digits = 2);
// An enumerator's name as the controller writes it ("FINISHED").
template <class E>
std::string name(E value) {
  return nlohmann::json(value).get<std::string>();
}

}  // namespace mavo_cli
