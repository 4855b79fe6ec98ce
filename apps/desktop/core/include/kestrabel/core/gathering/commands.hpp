#pragma once

// The gathering commands, which read and steer a decision's gathering:
// corpus_view {decision}, expect_machine {decision, name} (plain commands),
// forget_machine {decision, id} (a task), and add_local_folder
// (gathering_round.hpp). Each answers the decision's
// CorpusView, built under the gathering lock; they take the registered
// GatheredState as "state" and never hold two of its locks at once. A poisoned lock that
// guards the answer fails the command with "poisoned lock: another task
// failed inside"; a poisoned joined-sessions or released-machines lock
// counts as empty.

#include <vector>

#include "kestrabel/core/dispatcher.hpp"

namespace kestrabel::core::gathering {

std::vector<CommandRow> gathering_rows();

}  // namespace kestrabel::core::gathering
