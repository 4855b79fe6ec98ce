/*
 * Follows the update check from the fetched reply to the view the window gets. read_update_reply
 * turns a reply into a version record or a Trouble, Updates keeps the record, the last trouble and
 * the on/off preference, and the run_ functions check or switch and hand back an Update built from
 * that state. The small parsers below them have tables of their own. FakeFetcher is given its
 * replies in advance and records the requested addresses, so tests can prove that no request was
 * made. Offers are judged against the running version 1.0.3.
 */
#include "kestrabel/shell/updates.hpp"

#include <gtest/gtest.h>

namespace kestrabel::shell {
namespace {

constexpr const char* kAddress = "https://example.test/kestrabel/update";
using Version = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// Any status can be passed: the result is a reply that did arrive, as opposed to a fetch that
// failed.
Fetched ok_reply(std::string body, long status = 200) { return FetchReply{status, std::move(body)}; }

TEST(ParseVersion, AcceptsOneToThreeNumericParts) {
  struct Case {
    std::string text;
    std::optional<Version> want;
  };
  // Missing parts count as zero, so "2" is 2.0.0, and leading zeros are ignored. A part of six
  // digits is read and one of seven is refused. A sign, space, suffix or empty part refuses the
  // whole text instead of giving a partial version.
  const Case cases[] = {
      {"1.0.3", Version{1, 0, 3}}, {"2", Version{2, 0, 0}},       {"01.2", Version{1, 2, 0}},
      {"999999.0.1", Version{999999, 0, 1}},                       {"1234567", std::nullopt},
      {"1.2.3.4", std::nullopt},   {"2.0.0-beta", std::nullopt},   {"v1.0", std::nullopt},
      {"", std::nullopt},          {".1", std::nullopt},           {"1.", std::nullopt},
      {"1..2", std::nullopt},      {"+1", std::nullopt},           {" 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(OneLineNotes, TrimsCutsAndFlattens) {
  struct Case {
    std::string text;
    std::optional<std::string> want;
  };
  // Line breaks and tabs become spaces so the notes fit on one line, and the trailing DEL leaves
  // no trace. Notes with nothing left after trimming count as absent, not as empty text.
  const Case cases[] = {
      {"  Faster\nstart.  ", std::string("Faster start.")},
      {std::string(500, 'n'), std::string(200, 'n')},
      {"   ", std::nullopt},
      {"a\tb\x7F", std::string("a b")},
  };
  for (const Case& c : cases) EXPECT_EQ(one_line_notes(c.text), c.want) << c.text;
}

TEST(UpdateReply, ReadsTheVersionLinkAndNotesOrNamesTheTrouble) {
  const std::string prefix = "https://example.test/";
  using R = Result<VersionRecord, Trouble>;
  struct Case {
    Fetched fetched;
    R want;
  };
  // At 21 + 290 = 311 characters this link is too long, though its site is right.
  const std::string long_link = "https://example.test/" + std::string(290, 'd');
  // A link that is foreign, plain http or too long costs only the link, and notes of the wrong
  // type only the notes; the version still counts. A version that is missing, blank, too long or
  // not a string fails the whole reply. A status such as 404 does so even with a well-formed body,
  // and only a fetch that itself failed is reported as unreachable.
  const Case cases[] = {
      {ok_reply(R"({"version":"1.0.4"})"), VersionRecord{"1.0.4", std::nullopt, std::nullopt}},
      {ok_reply(R"({"version":" 2 ","downloads":{"linux":" https://example.test/get ","other":1},"notes":"New."})"),
       VersionRecord{"2", std::string("https://example.test/get"), std::string("New.")}},
      {ok_reply(R"({"version":"2","downloads":{"linux":"https://elsewhere.test/get"}})"),
       VersionRecord{"2", std::nullopt, std::nullopt}},
      {ok_reply(R"({"version":"2","downloads":{"linux":"http://example.test/get"}})"),
       VersionRecord{"2", std::nullopt, std::nullopt}},
      {ok_reply(R"({"version":"2","downloads":{"linux":")" + long_link + R"("}})"),
       VersionRecord{"2", std::nullopt, std::nullopt}},
      {ok_reply(R"({"version":"2","notes":5})"), VersionRecord{"2", std::nullopt, std::nullopt}},
      {ok_reply(R"({"version":")" + std::string(33, '1') + R"("})"), fail(Trouble::not_update_file)},
      {ok_reply(R"({"version":"   "})"), fail(Trouble::not_update_file)},
      {ok_reply(R"({"version":104})"), fail(Trouble::not_update_file)},
      {ok_reply(R"(["1.0.4"])"), fail(Trouble::not_update_file)},
      {ok_reply("{}"), fail(Trouble::not_update_file)},
      {ok_reply("<html>"), fail(Trouble::not_update_file)},
      {ok_reply(""), fail(Trouble::not_update_file)},
      {ok_reply(R"({"version":"9"})", 404), fail(Trouble::not_update_file)},
      {ok_reply(R"({"version":"9"})", 503), fail(Trouble::not_update_file)},
      {Fetched(fail(std::string("timed out"))), fail(Trouble::unreachable)},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto got = read_update_reply(c.fetched, prefix, "linux");
    ASSERT_EQ(got.ok(), c.want.ok()) << i;
    if (got.ok()) {
      EXPECT_EQ(*got, *c.want) << i;
    } else {
      EXPECT_EQ(got.error(), c.want.error()) << i;
    }
  }
}

TEST(UpdateView, OffersOnlyNewerVersions) {
  struct Case {
    std::string version;
    std::optional<std::string> available;
  };
  // Parts are compared as numbers: 1.0.10 is newer than 1.0.3, although it sorts before it as
  // text. A version that cannot be parsed is not offered, but it is no trouble either.
  const Case cases[] = {{"1.0.4", "1.0.4"}, {"1.0.10", "1.0.10"}, {"2", "2"},          {"1.0.3", std::nullopt},
                        {"0.9", std::nullopt}, {"1.2.3.4", std::nullopt}, {"2.0.0-beta", std::nullopt}};
  for (const Case& c : cases) {
    FakeFetcher fetcher({ok_reply(R"({"version":")" + c.version + R"("})")});
    Updates updates(std::nullopt, fetcher, true, kAddress, "linux");
    const Update view = run_update_recheck(updates);
    EXPECT_EQ(view.available, c.available) << c.version;
    EXPECT_EQ(view.trouble, std::nullopt) << c.version;
    EXPECT_FALSE(view.can_open);
  }
}

TEST(UpdateView, AFailedCheckKeepsTheEarlierVersionAndTurningOffForgetsBoth) {
  // The first reply is good and the second fails with 503, so the second check has an earlier
  // result to keep.
  FakeFetcher fetcher({ok_reply(R"({"version":"1.1","downloads":{"linux":"https://example.test/d"},"notes":"n"})"),
                       ok_reply("", 503)});
  FakeFiles files;
  Updates updates(std::filesystem::path("/data/updates.json"), fetcher, true, kAddress, "linux");
  Update view = run_update_recheck(updates);
  EXPECT_EQ(view, (Update{true, "1.0.3", "1.1", "n", true, std::nullopt}));
  view = run_update_recheck(updates);
  // The view now holds the version from the first check and the trouble from the second.
  EXPECT_EQ(view, (Update{true, "1.0.3", "1.1", "n", true, std::string(kNotUpdateFileSentence)}));

  view = run_update_preference(updates, files, false);
  EXPECT_EQ(view, (Update{false, "1.0.3", std::nullopt, std::nullopt, false, std::nullopt}));
  EXPECT_EQ(files.content("/data/updates.json"), "{\n  \"check\": false\n}");
  // Still two requests: switching the check off stores the preference without contacting the site.
  EXPECT_EQ(fetcher.requests().size(), 2u);
  run_update_recheck(updates);  // off: no request
  EXPECT_EQ(fetcher.requests().size(), 2u);
  run_update_preference(updates, files, true);  // on: checks at once
  // Two checks and the one made by switching on give three requests. Only the addresses are
  // compared, so the outcome of the third does not matter here.
  EXPECT_EQ(fetcher.requests(), (std::vector<std::string>(3, kAddress)));
}

TEST(UpdateView, IsWrittenWithItsKeysInOrder) {
  // Absent values are written as null and not left out, so the window finds the same keys in each
  // view.
  EXPECT_EQ(update_view_json(Update{true, "1.0.3", "1.1", std::nullopt, false, std::nullopt}),
            R"({"checking":true,"running":"1.0.3","available":"1.1","notes":null,"can_open":false,"trouble":null})");
  EXPECT_EQ(update_view_json(fallback_update_view()),
            R"({"checking":false,"running":"1.0.3","available":null,"notes":null,"can_open":false,)"
            R"("trouble":"The update check could not be started."})");
}

TEST(UpdatePreference, ReadsTheFileOrDefaultsToOn) {
  struct Case {
    std::optional<std::string> file;
    bool want;
  };
  // The preference is read from an object or from an array of exactly one value. Whatever cannot
  // be read cleanly falls back to on: a repeated key does so even when both values say false, as
  // do a string value and trailing text.
  const Case cases[] = {
      {std::nullopt, true},           {"{\n  \"check\": false\n}", false},
      {"[false]", false},             {" {\"other\":1,\"check\":false} ", false},
      {"{\"check\":false,\"check\":false}", true}, {"{}", true},
      {"{\"check\":\"no\"}", true},   {"{\"check\":false} x", true},
      {"[false,true]", true},
  };
  for (const Case& c : cases) {
    FakeFiles files;
    FakeFetcher fetcher;
    // Without a text nothing is put, which stands for a first start with no preference file.
    if (c.file) files.put("/data/updates.json", *c.file);
    auto updates = load_update_preference(files, std::filesystem::path("/data"), fetcher);
    EXPECT_EQ(updates->preference(), c.want) << c.file.value_or("(none)");
  }
  EXPECT_EQ(update_preference_text(true), "{\n  \"check\": true\n}");
}

TEST(StartupCheck, EmitsOneViewAndMakesNoRequestWhenOff) {
  FakeFetcher fetcher({ok_reply(R"({"version":"9"})")});
  Updates updates(std::nullopt, fetcher, false, kAddress, "linux");
  std::vector<Update> emitted;
  run_startup_update_check(updates, [&](const Update& v) { emitted.push_back(v); });
  // The view is emitted even with the check off, so the listener still learns the state.
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_FALSE(emitted[0].checking);
  EXPECT_TRUE(fetcher.requests().empty());
}

TEST(OpenDownloadPage, OpensOnlyANewerVersionsLinkOnTheSite) {
  FakeLauncher launcher;
  // The link is good but the version equals the running one, so there is no page to open.
  FakeFetcher fetcher({ok_reply(R"({"version":"1.0.3","downloads":{"linux":"https://example.test/d"}})")});
  Updates updates(std::nullopt, fetcher, true, kAddress, "linux");
  run_update_recheck(updates);
  auto r = open_download_page(updates, launcher);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kNoDownloadPage);

  // read_update_reply would have dropped this link. Setting the record directly shows that the
  // site is checked again at the moment of opening.
  updates.set_version(VersionRecord{"2", std::string("https://other.test/d"), std::nullopt});
  r = open_download_page(updates, launcher);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kForeignDownloadLink);

  updates.set_version(VersionRecord{"2", std::string("https://example.test/d"), std::nullopt});
  EXPECT_TRUE(open_download_page(updates, launcher).ok());
  // The single entry proves that the two refused calls never reached the launcher.
  EXPECT_EQ(launcher.opened(), (std::vector<std::string>{"https://example.test/d"}));
  launcher.refuse_with("no browser");
  r = open_download_page(updates, launcher);
  ASSERT_FALSE(r.ok());
  // The launcher's own reason is appended to the fixed sentence.
  EXPECT_EQ(r.error(), std::string(kDownloadPageFailed) + "no browser");
}

TEST(UpdateSitePrefix, IsTheSchemeHostAndOneSlash) {
  EXPECT_EQ(update_site_prefix("https://example.test/kestrabel/update"), "https://example.test/");
  // The port belongs to the prefix, so a link to the same host on another port does not match. An
  // address that is not https yields no prefix at all.
  EXPECT_EQ(update_site_prefix("https://127.0.0.1:8443/u"), "https://127.0.0.1:8443/");
  EXPECT_EQ(update_site_prefix("http://example.test/u"), "");
}

}  // namespace
}  // namespace kestrabel::shell
