// The write-ahead log's checkpoint: run by the commit that fills the log, or,
// deferred, noted as due and run when asked.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "workspace_fixture.hpp"

namespace kestrabel::store {
namespace {

using testing::TempFolder;

// About 6 MB of rows in one commit: well past the log's checkpoint size.
constexpr const char* kLargeCommit =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)"
    " INSERT INTO filler SELECT hex(randomblob(2000)) FROM n";
constexpr std::uintmax_t kLargeCommitBytes = 6'000'000;

TEST(Checkpoints, ALargeCommitReachesTheFileAtOnceOrWhenDue) {
  TempFolder folder;
  Connection connection = testing::open_new(folder);
  const std::filesystem::path file = folder.file("workspace.kesta");
  testing::exec(connection, "CREATE TABLE filler (text TEXT)");
  testing::exec(connection, "PRAGMA wal_checkpoint");
  auto size = [&] { return std::filesystem::file_size(file); };

  // As SQLite does by default: the commit copies the log into the file.
  std::uintmax_t before = size();
  testing::exec(connection, kLargeCommit);
  EXPECT_GT(size(), before + kLargeCommitBytes);
  EXPECT_FALSE(connection.checkpoint_due());

  // Deferred: the file is untouched until the due checkpoint runs, once.
  connection.defer_checkpoints(true);
  testing::exec(connection, "INSERT INTO filler VALUES ('small')");
  EXPECT_FALSE(connection.checkpoint_due());
  before = size();
  testing::exec(connection, kLargeCommit);
  EXPECT_EQ(size(), before);
  EXPECT_TRUE(connection.checkpoint_due());
  ASSERT_TRUE(connection.checkpoint_if_due().ok());
  EXPECT_GT(size(), before + kLargeCommitBytes);
  EXPECT_FALSE(connection.checkpoint_due());
  ASSERT_TRUE(connection.checkpoint_if_due().ok());  // nothing due: nothing done

  // A due checkpoint that never ran is run by the next commit made without
  // deferral, so the log never grows without end.
  testing::exec(connection, kLargeCommit);
  EXPECT_TRUE(connection.checkpoint_due());
  connection.defer_checkpoints(false);
  before = size();
  testing::exec(connection, "INSERT INTO filler VALUES ('small')");
  EXPECT_GT(size(), before + kLargeCommitBytes);
  EXPECT_FALSE(connection.checkpoint_due());
  EXPECT_EQ(testing::scalar(connection, "SELECT COUNT(*) FROM filler"), "4502");
}

}  // namespace
}  // namespace kestrabel::store
