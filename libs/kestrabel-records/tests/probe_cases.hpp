#pragma once

// Table rows for the record families: a type, a reading mode, an input and
// the probe's whole answer line (the record written back, or the refusal).

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "kestrabel/records/probe.hpp"

namespace kestrabel::records::testing {

inline constexpr ReadMode S = ReadMode::stored;
inline constexpr ReadMode O = ReadMode::operation;

struct Case {
  std::string_view type;
  ReadMode mode;
  std::string_view input;
  std::string_view want;
};

inline void check_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.mode == S ? " stored " : " operation ") + std::string(c.input));
    const auto got = probe_record(c.type, c.mode, c.input);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

}  // namespace kestrabel::records::testing
