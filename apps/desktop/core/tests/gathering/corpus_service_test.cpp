/*
 * Puts asks straight to serve_corpus_ask, with no network, and checks which are answered, refused,
 * told to wait or handed back. The last argument is the id of the machine on the connection, or
 * nothing when none is seated. Listings and surveys fill the gathering of a decision, and later
 * asks for sizes or content are answered from it. Content is served only when a survey names its
 * hash and the held file still matches.
 */
#include "kestrabel/core/gathering/corpus_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::core::gathering {
namespace {

using network::Ask;
using network::Reply;

// Builds one entry for each size, named by its index and without a hash: root "/s" with {100}
// gives "/s/0" of 100 bytes.
network::Manifest folder(const std::string& id, const std::string& root, std::vector<std::uint64_t> sizes,
                         const std::string& name = "Studio") {
  network::Manifest m{network::Instance{name, id}, root, {}};
  for (std::size_t i = 0; i < sizes.size(); ++i) m.entries.push_back({root + "/" + std::to_string(i), sizes[i], network::EntryKind::Other, std::nullopt});
  return m;
}

// Reduces an answer to one comparable string. An Ask coming back means the service did not take
// it; replies that are neither refusals nor waits all read "(answered)".
std::string because(const std::variant<Reply, Ask>& answer) {
  const auto* reply = std::get_if<Reply>(&answer);
  if (reply == nullptr) return "(handed back)";
  if (const auto* r = std::get_if<Reply::Refused>(&reply->value)) return r->because;
  if (const auto* w = std::get_if<Reply::Wait>(&reply->value)) return "wait: " + w->because;
  return "(answered)";
}

TEST(CorpusService, AdmitsOnlyTheSeatedMachinesFoldersUpTo32) {
  GatheredState gathered;
  const Ask other{Ask::Standing{"d"}};
  // A standing ask is not about the corpus, so it comes back for another handler.
  EXPECT_TRUE(std::holds_alternative<Ask>(serve_corpus_ask(gathered, other, std::nullopt)));

  const std::string not_theirs = "that is another computer's survey, and this connection is not theirs";
  // The sender named in the ask must match the connection's machine. No machine at all is refused
  // in the same words as a different one.
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m1", "/a", {})}}, std::nullopt)), not_theirs);
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m1", "/a", {})}}, "m2")), not_theirs);
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Hashing{"d", {"Studio", "m1"}}}, "m2")), not_theirs);
  // Refused folders must not use up places in the registry.
  EXPECT_TRUE(gathered.surveyed_folders.empty());

  // Fills all 32 places of m1 with /f0 to /f31, so /f32 below is one too many.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m1", "/f" + std::to_string(i), {})}}, "m1")),
              "(answered)");
  }
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m1", "/f32", {})}}, "m1")),
            "this host takes at most 32 folders from one computer");
  // A trailing slash does not make a new folder: "/f7/" is the known "/f7", so it passes at the
  // limit. m2 may still add "/f32" because the count is kept for each machine.
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Surveyed{"d", folder("m1", "/f7/", {})}}, "m1")), "(answered)");
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m2", "/f32", {})}}, "m2")), "(answered)");
}

TEST(CorpusService, WaitsForTheAwaitedThenNamesTheSizes) {
  GatheredState gathered;
  {
    // The promises are written straight into the gathering, so its lock is held as the service
    // would expect.
    std::lock_guard hold(gathered.gatherings_lock);
    network::gathering::expect_instance(gathered.gatherings["d"], {"Studio", "a-studio"});
    network::gathering::expect_instance(gathered.gatherings["d"], {"Laptop", "b-laptop"});
  }
  // The asker is not one of the awaited machines, yet it has to wait for both.
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Hashing{"d", {"Desk", "m1"}}}, "m1")),
            "wait: still hearing what Studio, Laptop holds");
  serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("a-studio", "/s", {100})}}, "a-studio");
  serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("b-laptop", "/l", {100}, "Laptop")}}, "b-laptop");
  const auto sizes = serve_corpus_ask(gathered, Ask{Ask::Hashing{"d", {"Desk", "m1"}}}, "m1");
  // Both machines list a 100-byte file, so that size needs hashing. It appears once because the
  // sizes are a set.
  EXPECT_EQ(std::get<Reply::Hashing>(std::get<Reply>(sizes).value).sizes, (std::set<std::uint64_t>{100}));

  const auto held = serve_corpus_ask(gathered, Ask{Ask::WhoHas{"d", "nobody"}}, std::nullopt);
  // Content nobody holds gives an empty list, not a refusal.
  EXPECT_TRUE(std::get<Reply::Held>(std::get<Reply>(held).value).machines.empty());
}

TEST(CorpusService, ServesOnlyUnchangedFilesOfTheGathering) {
  const ::kestrabel::testing::TempFolder temp;
  const auto& dir = temp.path();
  const auto file = dir / "a.txt";
  std::ofstream(file) << "hello";
  const std::string hash = hex_lower(Sha256::of("hello"));
  GatheredState gathered;
  gathered.held_files[hash] = {file.string(), 0};
  const Ask ask{Ask::Peer{"d", hash}};
  // Holding the file is not enough: no survey of this decision names its hash yet.
  EXPECT_EQ(because(serve_corpus_ask(gathered, ask, std::nullopt)), "this machine does not hold that content");

  // The survey lists the content under "0" in the folder, not a.txt. The file is opened by the
  // path in held_files, and the survey only vouches for the hash.
  auto survey = folder("m1", dir.string(), {5});
  survey.entries[0].hash = hash;
  serve_corpus_ask(gathered, Ask{Ask::Surveyed{"d", survey}}, "m1");
  const auto served = serve_corpus_ask(gathered, ask, std::nullopt);
  EXPECT_EQ(std::get<Reply::Blob>(std::get<Reply>(served).value).base64, "aGVsbG8=");

  // Still 5 bytes, so the size cannot reveal the change; the content has to be compared with its
  // hash.
  std::ofstream(file) << "hellO";
  EXPECT_EQ(because(serve_corpus_ask(gathered, ask, std::nullopt)), "that file has moved or changed since it was surveyed");
}

TEST(CorpusService, APoisonedGatheringLockRefuses) {
  GatheredState gathered;
  try {
    std::lock_guard hold(gathered.gatherings_lock);
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Listing{"d", folder("m1", "/a", {})}}, "m1")),
            "this host cannot read its own corpus just now");
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::WhoHas{"d", "x"}}, "m1")), "this host cannot read its own corpus just now");
  // A peer ask under the poisoned lock gets the ordinary answer for content not held, unlike the
  // two asks above.
  EXPECT_EQ(because(serve_corpus_ask(gathered, Ask{Ask::Peer{"d", "x"}}, "m1")), "this machine does not hold that content");
}

}  // namespace
}  // namespace kestrabel::core::gathering
