/*
 * Exercises write_file_safely on real folders: it creates missing parents, leaves only the
 * finished target behind and clears old temporaries that earlier writes of the same target left. A
 * folder is listed on its first write and that listing is remembered for the process, so leftovers
 * must be in place before the first write if the sweep is to find them. Each test therefore works
 * in a new TempFolder, which no earlier write has listed.
 */
#include "kestrabel/shell/safe_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::shell {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using ::kestrabel::testing::read_file;

void touch(const fs::path& p, std::chrono::seconds age) {
  // The stream is a temporary object, closed at the end of this statement. The time must be set
  // after that, since a later write would make the file young again.
  std::ofstream(p) << "x";
  fs::last_write_time(p, fs::file_time_type::clock::now() - age);
}

// A set makes the comparison independent of the order in which directory_iterator returns entries,
// which is unspecified.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(ShortFileName, KeepsUpTo180BytesAndCutsLongerOnCharacterBoundaries) {
  const std::string a180(180, 'a');
  EXPECT_EQ(short_file_name(a180), a180);

  const std::string a181(181, 'a');
  const std::string digest = hex_lower(Sha256::of(a181));
  // A shortened name is 160 bytes of the original, "~" and 16 hex digits, 177 bytes in all. The
  // digest covers the whole name, so long names that differ only after the cut still get different
  // results.
  EXPECT_EQ(short_file_name(a181), std::string(160, 'a') + "~" + digest.substr(0, 16));

  // "é" is two bytes: with 159 ASCII bytes first, byte 160 continues it.
  struct Case {
    std::size_t ascii;
    std::string tail;
    std::size_t kept;
  };
  // The cut goes back to the start of a character that would straddle byte 160. After 158 ASCII
  // bytes the three-byte character fills bytes 159 to 161, so 158 are kept. After 160 ASCII bytes
  // the next character starts exactly at the cut, and all 160 stay.
  const Case cases[] = {
      {159, "\xC3\xA9" + std::string(40, 'b'), 159},
      {158, "\xE2\x82\xAC" + std::string(40, 'b'), 158},
      {157, "\xF0\x9F\x98\x80" + std::string(40, 'b'), 157},
      {160, "\xC3\xA9" + std::string(40, 'b'), 160},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.ascii, 'a') + c.tail;
    const std::string got = short_file_name(name);
    // The 17 bytes taken off are the "~" and the 16 digest digits.
    EXPECT_EQ(got.substr(0, got.size() - 17), name.substr(0, c.kept)) << c.ascii;
    EXPECT_LE(got.size(), 177u);
  }
}

TEST(TemporaryFileName, HasThePattern) {
  EXPECT_EQ(temporary_file_name("instance.json", 4321, 7), ".instance.json.4321.7.part");
}

TEST(WriteFileSafely, CreatesFoldersAndLeavesOnlyTheTarget) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "a" / "b" / "instance.json";
  ASSERT_TRUE(write_file_safely(target, "{}").ok());
  EXPECT_EQ(read_file(target), "{}");
  EXPECT_EQ(names_in(target.parent_path()), (std::set<std::string>{"instance.json"}));
  ASSERT_TRUE(write_file_safely(target, "second").ok());
  EXPECT_EQ(read_file(target), "second");
}

TEST(WriteFileSafely, RefusesATargetWithoutAFolder) {
  for (const fs::path& target : {fs::path("/"), fs::path("")}) {
    auto r = write_file_safely(target, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, kNoDirectory);
  }
}

TEST(WriteFileSafely, AFailedRenameKeepsTheTargetAndRemovesTheTemporary) {
  TempFolder tmp;
  const fs::path target = tmp.path() / "seats.json";
  fs::create_directories(target / "held");  // a non-empty folder cannot be replaced by a file
  auto r = write_file_safely(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().code, 0);
  EXPECT_TRUE(fs::is_directory(target / "held"));
  // The temporary sits beside the target, so a leftover would show up as a second name here.
  EXPECT_EQ(names_in(tmp.path()), (std::set<std::string>{"seats.json"}));
}

TEST(LeftoverSweep, RemovesOnlyStaleTemporariesOfTheSameTarget) {
  TempFolder tmp;
  const fs::path& f = tmp.path();
  using std::chrono::hours;
  using std::chrono::minutes;
  touch(f / ".updates.json.99.0.part", hours(2));           // stale, same target: removed
  // With the two-hour files this brackets the age limit: 59 minutes is kept, two hours is removed.
  touch(f / ".updates.json.98.3.part", minutes(59));        // too young: stays
  touch(f / ".updates.json.97.1.tmp", hours(2));            // not ".part": stays
  touch(f / "updates.json.96.1.part", hours(2));            // no leading dot: stays
  touch(f / ".instance.json.95.0.part", hours(2));          // another target: stays for now
  ASSERT_TRUE(write_file_safely(f / "updates.json", "{}").ok());
  EXPECT_EQ(names_in(f), (std::set<std::string>{".updates.json.98.3.part", ".updates.json.97.1.tmp",
                                                "updates.json.96.1.part", ".instance.json.95.0.part",
                                                "updates.json"}));
  // The other target's own write takes its leftover.
  ASSERT_TRUE(write_file_safely(f / "instance.json", "{}").ok());
  EXPECT_FALSE(fs::exists(f / ".instance.json.95.0.part"));
  EXPECT_TRUE(fs::exists(f / ".updates.json.98.3.part"));
}

TEST(LeftoverSweep, ANameThatIsNotUtf8SweepsAsFile) {
  TempFolder tmp;
  touch(tmp.path() / ".file.12.0.part", std::chrono::hours(2));
  // The byte 0xFF never occurs in UTF-8. Temporaries for such a target go by the name "file", so
  // the sweep looks for ".file." leftovers, while the target itself keeps its raw name.
  const fs::path target = tmp.path() / "bad\xFFname";
  ASSERT_TRUE(write_file_safely(target, "x").ok());
  EXPECT_FALSE(fs::exists(tmp.path() / ".file.12.0.part"));
  EXPECT_EQ(read_file(target), "x");
}

TEST(LeftoverSweep, AFolderIsListedOncePerProcessUntilTheCacheIsEmptied) {
  TempFolder tmp;
  const fs::path first = tmp.path() / "first";
  ASSERT_TRUE(write_file_safely(first / "t", "1").ok());
  touch(first / ".t.1.1.part", std::chrono::hours(2));
  ASSERT_TRUE(write_file_safely(first / "t", "2").ok());
  EXPECT_TRUE(fs::exists(first / ".t.1.1.part"));  // listed before it existed

  // Together with "first" these make 257 folders, one more than the cache may hold. That empties
  // it, so the next write to "first" lists the folder again and finds the leftover.
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(write_file_safely(tmp.path() / std::to_string(i) / "t", "x").ok());
  EXPECT_LE(leftover_cache_size(), 256u);
  ASSERT_TRUE(write_file_safely(first / "t", "3").ok());
  EXPECT_FALSE(fs::exists(first / ".t.1.1.part"));
}

}  // namespace
}  // namespace kestrabel::shell
