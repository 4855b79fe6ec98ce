#pragma once

// The corpus commands that read and steer a decision's gathering:
// corpus_view {decision}, expect_machine {decision, name} (plain commands)
// and forget_machine {decision, id} (a task). Each answers the decision's
// CorpusView, built under the gathering lock; they take the gathered state
// as "state" and never hold two of its locks at once. A poisoned lock that
// guards the answer fails the command with "poisoned lock: another task
// failed inside"; a poisoned joined-sessions or released-machines lock
// counts as empty.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::discovery {

std::vector<CommandRow> corpus_rows();

}  // namespace kestrabel::core::discovery
