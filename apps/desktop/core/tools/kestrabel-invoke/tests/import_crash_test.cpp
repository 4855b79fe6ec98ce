// SIGKILL in the middle of a folder import: the workspace stays whole and
// the import is recorded entirely or not at all.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::invoke {
namespace {

namespace fs = std::filesystem;

struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  static Child start(const fs::path& data) {
    int to_child[2];
    int from_child[2];
    Child child;
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return child;
    std::string tool = KESTRABEL_INVOKE_TOOL;
    std::string flag = "--data";
    std::string folder = data.string();
    char* argv[] = {tool.data(), flag.data(), folder.data(), nullptr};
    const int null = open("/dev/null", O_WRONLY);
    child.pid = fork();
    if (child.pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      dup2(null, 2);
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], null}) close(fd);
      execv(argv[0], argv);
      _exit(127);
    }
    for (int fd : {to_child[0], from_child[1], null}) close(fd);
    child.in = to_child[1];
    child.out = from_child[0];
    return child;
  }
  void send(const std::string& line) const {
    std::string text = line + "\n";
    ASSERT_EQ(write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string line() const {
    std::string text;
    char c = 0;
    while (read(out, &c, 1) == 1 && c != '\n') text.push_back(c);
    return text;
  }
  void kill_now() {
    ::kill(pid, SIGKILL);
    end();
  }
  void end() {
    close(in);
    close(out);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

std::int64_t number(store::Connection& c, const std::string& sql) {
  auto s = c.prepare(sql);
  EXPECT_TRUE(s.ok());
  EXPECT_TRUE(s.value().step().value());
  return s.value().integer(0).value();
}

TEST(ImportCrash, AKilledFolderImportIsRecordedWholeOrNotAtAll) {
  std::string pattern = (fs::temp_directory_path() / "kestrabel-crash-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path root = pattern;
  fs::path files = root / "files";
  fs::create_directories(files);
  for (int i = 0; i < 2000; ++i) {
    std::ofstream(files / ("note-" + std::to_string(i) + ".txt")) << "Note " << i << "\n\nSecond paragraph " << i << ".";
  }
  fs::path data = root / "data";

  Child first = Child::start(data);
  first.send(R"({"command":"create_decision","args":{"name":"Notes"}})");
  auto created = json::parse(first.line());
  first.end();
  ASSERT_TRUE(created.ok());
  std::string decision = created.value().find("ok")->find("id")->as_string();
  std::string request = R"({"command":"ingest_folder","args":{"decision":")" + decision + R"(","path":)";
  json::append_json_string(request, files.string());
  request += R"(,"plan":{"layout":"flat","text":"candidates"},"ocrImages":false}})";

  // How long one whole import takes here, in a workspace of its own.
  auto started = std::chrono::steady_clock::now();
  {
    Child timing = Child::start(root / "timing");
    timing.send(R"({"command":"create_decision","args":{"name":"T"}})");
    auto d = json::parse(timing.line()).value().find("ok")->find("id")->as_string();
    std::string r = request;
    r.replace(r.find(decision), decision.size(), d);
    timing.send(r);
    timing.line();
    timing.end();
  }
  auto whole = std::chrono::steady_clock::now() - started;

  std::mt19937 random(12345);
  std::uniform_real_distribution<double> at(0.05, 0.95);
  for (int kill = 0; kill < 5; ++kill) {
    Child child = Child::start(data);
    child.send(request);
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(whole * at(random)));
    child.kill_now();

    auto opened = store::open_workspace((data / "workspace.kesta").string());
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    store::Connection& c = opened.value();
    auto check = c.prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.ok());
    ASSERT_TRUE(check.value().step().value());
    EXPECT_EQ(check.value().text(0).value(), "ok");
    auto candidates = number(c, "SELECT COUNT(*) FROM candidates WHERE decision_id = '" + decision + "'");
    EXPECT_TRUE(candidates == 0 || candidates == 2000) << candidates;
    auto imports = number(c, "SELECT COUNT(*) FROM command_log WHERE decision_id = '" + decision +
                                 "' AND json_extract(command_json, '$.op') = 'import'");
    EXPECT_LE(imports, 1);
    EXPECT_EQ(imports == 1, candidates == 2000);
  }
  std::error_code ignored;
  if (fs::exists(data / "pictures")) {
    for (const auto& entry : fs::directory_iterator(data / "pictures")) {
      if (entry.path().filename().string().starts_with(".")) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(hex_lower(Sha256::of(bytes)), entry.path().stem().string());
    }
  }
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace kestrabel::invoke
