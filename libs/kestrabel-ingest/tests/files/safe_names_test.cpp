/*
 * Checks the file name helpers and the size-limited readers against literal expectations, with
 * small files made in temporary folders. A capped read has three outcomes that the tests keep
 * apart: an error, success without a value when the file exceeds the cap, and success holding the
 * bytes. The hash check takes a cap too, so its file stays at ten bytes while the content changes.
 */
#include "kestrabel/ingest/files/safe_names.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "test_files.hpp"

namespace kestrabel::ingest {
namespace {

using testing::TempFolder;

TEST(SafeNames, NamesAndKinds) {
  const auto openable = std::ranges::count_if(file_kinds(), [](const FileKind& k) { return k.has(OPENABLE); });
  EXPECT_EQ(openable, 77);
  // "../../x:y?.pdf" keeps its last component, with ":" and "?" turned into "_"; names such as
  // "CON.txt" or one made of dots fall back to "file".
  struct Case {
    std::string name, safe;
  } names[] = {{"../../x:y?.pdf", "x_y_.pdf"}, {"CON.txt", "file"}, {"lpt1", "file"}, {"   ", "file"},
               {"...", "file"},            {"a\\b\\c.txt", "c.txt"}, {"bad\x7f", "file"}};
  for (const auto& c : names) EXPECT_EQ(safe_file_name(c.name), c.safe) << c.name;
  for (const char* runs : {"setup.exe", "script.ps1", "archive.zip"}) EXPECT_TRUE(runs_programs(runs)) << runs;
  for (const char* opens : {"README", "notes.", "Photo.JPG", "film.mkv"}) EXPECT_FALSE(runs_programs(opens)) << opens;
}

TEST(SafeNames, CappedReads) {
  TempFolder folder;
  const auto file = folder.write("ten.bin", "0123456789");
  auto exact = read_file_capped(file, 10);
  ASSERT_TRUE(exact.ok() && exact->has_value());
  EXPECT_EQ((*exact)->size(), 10u);
  auto over = read_file_capped(file, 9);
  ASSERT_TRUE(over.ok());
  EXPECT_FALSE(over->has_value());
  EXPECT_FALSE(read_file_capped(folder.path() / "missing", 9).ok());
  const std::string hash = hex_lower(Sha256::of(std::string_view("0123456789")));
  EXPECT_TRUE(check_file_hash(file, hash, 10).has_value());
  // Still ten bytes, so the cap is met and the changed last digit alone makes the hash differ.
  folder.write("ten.bin", "0123456780");
  EXPECT_FALSE(check_file_hash(file, hash, 10).has_value());
}

TEST(SafeNames, CappedReadsOpenOnlyRegularFiles) {
  TempFolder folder;
  const auto pipe = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::filesystem::create_directory(folder.path() / "sub");
  for (const auto& path : {pipe, folder.path() / "sub"}) {
    auto read = read_file_capped(path, 1024);  // a pipe without a writer must not block
    ASSERT_FALSE(read.ok()) << path;
    EXPECT_EQ(read.error().text, NOT_ORDINARY_FILE) << path;
  }
}

}  // namespace
}  // namespace kestrabel::ingest
