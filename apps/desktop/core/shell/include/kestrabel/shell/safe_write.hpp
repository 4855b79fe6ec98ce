#pragma once

// Safe file writing lives in the core, which the shell and the imports share;
// the shell keeps its names.

#include "kestrabel/core/safe_write.hpp"

namespace kestrabel::shell {

using core::clear_leftover_temporaries;
using core::IoError;
using core::kNoDirectory;
using core::leftover_cache_size;
using core::short_file_name;
using core::temporary_file_name;
using core::write_file_safely;

}  // namespace kestrabel::shell
