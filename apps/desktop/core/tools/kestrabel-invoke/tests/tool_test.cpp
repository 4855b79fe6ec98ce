// The tool itself, run as a child process: --record lines, and the local
// files that --serve hands out on 127.0.0.1.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/testing/child_process.hpp"
#include "kestrabel/testing/temp_folder.hpp"

namespace kestrabel::invoke {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;

// The tool with `args`, its standard input and output on pipes and its
// error stream discarded. It ends with the test process: a server left
// behind by a failed test would otherwise run on.
std::unique_ptr<testing::ChildProcess> start_tool(const std::vector<std::string>& args) {
  // The tool's own path leads the list and the arguments follow it, so callers pass only what
  // comes after the program name.
  std::vector<std::string> all{KESTRABEL_INVOKE_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  return std::make_unique<testing::ChildProcess>(
      std::move(all), testing::ChildOptions{.environment = std::nullopt, .keep_errors = false, .end_signal = SIGTERM});
}

// Runs the tool to the end of `input` and answers its output lines.
std::vector<std::string> run_tool(const std::vector<std::string>& args, const std::string& input) {
  auto child = start_tool(args);
  // EXPECT_GT records the failure but does not leave the function, and an ASSERT cannot be used in
  // a function that returns a value. The plain return below keeps a child that never started from
  // being written to.
  EXPECT_GT(child->pid(), 0);
  if (child->pid() <= 0) return {};
  // All of the input goes in before the first answer is read. That suits the short requests of the
  // callers here; a test with large input has to send from a thread of its own, as
  // LongAnswersReachThePipeWholeAndInOrder does.
  child->send(input);
  // The closed pipe is what tells the tool that no more requests follow, so that it can finish and
  // its output can end.
  child->close_input();
  std::vector<std::string> lines;
  // Reading stops at the end of the output or at the first empty line, so an empty line among the
  // answers would cut the list short and show up as a wrong count in the caller.
  for (auto l = child->line(); l && !l->empty(); l = child->line()) lines.push_back(*l);
  EXPECT_EQ(child->exit_status(), 0);
  return lines;
}

// Text that is not JSON fails the test without stopping it, and a default value comes back.
// Callers go on to chain find() on the result, so they rely on the text being an object that holds
// the key they ask for.
json::Value parsed(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : json::Value();
}

// Each test gets a temporary folder of its own. Every invoke() or record() starts a new process on
// the same data directory inside it, so whatever one call leaves for the next has to pass through
// the disk.
class RecordTest : public ::testing::Test {
 protected:
  // Sends one request per line to a single run of the tool. The answers are matched to the
  // requests by position, so a test can index them in the order it asked.
  std::vector<std::string> invoke(const std::vector<std::string>& requests) {
    std::string input;
    for (const auto& r : requests) input += r + "\n";
    return run_tool({"--data", (folder_ / "data").string()}, input);
  }
  // Like invoke(), but --record makes the lines steps of the given decision instead of commands.
  // An empty string in the list becomes a blank line, which gets no answer, so there can be fewer
  // answers than lines.
  std::vector<std::string> record(const std::string& decision, const std::vector<std::string>& lines) {
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    return run_tool({"--data", (folder_ / "data").string(), "--record", decision}, input);
  }
  // Both strings are pasted into the JSON as they are, so they must not hold quotes or
  // backslashes.
  std::string on(const std::string& command, const std::string& decision) {
    return R"({"command":")" + command + R"(","args":{"decision":")" + decision + R"("}})";
  }
  // Members are initialised in the order they are declared, and folder_ is read from temp_, so
  // temp_ has to stay first.
  testing::TempFolder temp_;
  const fs::path folder_ = temp_.path();
};

// Answers long enough to go into the pipe by their pages arrive whole and in
// order, each on its line, though the next is answered while the one
// before it is still being read.
TEST_F(RecordTest, LongAnswersReachThePipeWholeAndInOrder) {
  // 33 << 20 is 34,603,008 bytes, far more than a Linux pipe holds by default, so an answer that
  // repeats the name cannot fit into the pipe in one go.
  const std::size_t n = std::size_t{33} << 20;
  const std::string first(n, 'x');
  const std::string second(n, 'y');
  const std::string input = R"({"command":"create_decision","args":{"name":")" + first + "\"}}\n" +
                            R"({"command":"create_decision","args":{"name":")" + second + "\"}}\n" +
                            R"({"command":"create_decision","args":{"name":"Short"}})" + "\n";
  auto child = start_tool({"--data", (folder_ / "data").string()});
  ASSERT_GT(child->pid(), 0);
  // The input is over 66 MiB. Sent from this thread before any reading, it could leave both sides
  // stuck: the tool waiting for room to write its first answer, the test waiting for room to write
  // the rest.
  std::thread sending([&] {
    child->send(input);
    child->close_input();
  });
  std::vector<std::string> lines;
  for (auto l = child->line(); l && !l->empty(); l = child->line()) lines.push_back(std::move(*l));
  // The join comes before the first ASSERT, since an ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process. The thread also uses child and input by
  // reference.
  sending.join();
  EXPECT_EQ(child->exit_status(), 0);
  ASSERT_EQ(lines.size(), 3u);
  // The pairs hold pointers, so the loop copies none of the 33 MiB strings.
  for (const auto& [line, name] : {std::pair{&lines[0], &first}, std::pair{&lines[1], &second}}) {
    ASSERT_TRUE(line->starts_with(R"({"ok":{"id":")"));
    const auto value = parsed(*line);
    ASSERT_NE(value.find("ok"), nullptr);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, 33 MiB each, when
    // they differ.
    EXPECT_TRUE(value.find("ok")->find("name")->as_string() == *name);
  }
  EXPECT_EQ(parsed(lines[2]).find("ok")->find("name")->as_string(), "Short");
}

// Works in three runs on one data directory: the first creates the decision, the second records
// steps into it, the third reads them back and undoes the last. What the third run sees must
// therefore have been stored.
TEST_F(RecordTest, RecordedLinesAreUndoableStepsOfTheDecision) {
  auto created = invoke({R"({"command":"create_decision","args":{"name":"Recorded"}})"});
  ASSERT_EQ(created.size(), 1u);
  const std::string d = parsed(created[0]).find("ok")->find("id")->as_string();
  const std::string sum(64, 'a');
  struct File {
    const char* id;
    const char* name;
    const char* kind;
  };
  // One file for each of five kinds. The order counts, because the check further down compares the
  // stored media with this table index by index.
  const File files[] = {{"m-img", "pic.jpg", "IMAGE"},
                        {"m-aud", "song.mp3", "AUDIO"},
                        {"m-vid", "clip.mp4", "VIDEO"},
                        {"m-doc", "leaflet.pdf", "DOCUMENT"},
                        {"m-oth", "data.bin", "OTHER"}};
  std::string media;
  for (const File& f : files) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before the tool can look at it. Each file contains its own name, which fixes its
    // size: pic.jpg is 7 bytes long.
    std::ofstream(folder_ / f.name) << f.name;
    if (!media.empty()) media += ",";
    media += R"({"media":")" + std::string(f.id) + R"(","path":")" + (folder_ / f.name).string() + R"(","kind":")" +
             f.kind + R"(","role":"PRIMARY","checksum":")" + sum + R"("})";
  }
  // Two candidates are created in one step. Only cand-a has media, so the view must also cope with
  // a candidate that has none.
  const std::string import = R"({"op":"import","created":[{"candidate":"cand-a","title":"Alpha","media":[)" + media +
                             R"(],"attributes":[]},{"candidate":"cand-b","title":"Beta","media":[],"attributes":[]}],)"
                             R"("refreshed":[]})";
  const std::string annotate =
      R"({"op":"annotate","annotation":{"id":"note-1","subject":{"kind":"media","candidate":"cand-a","media":"m-aud"},)"
      R"("locus":{"kind":"time_range","start":1.5,"end":3},"note":"the chorus","author":"","created":1}})";
  // Five lines go in and four answers come out, as the blank line gets none. The second and third
  // lines are refused, yet the annotation after them is still recorded: a refusal does not end the
  // run, and run_tool() still expects exit status 0.
  auto answers = record(d, {import, R"({"op":"import","created":[]})",
                            R"({"op":"set_archived","candidate":"cand-none","archived":true})", "", annotate});
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], R"({"ok":null})");
  EXPECT_EQ(answers[1], R"({"err":"missing field `refreshed`"})");
  EXPECT_EQ(answers[2], R"({"err":"candidate cand-none not found"})");
  EXPECT_EQ(answers[3], R"({"ok":null})");

  // The requests of one run are answered in order, so the same question about annotations before
  // and after undo_last shows what the undo changed.
  auto after = invoke({on("decision_view", d), on("decision_history", d),
                       R"({"command":"candidate_annotations","args":{"decision":")" + d +
                           R"(","candidate":"cand-a"}})",
                       on("undo_last", d),
                       R"({"command":"candidate_annotations","args":{"decision":")" + d +
                           R"(","candidate":"cand-a"}})"});
  ASSERT_EQ(after.size(), 5u);
  // The parsed value needs a name, because candidates and items below are references into it and
  // would dangle if it were a temporary.
  json::Value view = parsed(after[0]);
  const auto& candidates = view.find("ok")->find("candidates")->as_array();
  ASSERT_EQ(candidates.size(), 2u);
  const auto& items = candidates[0].find("media")->as_array();
  ASSERT_EQ(items.size(), 5u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].find("id")->as_string(), files[i].id);
    EXPECT_EQ(items[i].find("kind")->as_string(), files[i].kind);
    EXPECT_EQ(items[i].find("path")->as_string(), (folder_ / files[i].name).string());
    // The checksum comes back as it was recorded. It is 64 times the letter a and does not depend
    // on what the file contains.
    EXPECT_EQ(items[i].find("checksum")->as_string(), sum);
    EXPECT_FALSE(items[i].find("missing")->as_bool());
    EXPECT_EQ(items[i].find("size_bytes")->as_unsigned(), std::string(files[i].name).size());
  }
  // Creating the decision and the two refused lines add nothing to the history, so only the import
  // and the annotation are counted.
  EXPECT_EQ(parsed(after[1]).find("ok")->as_array().size(), 2u) << after[1];  // the two recorded steps
  EXPECT_EQ(parsed(after[2]).find("ok")->as_array().size(), 1u) << after[2];
  // The annotation was the later of the two steps, so undo_last takes it back and the count falls
  // from 1 to 0.
  EXPECT_EQ(parsed(after[4]).find("ok")->as_array().size(), 0u) << after[4];
}

