/*
 * Builds a script function as text: the constructor opens it with "def name() ", append adds
 * lines, and build closes it with "end"; for example, ScriptWriter("main"), then append("x"), then
 * build() gives "def main() \nx\nend\n".
 */
#include "mavo_interface/script.h"

namespace mavo_interface {
namespace detail {

ScriptWriter::ScriptWriter(const std::string& name)
    : stream_(std::ios::in | std::ios::out) {
  stream_ << "def " << name << "() " << "\n" << std::flush;
}

ScriptWriter& ScriptWriter::append(const std::string& line) {
  stream_ << line << "\n" << std::flush;
  return *this;
}

// Writes the bytes as given with no newline added, so whatever is appended next continues the same
// line unless the data ended with one.
ScriptWriter& ScriptWriter::append(const char* data, std::size_t length) {
  stream_.write(data, static_cast<std::streamsize>(length));
  return *this;
}

// The controller-side syntax of these statements is not ours to define: they write nothing.
ScriptWriter& ScriptWriter::moveJoint() { return *this; }
ScriptWriter& ScriptWriter::moveLine() { return *this; }
ScriptWriter& ScriptWriter::ifCondition() { return *this; }
ScriptWriter& ScriptWriter::elseCondition() { return *this; }
ScriptWriter& ScriptWriter::elseIfCondition() { return *this; }
ScriptWriter& ScriptWriter::whileCondition() { return *this; }

ScriptWriter& ScriptWriter::end() {
  stream_ << "end" << "\n" << std::flush;
  return *this;
}

// Each call writes another "end" line before taking the text, so calling it twice yields two.
std::string ScriptWriter::build() {
  end();
  return stream_.str();
}

}  // namespace detail
}  // namespace mavo_interface
