#pragma once

// The field tables of the 35 operations, shared by the writer and the
// reader: a field's place in its table is its written place and its place in
// the array form.

#include "kestrabel/records/command.hpp"

namespace kestrabel::records {

using CommandOp = decltype(Command::op);

// The fields of one operation; specialised for each alternative of
// Command::op.
template <class Op>
const json::RecordForm<Op>& op_form();

// The union tagged by "op" over the 35 operations, in operation order.
const json::UnionForm<Command>& command_form();

}  // namespace kestrabel::records