// The shell's commands answer from the data folder's installation; a name
// given is kept in DIR/instance.json for the next run.
class InstallationTest : public RecordTest {};

// The order of the requests matters: this_instance is asked before a name is given, so its name is
// empty, and the id it reports is the one the later answers must repeat.
TEST_F(InstallationTest, TheShellsCommandsAnswerFromTheDataFolder) {
  auto first = invoke({R"({"command":"this_instance"})", R"({"command":"name_this_instance","args":{"name":"  Ann "}})",
                       R"({"command":"name_this_instance","args":{}})", R"({"command":"update_state"})",
                       R"({"command":"licence_agreement"})", R"({"command":"third_party_notices"})",
                       R"({"command":"open_privacy_page"})"});
  ASSERT_EQ(first.size(), 7u);
  const json::Value answer = parsed(first[0]);
  // Points into answer, which has to live as long as me is used.
  const json::Value* me = answer.find("ok");
  ASSERT_NE(me, nullptr) << first[0];
  EXPECT_EQ(me->find("name")->as_string(), "");
  // The blanks around the name are trimmed, "  Ann " to "Ann", while the id stays as it was.
  EXPECT_EQ(first[1], R"({"ok":{"name":"Ann","id":")" + me->find("id")->as_string() + R"("}})");
  EXPECT_EQ(first[2],
            R"({"err":"invalid args `name` for command `name_this_instance`: )"
            R"(command name_this_instance missing required key name"})");
  // The answer is compared as text, so the order of the keys and the running version are part of
  // the check; a new version means changing this line.
  EXPECT_EQ(first[3],
            R"({"ok":{"checking":true,"running":"1.0.3","available":null,"notes":null,"can_open":false,"trouble":null}})");
  // rfind with position 0 can match only at the very start, so a result of 0 means that the text
  // begins with "# ".
  EXPECT_EQ(parsed(first[4]).find("ok")->as_string().rfind("# ", 0), 0u) << first[4];
  EXPECT_TRUE(parsed(first[5]).find("ok")->find("core")->is_array()) << first[5];
  EXPECT_EQ(first[6], R"({"ok":null})");

  // A new process on the same folder must give the same name and id. This also shows that the
  // refused request without a name left the stored one alone.
  EXPECT_EQ(invoke({R"({"command":"this_instance"})"}), std::vector<std::string>{first[1]});
}

