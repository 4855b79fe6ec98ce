/*
 * Pins down how the installation's identity, a name and an id, is turned into text, read back,
 * loaded at start and renamed. The loading and renaming tests run on FakeFiles and compare the
 * stored content with instance_file_text, whose exact layout the first test fixes as a literal.
 * They read memory separately through current_instance, because memory and file may differ: a
 * rename counts even when nothing could be written.
 */
#include "kestrabel/shell/instance.hpp"

#include <gtest/gtest.h>

#include "kestrabel/foundation/ids.hpp"

namespace kestrabel::shell {
namespace {

TEST(InstanceFile, HasFourLinesAndNoFinalLineBreak) {
  EXPECT_EQ(instance_file_text({"Ann \"A\"", "0c9a6c1e-5f5e-4e3a-9b3d-0a1b2c3d4e5f"}),
            "{\n  \"name\": \"Ann \\\"A\\\"\",\n  \"id\": \"0c9a6c1e-5f5e-4e3a-9b3d-0a1b2c3d4e5f\"\n}");
}

TEST(InstanceFile, ReadsObjectsAndPairsAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<Instance> want;
  };
  // An object may hold its keys in any order and carry unknown ones, while the array form goes by
  // position, name first and id second. A repeated key refuses the whole text even though name and
  // id are both present, and so does anything but white space after the closing brace.
  const Case cases[] = {
      {"{\"name\":\"a\",\"id\":\"b\"}", Instance{"a", "b"}},
      {" \r\n{\"id\":\"b\",\"extra\":[1],\"name\":\"a\"}\t", Instance{"a", "b"}},
      {"[\"a\",\"b\"]", Instance{"a", "b"}},
      {"{\"name\":\"a\",\"name\":\"c\",\"id\":\"b\"}", std::nullopt},
      {"{\"name\":\"a\"}", std::nullopt},
      {"{\"name\":1,\"id\":\"b\"}", std::nullopt},
      {"[\"a\",\"b\",\"c\"]", std::nullopt},
      {"[\"a\"]", std::nullopt},
      {"{\"name\":\"a\",\"id\":\"b\"} x", std::nullopt},
      {"Ann", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_instance_file(c.text), c.want) << c.text;
}

TEST(LoadInstance, AFirstStartWritesANewIdentity) {
  FakeFiles files;
  SystemRandom random;
  auto named = load_instance(files, std::filesystem::path("/data"), random);
  const Instance made = current_instance(*named);
  EXPECT_EQ(made.name, "");
  EXPECT_TRUE(is_uuid_text(made.id));
  EXPECT_EQ(files.content("/data/instance.json"), instance_file_text(made));
}

TEST(LoadInstance, KeepsAReadableIdentityAndReplacesAnUnreadableOne) {
  SystemRandom random;
  FakeFiles files;
  files.put("/data/instance.json", "{\"name\":\"Ann\",\"id\":\"x-1\",\"more\":true}");
  auto kept = load_instance(files, std::filesystem::path("/data"), random);
  EXPECT_EQ(current_instance(*kept), (Instance{"Ann", "x-1"}));
  // The file is rewritten in the standard layout on loading, so the unknown key "more" is gone
  // afterwards. The id "x-1" survives although it is no UUID: a loaded id is not held to the shape
  // of a generated one.
  EXPECT_EQ(files.content("/data/instance.json"), "{\n  \"name\": \"Ann\",\n  \"id\": \"x-1\"\n}");

  files.put("/data/instance.json", "plain text");
  auto fresh = load_instance(files, std::filesystem::path("/data"), random);
  EXPECT_EQ(current_instance(*fresh).name, "");
  EXPECT_TRUE(is_uuid_text(current_instance(*fresh).id));
}

TEST(LoadInstance, WithoutAFolderTheIdentityLivesInMemory) {
  SystemRandom random;
  FakeFiles files;
  // With no folder there is no path to write to, yet the rename must still succeed and last in
  // memory.
  auto named = load_instance(files, std::nullopt, random);
  auto renamed = name_this_instance(*named, files, "Ann");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->name, "Ann");
  EXPECT_TRUE(files.writes().empty());
}

TEST(NameThisInstance, CleansMeasuresAndRefuses) {
  const std::string sixty(60, 'x');
  struct Case {
    std::string given;
    Result<std::string> want;
  };
  // Length is measured after cleaning: 60 letters plus a zero-width space or outer tabs still
  // pass, while 61 letters are refused. A name made only of white space and invisible characters
  // cleans down to nothing and gets the empty-name refusal.
  const Case cases[] = {
      {"  Ann  ", std::string("Ann")},
      {"A\xE2\x80\xAEnn\xE2\x80\x8D\xEF\xBB\xBF", std::string("Ann")},  // RLO, ZWJ, BOM dropped
      {"An\x01n\x7F", std::string("Ann")},
      {sixty + "\xE2\x80\x8B", sixty},
      {"\t" + sixty + "\t", sixty},
      {std::string(61, 'x'), fail(std::string(kLongNameRefusal))},
      {" \t\xE2\x80\x8B\xE2\x80\x8B ", fail(std::string(kEmptyNameRefusal))},
      {"", fail(std::string(kEmptyNameRefusal))},
  };
  for (const Case& c : cases) {
    auto got = clean_instance_name(c.given);
    ASSERT_EQ(got.ok(), c.want.ok()) << c.given;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(NameThisInstance, StoresAndWritesAndARefusalChangesNothing) {
  FakeFiles files;
  Named named(std::filesystem::path("/data/instance.json"), Instance{"", "id-1"});
  ASSERT_TRUE(name_this_instance(named, files, " Ann ").ok());
  EXPECT_EQ(files.content("/data/instance.json"), instance_file_text({"Ann", "id-1"}));

  EXPECT_FALSE(name_this_instance(named, files, "   ").ok());
  EXPECT_EQ(current_instance(named), (Instance{"Ann", "id-1"}));
  // One write in total shows that the refused name never reached the file.
  EXPECT_EQ(files.writes().size(), 1u);

  files.fail_writes(true);  // a failed write is not reported; memory holds
  auto renamed = name_this_instance(named, files, "Bo");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(current_instance(named).name, "Bo");
  EXPECT_EQ(files.content("/data/instance.json"), instance_file_text({"Ann", "id-1"}));
}

}  // namespace
}  // namespace kestrabel::shell
