/*
 * Checks how the text blocks of a document are stored, who holds them, and the small lookups for
 * media and cached results. A reading is stored with replace_document_blocks for one document of
 * one decision, place_block then sets the holders of a block, and the load functions or plain SQL
 * show what was kept. Holders must name stored candidates and blocks must be stored before they
 * are placed, which is why the fixture adds the decisions and candidates first.
 */
#include "kestrabel/store/blocks.hpp"

#include <gtest/gtest.h>

#include "kestrabel/store/media.hpp"
#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using namespace testing;  // NOLINT
using records::PlacedBy;

// The second field is the document's name. The name that counts is the one given to
// replace_document_blocks, so "ignored" must have no effect. The line numbers just follow the
// position.
SourceBlock block(const std::string& id, std::uint64_t position, const std::string& text = "t") {
  return SourceBlock{id, "ignored", position, position + 1, position + 2, text, std::nullopt};
}

class BlocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_ = open_new(folder_);
    add_decision(connection_, "d");
    add_decision(connection_, "e");
    add_candidate(connection_, "d", "a");
    add_candidate(connection_, "d", "b");
  }
  // Writes each block as its id, position and owners, such as "x@0:a:b", so that one comparison
  // covers order, position and holders. A failed read becomes a single line with the error's text,
  // which then shows up in the failed comparison.
  std::vector<std::string> order(const std::string& decision, const std::string& document) {
    std::vector<std::string> out;
    auto blocks = load_document_blocks(connection_, decision, document);
    if (!blocks.ok()) return {blocks.error().display()};
    for (const OwnedBlock& owned : blocks.value()) {
      std::string line = owned.block.id;
      line.append("@").append(std::to_string(owned.block.position));
      for (const std::string& owner : owned.owners) line.append(":").append(owner);
      out.push_back(line);
    }
    return out;
  }
  TempFolder folder_;
  Connection connection_;
};

TEST_F(BlocksTest, ANewReadingKeepsTheBlocksWhoseIdsPersist) {
  // One id holds a double quote and a backslash and must come back unchanged, with its placements
  // still found.
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "doc", {block("x", 0), block("q\"\\", 1), block("z", 2)}).ok());
  // The same document name in another decision, and below it another document in the same
  // decision: replacing "doc" of "d" must leave both alone.
  ASSERT_TRUE(replace_document_blocks(connection_, "e", "doc", {block("other", 0)}).ok());
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "Doc2", {block("w", 0)}).ok());
  ASSERT_TRUE(place_block(connection_, "x", {{"b", PlacedBy::User}, {"a", PlacedBy::Reader}}).ok());
  ASSERT_TRUE(place_block(connection_, "q\"\\", {{"a", PlacedBy::User}}).ok());
  ASSERT_TRUE(place_block(connection_, "z", {{"a", PlacedBy::Reader}}).ok());
  // x was placed with b first and a second, yet its owners come back as a, b.
  EXPECT_EQ(order("d", "doc"), (std::vector<std::string>{"x@0:a:b", "q\"\\@1:a", "z@2:a"}));

  // Same ids in a new order (one repeated, one dropped): positions move,
  // placements stay; the later of two equal ids wins.
  ASSERT_TRUE(
      replace_document_blocks(connection_, "d", "doc", {block("q\"\\", 0), block("x", 5), block("x", 1, "later")}).ok());
  // x was given at position 5 and again at 1 with new text, so one x is left at 1; z was not given
  // and is gone.
  EXPECT_EQ(order("d", "doc"), (std::vector<std::string>{"q\"\\@0:a", "x@1:a:b"}));
  EXPECT_EQ(scalar(connection_, "SELECT text FROM document_blocks WHERE id = 'x'"), "later");
  // All blocks of one reading carry the same time, those that were there before included.
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(DISTINCT read_at) FROM document_blocks WHERE decision_id = 'd'"
                                " AND document = 'doc'"),
            "1");
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM block_owners WHERE block_id = 'z'"), "0");
  EXPECT_EQ(order("e", "doc"), (std::vector<std::string>{"other@0"}));
  // Names are ordered by bytes, the capital D before the small d; an order that ignored case would
  // put "doc" first.
  EXPECT_EQ(*load_read_documents(connection_, "d"), (std::vector<std::string>{"Doc2", "doc"}));

  // An empty reading removes the blocks and their placements, and the document then no longer
  // counts as read.
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "doc", {}).ok());
  EXPECT_TRUE(order("d", "doc").empty());
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM block_owners"), "0");
  ASSERT_TRUE(delete_document_blocks(connection_, "d", "Doc2").ok());
  EXPECT_TRUE(load_read_documents(connection_, "d")->empty());
  EXPECT_EQ(order("e", "doc"), (std::vector<std::string>{"other@0"}));
}

