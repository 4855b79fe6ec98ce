#include "kestrabel/records/command_read.hpp"

#include "command_forms.hpp"

namespace kestrabel::records {

// The first pass streams the text (syntax, nesting, the top value's kind and
// "op", all placed); the second reads the buffered members in operation
// record mode, unplaced; "trailing characters" is checked last.
json::Read<Command> read_command_json(std::string_view text) {
  return json::read_body_with(
      text, [](json::Source& src) { return json::read_union(src, command_form()); },
      json::ReadOptions::operation_record());
}

}  // namespace kestrabel::records
