#pragma once

// What the core's benchmarks share: a stop on a failed set-up, a throw-away
// workspace holding decision "d" and its candidates' ids.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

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

// `file` opened as a workspace, holding decision "d" with the given goal.
inline store::Connection bench_workspace(const std::filesystem::path& file, std::string_view goal = "rank_all") {
  auto opened = store::open_workspace(file.string());
  must(opened.ok(), "open");
  store::Connection db = std::move(opened).value();
  must(db.execute_batch("INSERT INTO decisions (id, workspace_id, name, goal, created_at)"
                        " VALUES ('d', 'ws-default', 'Bench', '{\"goal\":\"" +
                        std::string(goal) + "\"}', 1)")
           .ok(),
       "decision");
  return db;
}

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

}  // namespace kestrabel::core::bench