// One --serve for the suite; its data folder holds a settings file that it
// must not hand out.
class ServeTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The folders and files are made before the server
  // starts, and the tests then share one server, one port and one token.
  static void SetUpTestSuite() {
    temp_ = new testing::TempFolder();
    folder_ = new fs::path(temp_->path());
    fs::create_directories(*folder_ / "data");
    fs::create_directories(*folder_ / "media" / "album");
    std::ofstream(*folder_ / "data" / "seats.json") << "{}";
    std::ofstream(*folder_ / "media" / "clip.mp4", std::ios::binary) << "0123456789";
    std::ofstream(*folder_ / "media" / "a b \xc3\xbc\xe5\x86\x99.mp3", std::ios::binary) << "tune";
    // The link lies in the media folder but leads to the settings file in the data folder, for the
    // test that asks for that file under another name.
    fs::create_symlink(*folder_ / "data" / "seats.json", *folder_ / "media" / "seats-link.json");
    child_ = start_tool({"--data", (*folder_ / "data").string(), "--serve"}).release();
    // Reading this line also waits until the server has announced its port, so no test connects
    // too early.
    const std::string first = child_->line().value_or("");  // http://127.0.0.1:PORT/?token=TOKEN
    const std::string_view start = "http://127.0.0.1:";
    const auto query = first.find("/?token=");
    // Allocated before the line is checked, so that tests can read *token_ even when the server
    // did not start.
    token_ = new std::string();
    if (first.starts_with(start) && query != std::string::npos) {
      port_ = first.substr(start.size(), query - start.size());
      *token_ = first.substr(query + 8);
    }
  }
  static void TearDownTestSuite() {
    child_->signal(SIGTERM);
    // The exit is collected before the folder is deleted, so the server is not still using files
    // that are being removed.
    child_->exit_status();
    delete temp_;
    delete child_;
    delete folder_;
    delete token_;
  }

  // Status 0 means that no answer was read. Headers are stored under the spelling the server sent,
  // so a lookup has to match its case; a header that is absent reads as an empty string.
  struct Reply {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  // Opens a new connection for each request and blocks until the answer is complete. A failed
  // connection or read gives status 0, which no test expects, so it surfaces in the caller's
  // status check.
  static Reply get(const std::string& target, std::optional<std::string> range = std::nullopt,
                   http::verb verb = http::verb::get) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    Reply reply;
    if (port_.empty()) return reply;  // the server did not start
    socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port_))}, error);
    if (error) return reply;
    http::request<http::empty_body> request{verb, target, 11};
    request.set(http::field::host, "127.0.0.1:" + port_);
    if (range) request.set(http::field::range, *range);
    http::write(socket, request, error);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // An answer to HEAD states a Content-Length but carries no body. Without skip the parser would
    // wait for bytes that never come.
    if (verb == http::verb::head) parser.skip(true);
    http::read(socket, buffer, parser, error);
    if (error) return reply;
    auto response = parser.release();
    reply.status = response.result_int();
    for (const auto& field : response) reply.headers[std::string(field.name_string())] = std::string(field.value());
    reply.body = response.body();
    return reply;
  }
  // Sends the token in a header, where get() leaves it to the address. With with_token false the
  // header is left out, for the tests of refused requests.
  static Reply post(const std::string& target, const std::string& body, bool with_token = true) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    Reply reply;
    if (port_.empty()) return reply;
    socket.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port_))}, error);
    if (error) return reply;
    http::request<http::string_body> request{http::verb::post, target, 11};
    request.set(http::field::host, "127.0.0.1:" + port_);
    request.set(http::field::origin, "http://127.0.0.1:" + port_);
    if (with_token) request.set("X-Kestrabel-Token", *token_);
    request.body() = body;
    // Sets Content-Length from the body, so it has to come after the body is assigned.
    request.prepare_payload();
    http::write(socket, request, error);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, error);
    if (error) return reply;
    reply.status = response.result_int();
    for (const auto& field : response) reply.headers[std::string(field.name_string())] = std::string(field.value());
    reply.body = response.body();
    return reply;
  }
  // The address the HTTP bridge gives a path: every byte but unreserved
  // ones percent-encoded, the token in the query.
  static std::string address(const std::string& path, std::string_view token = *token_) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "/asset/";
    for (char ch : path) {
      // Without the cast a byte above 0x7F could be negative, which isalnum does not allow and
      // which would index outside hex.
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out.push_back(static_cast<char>(c));
      } else {
        // The high four bits give the first digit and the low four the second: a slash, 0x2F,
        // becomes %2F.
        out += {'%', hex[c >> 4], hex[c & 15]};
      }
    }
    return out + "?token=" + std::string(token);
  }
  static std::string media(const std::string& name) { return (*folder_ / "media" / name).string(); }

  // Pointers, so that the objects are made and deleted by the suite's set-up and tear-down rather
  // than at program start and exit.
  static inline testing::TempFolder* temp_ = nullptr;
  static inline fs::path* folder_ = nullptr;
  static inline testing::ChildProcess* child_ = nullptr;
  static inline std::string port_;
  static inline std::string* token_ = nullptr;
};

