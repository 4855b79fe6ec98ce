/*
 * Writes sample records as JSON, reads them back and expects an equal value and the same bytes
 * when written again. Payload records go through one template in both reading modes; commands have
 * their own writer and reader and are checked in a separate test. That test also gathers the kinds
 * of operation it meets, so that an operation with no sample makes it fail.
 */
#include <gtest/gtest.h>

#include <set>

#include "kestrabel/records/command_read.hpp"
#include "kestrabel/records/probe.hpp"
#include "samples.hpp"

namespace kestrabel::records::testing {
namespace {

// Written, read back in both modes, equal; written again, the same bytes.
template <class T>
void round_trip(const std::vector<T>& values) {
  for (const T& value : values) {
    const std::string text = write_json(value);
    SCOPED_TRACE(text);
    // A failed read leaves this helper at the assertion, skipping the remaining values of that
    // list, but the test that called it goes on with its next list.
    for (ReadMode mode : {ReadMode::stored, ReadMode::operation}) {
      json::Read<T> read = read_json<T>(text, mode);
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_TRUE(*read == value);
      // Comparing the text as well catches what equality can let pass: -0.0f and 0.0f compare
      // equal as floats.
      EXPECT_EQ(write_json(*read), text);
    }
  }
}

TEST(RecordsRoundTrip, PayloadRecords) {
  round_trip(sample_outcomes());
  round_trip(sample_attributions());
  round_trip(sample_goals());
  round_trip(std::vector{JudgementSource::User, JudgementSource::Inferred});
  round_trip(std::vector{RetireReason::ContextChanged, RetireReason::InvalidatedByMerge,
                         RetireReason::UserWithdrawn, RetireReason::Undone});
  round_trip(sample_attr_values());
  round_trip(std::vector{bare_attribute(), full_attribute()});
  round_trip(std::vector{bare_provenance(), full_provenance()});
  round_trip(sample_annotations());
  round_trip(sample_requirements());
  round_trip(std::vector{Pairing::ByName, Pairing::ByKind, Pairing::ByIndex});
  round_trip(std::vector{sample_block(false), sample_block(true)});
  round_trip(std::vector{sample_placement(), BlockPlacement{"b", {}}});
  round_trip(std::vector{sample_reading(), ImportedReading{"d", {}, {}}});
  round_trip(std::vector{sample_media(false), sample_media(true)});
  round_trip(sample_imported());
  round_trip(sample_refreshed());
  round_trip(sample_interpreted());
  round_trip(std::vector{Status::Inbox, Status::Considering});
  // The numbers are hard cases for the float writer: a negative zero, a very small value and one
  // close to the largest a 32-bit float can hold.
  round_trip(std::vector{FocalRegion{0.5f, -0.0f, 1e-7f, 3.4e38f}});
  round_trip(std::vector{TextSpan{}, TextSpan{"b", "q", "a"}});
  round_trip(std::vector{Holder{"c", PlacedBy::Reader}, Holder{"", PlacedBy::User}});
  // Index 1 is the full sample; the attributes and media of the one at index 0 are empty and would
  // test nothing here.
  round_trip(sample_interpreted()[1].attributes);
  round_trip(sample_interpreted()[1].media);
  round_trip(std::vector{RefreshedContent{}, RefreshedContent{"text"}});
  round_trip(std::vector{RequirementTest{RequirementOp::AtLeast, 0.0, RequirementUnit::Years, "x"}});
  round_trip(std::vector{ValueSource::User, ValueSource::Extracted, ValueSource::AiInferred, ValueSource::Imported});
  round_trip(std::vector{ReviewState::Unreviewed, ReviewState::Confirmed, ReviewState::Corrected});
  round_trip(std::vector{RequirementMark::Passes, RequirementMark::Fails});
  round_trip(std::vector{MediaKind::Image, MediaKind::Audio, MediaKind::Video, MediaKind::Text,
                         MediaKind::Document, MediaKind::Other});
  round_trip(std::vector{MediaRole::Primary, MediaRole::Context, MediaRole::Detail, MediaRole::Document});
}

TEST(RecordsRoundTrip, EveryOperation) {
  // Holds the variant index of each operation seen. Several commands for one operation, such as
  // the four goals, count once, so the size at the end equals kCommandOperations only when none is
  // left out.
  std::set<std::size_t> seen;
  for (const Command& command : sample_commands()) {
    Result<std::string> text = write_command_json(command);
    ASSERT_TRUE(text);
    SCOPED_TRACE(*text);
    json::Read<Command> read = read_command_json(*text);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_TRUE(*read == command);
    EXPECT_EQ(*write_command_json(*read), *text);
    seen.insert(command.op.index());
  }
  EXPECT_EQ(seen.size(), kCommandOperations);
}

}  // namespace
}  // namespace kestrabel::records::testing
