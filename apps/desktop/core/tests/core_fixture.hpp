/*
 * Drives the core from the outside: the request helpers build JSON text, send it through the
 * dispatcher and check whether it succeeded or was refused as expected. ok parses the answer and,
 * when it is a decision view, also runs the view invariants, so tests that use it get those checks
 * as well. Direct SQL helpers sit beside the requests for seeding rows and for reading back what
 * was stored.
 */
#pragma once

// A workspace file per test behind a WorkspaceState, the program's core
// assembled over it, and requests sent in kestrabel-invoke's line form.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "kestrabel/assembly/assemble_core.hpp"
#include "kestrabel/core/commands.hpp"
#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/invoke_session.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/store/open.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::core::testing {

// The invariants every decision view keeps.
inline void expect_view_invariants(const json::Value& view) {
  // The ASSERT leaves only this function, so a caller carries on after a failure.
  const json::Value* cc = view.find("crosschecks");
  ASSERT_NE(cc, nullptr);
  std::uint64_t sum = 0;
  // Each cross-check asked falls into exactly one of the four outcomes; 1 matched, 1 reversed, 1
  // equal and 1 skipped make 4 asked. Only the reversed and equal ones are listed as
  // disagreements, which here gives 2.
  for (const char* key : {"matched", "reversed", "equal", "skipped"}) sum += cc->find(key)->as_unsigned();
  EXPECT_EQ(cc->find("asked")->as_unsigned(), sum);
  EXPECT_EQ(cc->find("disagreements")->as_array().size(),
            cc->find("reversed")->as_unsigned() + cc->find("equal")->as_unsigned());
  const json::Value& ranking = *view.find("ranking");
  bool has_conflicts = view.find("has_conflicts")->as_bool();
  EXPECT_EQ(has_conflicts, ranking.find("stats")->find("conflicts")->as_unsigned() > 0);
  EXPECT_EQ(has_conflicts, !ranking.find("conflicts")->as_array().empty());
  // Archived candidates stay in the candidates list but may not appear in the standings or the
  // ranking rows.
  std::vector<std::string> active;
  for (const auto& c : view.find("candidates")->as_array()) {
    if (!c.find("archived")->as_bool()) active.push_back(c.find("id")->as_string());
  }
  auto is_active = [&](const std::string& id) { return std::find(active.begin(), active.end(), id) != active.end(); };
  for (const auto& s : view.find("standings")->as_array()) EXPECT_TRUE(is_active(s.find("candidate")->as_string()));
  for (const auto& row : ranking.find("rows")->as_array()) {
    for (const auto& m : row.find("members")->as_array()) EXPECT_TRUE(is_active(m.as_string()));
  }
  const json::Value& cb = *view.find("counterbalancing");
  // A tie counts as counterbalanced but not as decided, and a decided answer need not go to side
  // A, so each count is bounded by the next.
  EXPECT_LE(cb.find("position_a_wins")->as_unsigned(), cb.find("decided")->as_unsigned());
  EXPECT_LE(cb.find("decided")->as_unsigned(), cb.find("counterbalanced")->as_unsigned());
}

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = temp_.open();
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    // The core gets a bare pointer to the workspace, so the workspace has to exist before assembly
    // and outlive the core.
    workspace_ = std::make_unique<WorkspaceState>(std::move(opened).value());
    assembly::CoreOptions options;
    options.workspace = workspace_.get();
    options.local_data = folder_;
    options.launcher = &launcher_;
    options.events = &events_;
    core_ = assembly::assemble_core(options);
    dispatcher_ = &core_->dispatcher();
  }
  void TearDown() override {
    // Goes in reverse of SetUp: dispatcher_ points into core_, and core_ was given a pointer to
    // the workspace.
    dispatcher_ = nullptr;
    core_.reset();
    workspace_.reset();
  }

  // One request; `args` is a JSON object's text.
  Answer call(std::string_view command, std::string_view args = "{}") {
    std::string request = "{\"command\":";
    // The command is escaped as a JSON string, but args is spliced in raw and has to be valid JSON
    // already.
    json::append_json_string(request, command);
    request += ",\"args\":";
    request += args;
    request += "}";
    return run_request(*dispatcher_, request);
  }
  json::Value ok(std::string_view command, std::string_view args = "{}") {
    Answer a = call(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args << ": " << a.text;
    // After a refusal the caller gets a default json::Value, with the failure already recorded.
    if (!a.ok) return json::Value();
    auto parsed = json::parse(a.text);
    EXPECT_TRUE(parsed.ok()) << a.text;
    json::Value v = parsed.ok() ? std::move(parsed).value() : json::Value();
    if (v.is_object() && v.find("crosschecks") != nullptr) expect_view_invariants(v);
    return v;
  }
  std::string err(std::string_view command, std::string_view args = "{}") {
    Answer a = call(command, args);
    EXPECT_FALSE(a.ok) << command << " " << args << " answered " << a.text;
    return a.ok ? std::string() : a.text;
  }

  // A new decision's id.
  std::string decision(std::string_view name = "D") {
    std::string args = "{\"name\":";
    json::append_json_string(args, name);
    args += "}";
    return ok("create_decision", args).find("id")->as_string();
  }
  // Adds a candidate and answers its id (titles are unique in the tests).
  std::string candidate(const std::string& decision, const std::string& title) {
    // Decision and title go in unescaped, so a title may not contain quotes or backslashes.
    json::Value view = ok("add_candidate", R"({"decision":")" + decision + R"(","title":")" + title + R"("})");
    for (const auto& c : view.find("candidates")->as_array()) {
      if (c.find("title")->as_string() == title) return c.find("id")->as_string();
    }
    ADD_FAILURE() << "no candidate " << title;
    return {};
  }

  // Plain SQL on the workspace, under its lock.
  void exec(const std::string& sql) {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    auto done = held.value().store().execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error().message << "\n" << sql;
  }
  // The first column of the first row, read by `read`; `none` where there is
  // no row.
  template <typename T, typename Read>
  T first_column(const std::string& sql, T none, Read read) {
    auto held = workspace_->lock();
    EXPECT_TRUE(held.ok());
    auto statement = held.value().store().prepare(sql);
    EXPECT_TRUE(statement.ok()) << sql;
    auto stepped = statement.value().step();
    // Finding no row is also recorded as a failure, not just answered with none. The checks are
    // EXPECTs because a function that returns a value cannot use ASSERT.
    EXPECT_TRUE(stepped.ok() && stepped.value()) << sql;
    if (!stepped.ok() || !stepped.value()) return none;
    return read(statement.value());
  }
  std::int64_t count(const std::string& sql) {
    // A COUNT is at least 0, so -1 stands out as no row read.
    return first_column<std::int64_t>(sql, -1, [](auto& s) { return s.integer(0).value(); });
  }
  std::string text(const std::string& sql) {
    return first_column<std::string>(sql, {}, [](auto& s) { return s.text(0).value(); });
  }

  ::kestrabel::testing::TempWorkspace temp_;
  // Initialised from temp_, so it has to stay declared after it.
  const std::filesystem::path folder_ = temp_.path();
  RecordingLauncher launcher_;
  RecordingEvents events_;
  std::unique_ptr<WorkspaceState> workspace_;
  std::unique_ptr<assembly::Core> core_;
  Dispatcher* dispatcher_ = nullptr;
};

// A whole file's bytes as text.
inline std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps line endings as they are on disk; a file that cannot be opened reads as an
  // empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kestrabel::core::testing
