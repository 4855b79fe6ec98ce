#pragma once

#include <span>
#include <string_view>

#include "kestrabel/records/command.hpp"

namespace kestrabel::records {

// Reads a stored command text back into a Command: the whole text is read
// once, the "op" member found wherever it stands and the other members
// buffered; then the operation's members are read from the buffer, with the
// payload tolerances of operation records (a tag given as its position, `{}`
// for null in a one-key enumeration object). A command may also be an array
// of the op name and the members in order.
//
// Refusals of the text, of the top value's kind and of "op" carry their
// place (" at line {} column {}" in message()); refusals of the members do
// not. Only whitespace may follow, checked after the members were read.
// Nothing is looked up: ids, keys and references are taken as they stand.
json::Read<Command> read_command_json(std::string_view text);

// The 35 op names in operation order.
std::span<const std::string_view> command_op_names();

}  // namespace kestrabel::records
