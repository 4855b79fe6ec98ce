#pragma once

// What the core's benchmarks share: a stop on a failed set-up, a throw-away
// workspace holding decision "d", its candidates' ids and random answers.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "kestrabel/store/events.hpp"
#include "kestrabel/store/open.hpp"

namespace kestrabel::core::bench {

inline void must(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

// A fresh folder "kestrabel-<name>-XXXXXX" under the temporary folder; the
// caller removes it.
inline std::filesystem::path bench_folder(std::string_view name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("kestrabel-" + std::string(name) + "-XXXXXX")).string();
  must(mkdtemp(pattern.data()) != nullptr, "folder");
  return pattern;
}

// `file` opened as a workspace, holding decision "d" with the given goal and,
// when given, composition.
inline store::Connection bench_workspace(const std::filesystem::path& file, std::string_view goal = "rank_all",
                                         std::string_view composition = {}) {
  auto opened = store::open_workspace(file.string());
  must(opened.ok(), "open");
  store::Connection db = std::move(opened).value();
  const std::string goal_json = "'{\"goal\":\"" + std::string(goal) + "\"}'";
  const std::string sql =
      composition.empty()
          ? "INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
            " VALUES ('d', 'ws-default', 'Bench', " + goal_json + ", 1)"
          : "INSERT INTO decisions (id, workspace_id, name, goal, created_at, composition)"
            " VALUES ('d', 'ws-default', 'Bench', " + goal_json + ", 1, '" + std::string(composition) + "')";
  must(db.execute_batch(sql).ok(), "decision");
  return db;
}

// A throw-away workspace file in a folder of its own, both removed with it.
class BenchWorkspace {
 public:
  explicit BenchWorkspace(std::string_view goal = "rank_all", std::string_view composition = {})
      : folder_(bench_folder("bench")), connection(bench_workspace(folder_ / "workspace.kesta", goal, composition)) {}
  ~BenchWorkspace() {
    connection.close();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  BenchWorkspace(const BenchWorkspace&) = delete;
  BenchWorkspace& operator=(const BenchWorkspace&) = delete;

 private:
  std::filesystem::path folder_;

 public:
  store::Connection connection;
};

// The id of the i-th candidate, "cand-" and i in five digits, so that ids
// sort as their numbers do.
inline std::string bench_candidate_id(int i) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "cand-%05d", i);
  return buffer;
}

// Candidate `id` (its title too) of decision "d".
inline void insert_bench_candidate(store::Connection& db, const std::string& id) {
  auto statement = db.prepare(
      "INSERT INTO candidates (id, decision_id, title, status, eligibility, created_at, updated_at)"
      " VALUES (?1, 'd', ?1, 'INBOX', 'ELIGIBLE', 1, 1)");
  must(statement.ok() && statement->bind_all(id).ok() && statement->run().ok(), "candidate");
}

// `answers` answers "ev-<n>" of decision "d" between random pairs of its
// `candidates`, drawn from the hidden order of the candidates' numbers (the
// lower wins) with `noise_percent` of them contradicting it; `by(n)` is the
// attribution of the n-th.
template <typename By>
void insert_bench_answers(store::Connection& db, int candidates, int answers, unsigned seed, int noise_percent,
                          By by) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, candidates - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int n = 0; n < answers; ++n) {
    const int a = pick(random);
    int b = pick(random);
    while (b == a) b = pick(random);
    const int winner = (percent(random) < noise_percent) == (a < b) ? b : a;
    kernel::PreferenceEvent event{"ev-" + std::to_string(n), bench_candidate_id(a), bench_candidate_id(b),
                                  kernel::Outcome::preferred(bench_candidate_id(winner)),
                                  kernel::JudgementSource::User, std::nullopt, false, by(n)};
    must(store::insert_preference_event(db, "d", event, std::nullopt).ok(), "answer");
  }
}

}  // namespace kestrabel::core::bench
