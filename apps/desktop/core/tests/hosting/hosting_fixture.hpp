/*
 * Gives the hosting tests a complete host inside one process. SetUp opens a temporary workspace,
 * gives it a dispatcher and builds a runtime whose bind step hands out one shared server. A test
 * then makes a decision with `decision_with`, offers it with `start`, seats a judge with `seat`
 * and draws pairs with `next`. `desk()` and `state()` read the hosting record, so they may be used
 * only after a successful `start`.
 */
#pragma once

// A workspace in a temporary folder with the decision commands, a host
// whose server binds once per test on 127.0.0.1's loopback-reachable
// 0.0.0.0, a manual clock for the host's times, and small helpers that put
// asks to the desk side directly.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core_fixture.hpp"
#include "kestrabel/core/gathering/links.hpp"
#include "kestrabel/core/hosting/hosting.hpp"
#include "kestrabel/core/hosting/seats.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/testing/temp_workspace.hpp"

namespace kestrabel::core::testing {

// TearDown releases things in the reverse order of SetUp, since the runtime and the dispatcher
// work on the workspace.
class HostingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = temp_.open();
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    workspace_ = std::make_unique<WorkspaceState>(std::move(opened).value(), folder_ / "seats.json");
    dispatcher_ = std::make_unique<Dispatcher>(AppStates{workspace_.get(), nullptr, nullptr, folder_});
    add_decision_commands(*dispatcher_);
    // One server per test, as the process's guard gives one per program.
    runtime_ = std::make_unique<hosting::HostingRuntime>(
        [this](boost::asio::any_io_executor executor, std::shared_ptr<network::HostingPart> part,
               network::HostConfig config, const Clock& clock) -> Result<network::HostServer> {
          // Starts may race on several threads. Holding the guard across the check and the bind
          // makes the second caller wait and then receive the first one's server.
          std::lock_guard hold(server_guard_);
          if (server_) return *server_;
          auto bound = network::bind_host_server(std::move(executor), std::move(part), config, clock);
          // Only a successful bind is remembered, so after a failure the next start tries again.
          if (bound) server_ = *bound;
          return bound;
        },
        clock_);
  }
  void TearDown() override {
    runtime_.reset();
    // The dispatcher was given a raw pointer to the workspace, so it goes first.
    dispatcher_.reset();
    workspace_.reset();
  }

  hosting::HostingContext context() { return {*workspace_, *runtime_, gathering_, presence_, named_}; }

  // `args` is pasted in as finished JSON, so the caller does the quoting. A failed command marks
  // the test as failed but still returns a value, null if the text does not parse.
  json::Value ok(std::string_view command, std::string_view args) {
    std::string request = "{\"command\":\"" + std::string(command) + "\",\"args\":" + std::string(args) + "}";
    Answer a = run_request(*dispatcher_, request);
    EXPECT_TRUE(a.ok) << command << ": " << a.text;
    auto v = json::parse(a.text);
    return v ? std::move(v).value() : json::Value();
  }
  // A decision with candidates titled A, B, C, ...; answers its id and the
  // candidate ids in title order.
  std::string decision_with(int candidates, std::vector<std::string>* ids = nullptr) {
    // The name turns up again as the `criterion` of a lease, which one test compares.
    const std::string d = ok("create_decision", R"({"name":"Chairs"})").find("id")->as_string();
    for (int i = 0; i < candidates; ++i) {
      // Counts up from 'A', so index 0 is A and index 2 is C. Titles remain capital letters for up
      // to 26 candidates.
      std::string title(1, static_cast<char>('A' + i));
      json::Value view = ok("add_candidate", "{\"decision\":\"" + d + "\",\"title\":\"" + title + "\"}");
      if (ids != nullptr) {
        // The view returned by the command lists the decision's candidates, not just the new one,
        // so the new id is found by its title. That keeps `ids[i]` in step with the i-th letter.
        for (const auto& c : view.find("candidates")->as_array()) {
          if (c.find("title")->as_string() == title) ids->push_back(c.find("id")->as_string());
        }
      }
    }
    return d;
  }
  // On failure the test is marked and an empty status comes back, so a caller that needs the port
  // should assert on it.
  hosting::HostingStatus start(const std::string& decision) {
    auto status = hosting::start_hosting(context(), decision);
    EXPECT_TRUE(status.ok()) << (status ? "" : status.error());
    return status ? *status : hosting::HostingStatus{};
  }
  hosting::DeskSide& desk() { return *workspace_->hosting_record()->desk; }
  network::HostingState& state() { return *workspace_->hosting_record()->state; }

  // The name is made from the id, "name of j-1" for j-1, so tests can foretell the attribution.
  // The defaults are a person with the text sense and room for 4 pairs.
  static network::Judge judge(std::string id, std::vector<records::Sense> senses = {records::Sense::Text},
                              network::JudgeKind kind = network::JudgeKind::Person, std::uint64_t concurrency = 4) {
    return network::Judge{id, "name of " + id, kind, std::move(senses), concurrency};
  }
  // Goes straight to the desk, without network or token. `who` is the identity an admitted
  // connection would carry, and an empty one means the asker is nobody known.
  network::Reply ask(decltype(network::Ask::value) value, const std::optional<network::AskIdentity>& who) {
    return desk().answer_ask(network::Ask{std::move(value)}, who);
  }
  // Seats the judge as confirming does.
  network::Reply seat(const std::string& decision, const network::Judge& j) {
    return ask(network::Ask::Join{decision, j, "", std::nullopt}, network::AskIdentity{j.id, decision});
  }
  // Asks with the judge's own senses, because they must match those it was seated with.
  network::Reply next(const std::string& decision, const network::Judge& j) {
    return ask(network::Ask::Next{decision, j.id, j.senses}, network::AskIdentity{j.id, decision});
  }
  // Brings a reply down to one string to compare: the reason of a refusal as it is, a wait with
  // "wait: " before it, and empty for other kinds.
  static std::string because(const network::Reply& r) {
    const auto* refused = std::get_if<network::Reply::Refused>(&r.value);
    if (refused != nullptr) return refused->because;
    if (const auto* wait = std::get_if<network::Reply::Wait>(&r.value)) return "wait: " + wait->because;
    return "";
  }
  // A media item of the candidate, straight into the store.
  void attach(const std::string& candidate, const std::filesystem::path& path, std::string_view kind, int position) {
    auto held = workspace_->lock();
    ASSERT_TRUE(held.ok());
    // The id is made of candidate and position, so two items of one candidate need different
    // positions. The values are pasted into the SQL, so they must not contain a single quote.
    const std::string sql = "INSERT INTO media_items (id, candidate_id, path, kind, role, position, created_at) VALUES ('m-" +
                            candidate + "-" + std::to_string(position) + "', '" + candidate + "', '" + path.string() +
                            "', '" + std::string(kind) + "', 'PRIMARY', " + std::to_string(position) + ", 0)";
    ASSERT_TRUE(held->store().execute_batch(sql).ok());
  }
  // An existing file of that name is replaced, which the tests use to change content in place.
  std::filesystem::path write_file(const std::string& name, const std::string& content) {
    std::ofstream(folder_ / name, std::ios::binary) << content;
    return folder_ / name;
  }

  ::kestrabel::testing::TempWorkspace temp_;
  // Initialised from `temp_`, so it must stay declared after it.
  const std::filesystem::path folder_ = temp_.path();
  std::unique_ptr<WorkspaceState> workspace_;
  std::unique_ptr<Dispatcher> dispatcher_;
  ManualClock clock_{1'800'000'000'000, Monotonic{std::chrono::hours(1000)}};
  std::mutex server_guard_;
  std::optional<network::HostServer> server_;
  // The bind step captures this fixture and uses `server_guard_` and `server_`, which is why the
  // runtime is declared after them and reset first.
  std::unique_ptr<hosting::HostingRuntime> runtime_;
  gathering::GatheredState gathered_;
  gathering::HostingLink gathering_{gathered_};
  presence::PresenceState presence_;
  Named named_{std::nullopt, Instance{"host", "inst-host"}};
};

}  // namespace kestrabel::core::testing