TEST_F(BlocksTest, PlacingABlockMakesItsHoldersExactlyTheList) {
  ASSERT_TRUE(replace_document_blocks(connection_, "d", "doc", {block("x", 0)}).ok());
  // "ghost" is no candidate and is dropped without an error. Of the two entries for a the first
  // one counts, so a stays with User; in a reading it is the later of two equal ids that wins.
  ASSERT_TRUE(place_block(connection_, "x", {{"a", PlacedBy::User}, {"ghost", PlacedBy::User},
                                             {"a", PlacedBy::Reader}, {"b", PlacedBy::Reader}})
                  .ok());
  EXPECT_EQ(*load_block_owners(connection_, "x"),
            (std::vector<Holder>{{"a", PlacedBy::User}, {"b", PlacedBy::Reader}}));
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(DISTINCT placed_at) FROM block_owners"), "1");
  // Placing a block that does not exist succeeds and does nothing to the holders of x.
  ASSERT_TRUE(place_block(connection_, "no-such-block", {{"a", PlacedBy::User}}).ok());
  ASSERT_TRUE(place_block(connection_, "x", {}).ok());
  EXPECT_TRUE(load_block_owners(connection_, "x")->empty());

  exec(connection_, "INSERT INTO block_owners VALUES ('x', 'a', 'reader', 1)");
  auto owners = load_block_owners(connection_, "x");
  ASSERT_FALSE(owners.ok());
  // The column counts the stored word with its quotes: six letters and two quotes make 8.
  EXPECT_EQ(owners.error().display(),
            "stored data could not be read: unknown variant `reader`, expected `READER` or `USER` at line 1 column 8");
  // Mends the holder first, so that the cut-off provenance is the one fault left for the read
  // below to meet.
  exec(connection_, "UPDATE block_owners SET placed_by = 'USER'; UPDATE document_blocks SET provenance_json = '{'");
  auto blocks = load_document_blocks(connection_, "d", "doc");
  ASSERT_FALSE(blocks.ok());
  EXPECT_EQ(blocks.error().kind(), StoreError::Kind::Corrupt);
}

TEST_F(BlocksTest, MediaLookupsAndCaches) {
  add_candidate(connection_, "e", "c");
  exec(connection_, "INSERT INTO media_items (id, candidate_id, path, checksum, kind, role, position, created_at)"
                    " VALUES ('m1', 'a', '/x/File.jpg', 'sum', 'IMAGE', 'PRIMARY', 0, 1),"
                    " ('m2', 'c', '/x/other.jpg', NULL, 'IMAGE', 'PRIMARY', 0, 1)");
  EXPECT_EQ(*find_media_by_path(connection_, "d", "/x/File.jpg"), (MediaMatch{"m1", "a", std::string("sum")}));
  // A path matches only exactly: neither another case nor backslashes for slashes will do. The
  // item m2 has the right path below but belongs to a candidate of "e", so "d" does not find it.
  EXPECT_EQ(*find_media_by_path(connection_, "d", "/x/file.jpg"), std::nullopt);
  EXPECT_EQ(*find_media_by_path(connection_, "d", "\\x\\File.jpg"), std::nullopt);
  EXPECT_EQ(*find_media_by_path(connection_, "d", "/x/other.jpg"), std::nullopt);
  EXPECT_EQ(*load_media_checksum(connection_, "m1"), "sum");
  // An item without a checksum and an item that does not exist both give no value rather than an
  // error.
  EXPECT_EQ(*load_media_checksum(connection_, "m2"), std::nullopt);
  EXPECT_EQ(*load_media_checksum(connection_, "none"), std::nullopt);

  ASSERT_TRUE(store_media_analysis(connection_, "fp", "first").ok());
  // The payload is kept as plain text, so storing something that is not JSON succeeds, and a
  // second store under one fingerprint replaces the first.
  ASSERT_TRUE(store_media_analysis(connection_, "fp", "not json {").ok());
  EXPECT_EQ(*load_media_analysis(connection_, "fp"), "not json {");
  EXPECT_EQ(*load_media_analysis(connection_, "other"), std::nullopt);
  ASSERT_TRUE(store_content_hash(connection_, "fp", "h1").ok());
  ASSERT_TRUE(store_content_hash(connection_, "fp", "h2").ok());
  EXPECT_EQ(*load_content_hash(connection_, "fp"), "h2");
  EXPECT_EQ(*load_content_hash(connection_, "never"), std::nullopt);
  EXPECT_EQ(scalar(connection_, "SELECT COUNT(*) FROM content_hashes"), "1");
}

}  // namespace
}  // namespace kestrabel::store
