/*
 * Checks how bytes a joined session holds in memory become files on disk, and what the
 * media_analysis command answers about them. The fixture puts bytes and names straight into a
 * JoinedState that it has also handed to the dispatcher, so a test can call the joining functions
 * directly or go through the command and see the same state. The path runs from held bytes,
 * through a name built from the key's hash and the cleaned name, to a private folder under the
 * temporary directory, and then to an analysis row. Failed writes, a session that changes
 * mid-request and missing material are each followed to what they leave behind.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "core_fixture.hpp"
#include "file_size_limit.hpp"
#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/core/media/media_analysis.hpp"
#include "kestrabel/foundation/ids.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/testing/eventually.hpp"
#include "media/wav_file.hpp"

namespace kestrabel::core::testing {
namespace {

using joining::HeldBytes;
using joining::JoinedState;

// Each test gets a fresh fixture, so a JoinedState starts with no folder, a use counter of zero
// and generation zero.
class JoinedMaterialTest : public CoreTest {
 protected:
  void SetUp() override {
    // The base goes first because the next line needs its dispatcher_. After that line, commands
    // work on the same joined_ that the tests fill and inspect.
    CoreTest::SetUp();
    dispatcher_->states().manage(joined_);
  }
  void TearDown() override {
    CoreTest::TearDown();
    // The session folder lies in the system's temporary directory, outside folder_, so it is
    // removed here. The error_code form of remove_all keeps a failed removal from throwing out of
    // TearDown.
    if (auto f = folder()) {
      std::error_code ignored;
      std::filesystem::remove_all(*f, ignored);
    }
  }

  // Fills the maps directly instead of going through insert_received: the entry has last_use 0 and
  // use_counter stays put, so the first real use stamps 1. Passing nullopt for the name leaves
  // received_material without an entry for the key.
  void hold(const std::string& key, std::vector<std::uint8_t> bytes, std::optional<std::string> called) {
    {
      // The inner scope releases the bytes lock before the names lock is taken, so the two are not
      // held together here.
      auto held = joined_.received_bytes.lock();
      ASSERT_TRUE(held.ok());
      (*held)->held[key] = HeldBytes{0, std::move(bytes)};
    }
    if (called) {
      auto material = joined_.received_material.lock();
      ASSERT_TRUE(material.ok());
      (**material)[key] = network::Holding{"hash-of-" + key, 0, *called, network::Sense::Audio};
    }
  }
  // Gives nullopt both when the lock fails and when no folder has been recorded yet. A caller that
  // needs to tell the two apart must take the lock itself.
  std::optional<std::filesystem::path> folder() {
    auto held = joined_.received_folder.lock();
    if (!held.ok()) return std::nullopt;
    return **held;
  }
  std::vector<std::string> files_in_folder() {
    std::vector<std::string> names;
    auto f = folder();
    if (!f) return names;
    for (const auto& entry : std::filesystem::directory_iterator(*f)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted before a test compares them.
    std::sort(names.begin(), names.end());
    return names;
  }
  // The first 32 hex digits stand for the first 16 bytes of the key's SHA-256. The expected file
  // names are built from this, independently of material_name_prefix.
  static std::string prefix(std::string_view key) { return hex_lower(Sha256::of(key)).substr(0, 32); }

  JoinedState joined_;
};

TEST(SafeFileName, MakesAnotherMachinesNameSafe) {
  // In "../../x:y?.pdf" the text up to the last separator goes, then ':' and '?' each become '_',
  // giving "x_y_.pdf". Backslashes separate too, and final dots are dropped. Device names fall
  // back to "file" with or without an extension, but COM10 is not one of them. A control
  // character, even U+0085 in its two-byte form, rejects the whole name, while the é of the last
  // case passes.
  const std::pair<const char*, const char*> cases[] = {
      {"../../x:y?.pdf", "x_y_.pdf"},
      {"../../x:y?.wav", "x_y_.wav"},
      {"a\\b\\take 1.wav", "take 1.wav"},
      {"notes.", "notes"},
      {"README", "README"},
      {"say \"hi\" <now>|*.txt", "say _hi_ _now___.txt"},
      {"CON.txt", "file"},
      {"lpt1", "file"},
      {"con .txt", "file"},
      {"CONIN$", "file"},
      {"COM10", "COM10"},
      {"console.txt", "console.txt"},
      {"   ", "file"},
      {"...", "file"},
      {"", "file"},
      {"dir/", "file"},
      {"a\tb.wav", "file"},
      {"a\x7f.wav", "file"},
      {"a\xc2\x85.wav", "file"},
      {"caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(ingest::safe_file_name(name), safe) << name;
}

TEST_F(JoinedMaterialTest, HeldBytesAreWrittenOnlyInsideThePrivateSessionFolderUnderTheirSafeName) {
  const auto bytes = wav_bytes(0.5, 0.5);
  // The name climbs two directories, so the parent_path check below fails if the raw name ever
  // reaches the path.
  hold("k1", bytes, "../../x:y?.wav");
  auto path = joining::joined_material_path(joined_, "k1");
  ASSERT_TRUE(path.ok()) << path.error();
  ASSERT_TRUE(path->has_value());
  const std::filesystem::path written = **path;
  auto session = folder();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(written.parent_path(), *session);
  EXPECT_EQ(session->parent_path(), std::filesystem::temp_directory_path());
  EXPECT_TRUE(session->filename().string().starts_with("kestrabel-joined-"));
  // "kestrabel-joined-" has 17 characters, and what follows must be a UUID.
  EXPECT_TRUE(is_uuid_text(session->filename().string().substr(17)));
  EXPECT_EQ(written.filename().string(), prefix("k1") + "-x_y_.wav");
  // 32 hash digits, one hyphen, and the 8 characters of "x_y_.wav".
  EXPECT_EQ(written.filename().string().size(), 32u + 1u + 8u);
  EXPECT_EQ(read_bytes(written), bytes);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{written.filename().string()});  // no temporary left
  struct stat about {};
  ASSERT_EQ(::stat(session->c_str(), &about), 0);
  // Owner access alone on both folder and file: 0700 lets the owner enter the folder, 0600 leaves
  // the file readable and writable but not executable.
  EXPECT_EQ(about.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(written.c_str(), &about), 0);
  EXPECT_EQ(about.st_mode & 0777, 0600u);
  {
    // The scope gives the lock back before the second joined_material_path call, which has to
    // stamp the same entry.
    auto held = joined_.received_bytes.lock();
    ASSERT_TRUE(held.ok());
    EXPECT_EQ((*held)->use_counter, 1u);
    EXPECT_EQ((*held)->held["k1"].last_use, 1u);
  }
  // The same key and name give the same path; a file already there is kept.
  write_bytes(written, {'k', 'e', 'p', 't'});
  auto again = joining::joined_material_path(joined_, "k1");
  ASSERT_TRUE(again.ok() && again->has_value());
  EXPECT_EQ(**again, written);
  // The four bytes put there by the test survive, which shows that an existing file is neither
  // rewritten nor compared with the held bytes.
  EXPECT_EQ(read_bytes(written), (std::vector<std::uint8_t>{'k', 'e', 'p', 't'}));
  auto held = joined_.received_bytes.lock();
  // Reusing the file still counts as a use of the bytes, so the stamp moves from 1 to 2 and the
  // entry ranks as recent for eviction.
  EXPECT_EQ((*held)->held["k1"].last_use, 2u);
}

TEST_F(JoinedMaterialTest, MaterialWithoutANameIsCalledTrackAndUnheldMaterialIsNothing) {
  hold("k2", {1, 2, 3}, std::nullopt);
  auto path = joining::joined_material_path(joined_, "k2");
  ASSERT_TRUE(path.ok() && path->has_value());
  EXPECT_EQ((*path)->filename().string(), prefix("k2") + "-track");
  // A key without bytes is a successful result holding nothing, not an error, so callers must
  // check both levels.
  auto none = joining::joined_material_path(joined_, "k3");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  // A name without bytes is not material that can be measured.
  hold("k4", {}, "named.wav");
  {
    // hold always adds a bytes entry, even an empty one, so it is erased again to leave the name
    // on its own.
    auto held = joined_.received_bytes.lock();
    (*held)->held.erase("k4");
  }
  auto named = joining::joined_material_path(joined_, "k4");
  ASSERT_TRUE(named.ok());
  EXPECT_FALSE(named->has_value());
}

TEST_F(JoinedMaterialTest, TheCommandAnalysesReceivedBytesUnderTheMaterialKey) {
  const auto bytes = wav_bytes(1.0, 0.25);
  hold("k1", bytes, "take.wav");
  Answer first = call("media_analysis", R"({"media":"k1"})");
  ASSERT_TRUE(first.ok) << first.text;
  auto session = folder();
  ASSERT_TRUE(session.has_value());
  const auto written = *session / (prefix("k1") + "-take.wav");
  // The expected text comes from analysing the written file directly, so the command has to give
  // exactly that analysis and not merely some valid JSON.
  EXPECT_EQ(first, Answer::value(media::audio_analysis_json(*ingest::analyse_audio(written))));
  // The row is filed under the material key behind "v2:", not under a path or the temporary file's
  // name.
  EXPECT_EQ(text("SELECT payload_json FROM media_analysis WHERE fingerprint = 'v2:k1'"), first.text);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis"), 1);
  // From the row, byte for byte, even once the file has gone (it is written
  // again from the bytes, but not decoded).
  std::filesystem::remove(written);
  EXPECT_EQ(call("media_analysis", R"({"media":"k1"})"), first);
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis"), 1);
  // An unknown key answers null, the command's form of the empty result above, and not an error.
  EXPECT_EQ(call("media_analysis", R"({"media":"unknown"})"), Answer::null());
}

TEST_F(JoinedMaterialTest, ASessionChangedMeanwhileAnswersNull) {
  hold("k1", wav_bytes(0.5, 0.5), "take.wav");
  std::promise<Answer> answered;
  auto answer = answered.get_future();
  {
    // Hold the names lock so the request stops between noting the generation
    // and answering; it has noted it once it has taken the bytes.
    auto names = joined_.received_material.lock();
    ASSERT_TRUE(names.ok());
    // The command has to be dispatched without waiting for its answer, because this thread holds
    // the lock that the request needs to finish.
    ASSERT_TRUE(dispatcher_->dispatch_command("media_analysis", json::parse(R"({"media":"k1"})").value(),
                                              [&answered](Answer a) { answered.set_value(std::move(a)); }));
    // Taking the bytes raises use_counter from 0 to 1, which makes it the visible sign that the
    // request has passed that point. The predicate locks and unlocks on each try, so the request
    // can get in between.
    auto taken = [this] {
      auto held = joined_.received_bytes.lock();
      return held.ok() && (*held)->use_counter == 1;
    };
    kestrabel::testing::eventually(taken);
    {
      auto held = joined_.received_bytes.lock();
      // The result of the wait is not looked at, so this assertion is what fails the test if the
      // request never took the bytes.
      ASSERT_EQ((*held)->use_counter, 1u);
    }
    // Raised while names is still locked: the request can go on only after the block ends, and
    // then finds generation 1 where it had noted 0.
    joined_.session_generation.fetch_add(1);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), Answer::null());
  // The result is dropped before it is stored as well, so no row from the ended session remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis"), 0);
}

TEST_F(JoinedMaterialTest, AWriteFailingPartWayLeavesNoFileAndTheNextRequestWritesItWhole) {
  std::vector<std::uint8_t> bytes(256 * 1024, 7);
  hold("k1", bytes, "long.wav");
  {
    // The file needs 256 KiB and the limit is 64 KiB, so the write starts and then fails. The
    // limit ends with this block, which lets the second request succeed.
    FileSizeLimit limit(64 * 1024);
    auto path = joining::joined_material_path(joined_, "k1");
    ASSERT_FALSE(path.ok());
    EXPECT_EQ(path.error(), "File too large");
  }
  // Neither the final name nor a temporary one may remain; a truncated file under the final name
  // would be kept by the next request as if it were whole.
  EXPECT_TRUE(files_in_folder().empty());
  auto path = joining::joined_material_path(joined_, "k1");
  ASSERT_TRUE(path.ok() && path->has_value()) << (path.ok() ? "" : path.error());
  EXPECT_EQ(read_bytes(**path), bytes);
  EXPECT_EQ(files_in_folder(), std::vector<std::string>{(*path)->filename().string()});
}

TEST_F(JoinedMaterialTest, TheCommandAnswersAFailedWriteWithItsText) {
  hold("k1", std::vector<std::uint8_t>(256 * 1024, 7), "long.wav");
  {
    FileSizeLimit limit(64 * 1024);
    // The same failure seen through the command: the system's text passes through unchanged as an
    // error answer, where missing material gives null.
    EXPECT_EQ(call("media_analysis", R"({"media":"k1"})"), Answer::error("File too large"));
  }
  EXPECT_TRUE(files_in_folder().empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM media_analysis"), 0);
}

TEST_F(JoinedMaterialTest, WritingIntoAFolderThatIsGoneFailsWithTheSystemText) {
  // The parent folder is not created on demand, so the write fails and "gone" still does not exist
  // afterwards.
  auto written = joining::write_material_file(folder_ / "gone" / "x.wav", {1, 2});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "gone"));
}

TEST_F(JoinedMaterialTest, OneFolderPerSessionStateAndOnePathPerKeyAndName) {
  auto a = joining::material_file_path(joined_, "key", "a.wav");
  auto b = joining::material_file_path(joined_, "key", "a.wav");
  auto c = joining::material_file_path(joined_, "other", "a.wav");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // The folder is chosen once per JoinedState and then reused. The key's hash goes into the file
  // name, so two keys sharing the name "a.wav" do not collide.
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);
  EXPECT_EQ(a->parent_path(), c->parent_path());
  EXPECT_EQ(joining::material_name_prefix("key"), prefix("key"));
  JoinedState another;
  auto d = joining::material_file_path(another, "key", "a.wav");
  ASSERT_TRUE(d.ok());
  EXPECT_NE(d->parent_path(), a->parent_path());
  std::error_code ignored;
  // TearDown knows joined_'s folder alone, so the second state's folder is removed here.
  std::filesystem::remove_all(d->parent_path(), ignored);
}

}  // namespace
}  // namespace kestrabel::core::testing
