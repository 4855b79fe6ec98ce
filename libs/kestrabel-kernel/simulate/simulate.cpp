// How many questions elicitation needs until a goal is met.
//
// A judge answers every question consistently with a hidden total order
// (never a tie, never a skip, no attribution). Each round builds the graph of
// the answers so far, takes the ranking for the goal and stops when its status
// meets the goal; otherwise it asks elicit(graph, goal, 1, no Party) and
// records the judge's answer. The goal is met by the status that the goal aims
// at, the ones a host counts as met:
//   rank_all      TOTAL_ORDER
//   pick_one      BEST_ONLY_RESOLVED (or TOTAL_ORDER)
//   shortlist k   TOP_K_RESOLVED with that k (or TOTAL_ORDER)
// The program prints, per goal and n, the questions asked over a fixed set of
// seeds (mean, fewest, most) beside the lower bounds ceil(log2 n!) for
// rank_all and n - 1 for pick_one. ceil(log2 n!) bounds the worst case (and,
// less the rounding, the mean over all orders); a single lucky order may need
// fewer. Seeds are fixed, so every run prints the same table.
//
// Usage: kestrabel-kernel-simulate [seeds]   (default 10)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decision_data.hpp"
#include "kestrabel/kernel/elicit.hpp"
#include "kestrabel/kernel/ranking.hpp"

namespace {

using namespace kestrabel::kernel;

bool meets(const RankingGoal& goal, const OrderStatus& status) {
  if (status.kind == OrderStatus::Kind::TotalOrder) {
    return true;
  }
  switch (goal.kind) {
    case RankingGoal::Kind::PickOne: return status.kind == OrderStatus::Kind::BestOnlyResolved;
    case RankingGoal::Kind::Shortlist: return status == OrderStatus::top_k_resolved(goal.k);
    case RankingGoal::Kind::RankAll:
    case RankingGoal::Kind::Explore: return false;
  }
  return false;
}

struct Run {
  std::uint64_t questions = 0;
  bool stuck = false;  // elicitation proposed nothing before the goal was met
};

Run simulate(std::uint64_t n, const RankingGoal& goal, std::uint64_t seed) {
  // Candidates with a hidden order; no judgements yet.
  const bench::Decision d = bench::make_decision(n, 0, seed);
  std::vector<std::uint64_t> rank_of_index(n);
  {
    // make_decision's rank is by position in its unsorted list; the graph
    // sorts ids, so map each id to its hidden rank through a lookup.
    auto built = build_graph(d.candidates, {}, {});
    for (std::uint64_t i = 0; i < n; ++i) {
      rank_of_index[built.value().index_of.at(d.candidates[i])] = d.rank[i];
    }
  }
  std::vector<PreferenceEvent> events;
  const std::uint64_t cap = n * n;  // far above any sensible count
  Run run;
  while (true) {
    auto built = build_graph(d.candidates, events, {});
    if (!built) {
      std::fprintf(stderr, "build failed: %s\n", built.error().message().c_str());
      std::exit(1);
    }
    const PreferenceGraph& g = built.value();
    if (meets(goal, ranking(g, goal).status) || run.questions >= cap) {
      return run;
    }
    const std::vector<NextQuestion> asked = elicit(g, goal, 1, std::nullopt);
    if (asked.empty()) {
      run.stuck = true;
      return run;
    }
    const NextQuestion& q = asked.front();
    const std::uint64_t left = g.index_of.at(q.left);
    const std::uint64_t right = g.index_of.at(q.right);
    const CandidateId& better = rank_of_index[left] < rank_of_index[right] ? q.left : q.right;
    std::string id = "ev-";
    id.append(std::to_string(run.questions));
    events.push_back({id, q.left, q.right, Outcome::preferred(better), JudgementSource::User, std::nullopt, false,
                      std::nullopt});
    ++run.questions;
  }
}

std::uint64_t log2_factorial_ceil(std::uint64_t n) {
  long double bits = 0;
  for (std::uint64_t i = 2; i <= n; ++i) {
    bits += std::log2(static_cast<long double>(i));
  }
  return static_cast<std::uint64_t>(std::ceil(bits - 1e-9L));
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t seeds = 10;
  if (argc > 1) {
    seeds = std::strtoull(argv[1], nullptr, 10);
    if (seeds == 0) {
      std::fprintf(stderr, "usage: kestrabel-kernel-simulate [seeds]\n");
      return 2;
    }
  }
  struct Goal {
    const char* label;
    RankingGoal goal;
  };
  const Goal goals[] = {{"rank_all", RankingGoal::rank_all()},
                        {"pick_one", RankingGoal::pick_one()},
                        {"shortlist k=3", RankingGoal::shortlist(3)}};
  std::printf("%-14s %5s %9s %6s %6s %12s\n", "goal", "n", "mean", "min", "max", "lower bound");
  for (const Goal& goal : goals) {
    for (const std::uint64_t n : {8ULL, 16ULL, 32ULL, 64ULL, 128ULL}) {
      std::uint64_t total = 0;
      std::uint64_t fewest = ~0ULL;
      std::uint64_t most = 0;
      bool stuck = false;
      for (std::uint64_t s = 0; s < seeds; ++s) {
        const Run run = simulate(n, goal.goal, 1000 * n + s);
        total += run.questions;
        fewest = std::min(fewest, run.questions);
        most = std::max(most, run.questions);
        stuck = stuck || run.stuck;
      }
      std::string bound = "-";
      if (goal.goal.kind == RankingGoal::Kind::RankAll) bound = std::to_string(log2_factorial_ceil(n));
      if (goal.goal.kind == RankingGoal::Kind::PickOne) bound = std::to_string(n - 1);
      std::printf("%-14s %5llu %9.1f %6llu %6llu %12s%s\n", goal.label, static_cast<unsigned long long>(n),
                  static_cast<double>(total) / static_cast<double>(seeds), static_cast<unsigned long long>(fewest),
                  static_cast<unsigned long long>(most), bound.c_str(), stuck ? "  (stuck)" : "");
    }
  }
  return 0;
}