TEST_F(ServeTest, LocalFilesAreServedWholeOrByRange) {
  Reply whole = get(address(media("clip.mp4")));
  EXPECT_EQ(whole.status, 200u);
  EXPECT_EQ(whole.body, "0123456789");
  EXPECT_EQ(whole.headers["Content-Type"], "video/mp4");
  EXPECT_EQ(whole.headers["Accept-Ranges"], "bytes");
  EXPECT_EQ(whole.headers["Content-Length"], "10");

  struct Case {
    const char* range;
    unsigned status;
    const char* content_range;
    const char* body;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-99", 206, "bytes 8-9/10", "89"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=5-2", 200, nullptr, "0123456789"},  // does not parse: whole
  };
  for (const Case& c : cases) {
    Reply r = get(address(media("clip.mp4")), c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    // A null content_range means that the header is not checked, as for the answer with the whole
    // file.
    if (c.content_range != nullptr) {
      EXPECT_EQ(r.headers["Content-Range"], c.content_range) << c.range;
    }
  }

  Reply head = get(address(media("clip.mp4")), std::nullopt, http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers["Content-Length"], "10");
}

TEST_F(ServeTest, NamesWithSpacesAndOtherLettersArePercentEncoded) {
  const std::string name = media("a b \xc3\xbc\xe5\x86\x99.mp3");
  Reply r = get(address(name));
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, "tune");
  EXPECT_EQ(r.headers["Content-Type"], "audio/mpeg");
  // Slashes left as they are name the same file.
  std::string plain = address(name);
  // Each round turns one %2F into a slash, and a slash cannot form a new %2F, so the loop ends.
  for (std::string::size_type at; (at = plain.find("%2F")) != std::string::npos;) plain.replace(at, 3, "/");
  EXPECT_EQ(get(plain).body, "tune");
}

