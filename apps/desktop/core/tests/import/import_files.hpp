#pragma once

// A temporary folder per test and small files written into it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::core::testing {

class ImportFolder : public ::kestrabel::testing::TempFolder {
 public:
  const std::filesystem::path& root() const { return path(); }
};

}  // namespace kestrabel::core::testing