TEST_F(ServeTest, OnlyTheTokenAndTheChannelsRulesLetAFileOut) {
  // Cuts the address at the question mark, which leaves the path without its token.
  const std::string token_less = address(media("clip.mp4")).substr(0, address(media("clip.mp4")).find('?'));
  struct Case {
    std::string target;
    unsigned status;
  };
  // A folder and a missing file give 404, the rest 403. The last address leads to clip.mp4, which
  // is served under its plain name, but is refused for the \"..\" in it; address() does not encode
  // dots, so the server sees them as written.
  const Case cases[] = {
      {token_less, 403},
      {address(media("clip.mp4"), "0123456789abcdef0123456789abcdef"), 403},
      {address((*folder_ / "data" / "seats.json").string()), 403},
      {address(media("seats-link.json")), 403},  // the same file by another name
      {address(media("album")), 404},
      {address(media("gone.mp4")), 404},
      {address(media("album") + "/../clip.mp4"), 403},
  };
  for (const Case& c : cases) {
    Reply r = get(c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    // Checked besides the status, so that a refusal carrying the clip's content would fail too.
    EXPECT_NE(r.body, "0123456789") << c.target;
  }
}

TEST_F(ServeTest, DialogDoorsAnswerNothingChosen) {
  for (const char* op : {"open", "save", "message", "confirm"}) {
    const std::string target = std::string("/dialog/") + op;
    Reply r = post(target, R"({"title":"Choose a folder to import","directory":true})");
    EXPECT_EQ(r.status, 200u) << op;
    EXPECT_EQ(r.body, R"({"ok":null})") << op;
    EXPECT_EQ(r.headers["Content-Type"], "application/json") << op;
    EXPECT_EQ(post(target, "{}", false).status, 403u) << op;
  }
}

TEST_F(ServeTest, EmittedEventsReachTheEventStream) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket events(io);
  boost::system::error_code error;
  // Stops here if the server did not start, since std::stoi throws on an empty string.
  ASSERT_FALSE(port_.empty());
  events.connect({boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(std::stoi(port_))}, error);
  ASSERT_FALSE(error) << error.message();
  const timeval patience{10, 0};  // a stream that never answers fails the test instead of hanging it
  setsockopt(events.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  const std::string ask = "GET /events?token=" + *token_ + " HTTP/1.1\r\nHost: 127.0.0.1:" + port_ + "\r\n\r\n";
  boost::asio::write(events, boost::asio::buffer(ask), error);
  std::string stream;
  auto got = boost::asio::read_until(events, boost::asio::dynamic_buffer(stream), "\r\n\r\n", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(stream.starts_with("HTTP/1.1 200")) << stream;
  // read_until may take in more than it was asked for and returns the length up to and including
  // the delimiter. Only that much is erased, so the start of an event that came with the headers
  // is kept.
  stream.erase(0, got);

  // Goes over a second connection while the event stream stays open on the first.
  Reply sent = post("/emit", R"({"event":"interpret","payload":{"done":1,"title":"notes.md","total":2}})");
  EXPECT_EQ(sent.status, 200u);
  EXPECT_EQ(sent.body, R"({"ok":null})");
  got = boost::asio::read_until(events, boost::asio::dynamic_buffer(stream), "\n\n", error);
  ASSERT_FALSE(error) << error.message();
  // The stream is compared as raw bytes, so any framing around the event, such as chunk sizes,
  // would fail here.
  EXPECT_EQ(stream.substr(0, got),
            "data: {\"event\":\"interpret\",\"payload\":{\"done\":1,\"title\":\"notes.md\",\"total\":2}}\n\n");
  stream.erase(0, got);

  struct Case {
    std::string body;
    bool with_token;
    unsigned status;
    std::string answer_start;
  };
  // Only the start of each answer is compared, so the parser's own wording after "could not be
  // read: " may change freely.
  const Case refused[] = {
      {R"({"event":"drop","payload":["/x"]})", false, 403, "wrong token"},
      {"not json", true, 400, R"({"err":"the request could not be read: )"},
      {R"({"payload":1})", true, 400, R"({"err":"the request names no event: it needs an \"event\" string"})"},
      {R"({"event":7})", true, 400, R"({"err":"the request names no event)"},
  };
  for (const Case& c : refused) {
    Reply r = post("/emit", c.body, c.with_token);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_TRUE(r.body.starts_with(c.answer_start)) << c.body << " -> " << r.body;
  }
  // A payload left out is null; nothing refused above reached the stream.
  EXPECT_EQ(post("/emit", R"({"event":"update"})").status, 200u);
  got = boost::asio::read_until(events, boost::asio::dynamic_buffer(stream), "\n\n", error);
  ASSERT_FALSE(error) << error.message();
  // Events are read in the order they arrive, so a refused one that had been passed on would stand
  // here in place of the update.
  EXPECT_EQ(stream.substr(0, got), "data: {\"event\":\"update\",\"payload\":null}\n\n");
}

}  // namespace
}  // namespace kestrabel::invoke
