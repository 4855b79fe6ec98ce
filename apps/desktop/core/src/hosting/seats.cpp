/*
 * Keeps the names judges sit under, per decision, and moves them between a JSON file and the
 * hosting state. load_seats reads the file, prune_seats drops decisions the workspace's store no
 * longer has, and merge_seats folds a loaded map into state.admissions.judge_names under
 * admissions_lock. save_seats goes the other way: it copies that map, prunes the copy and writes
 * it out.
 */
#include "kestrabel/core/hosting/seats.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>

#include "kestrabel/core/safe_write.hpp"
#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/store/workspaces.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::hosting {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trimmed of white space at both ends, ASCII letters lower-cased: the form
// in which two seats' names are the same.
std::string name_key(std::string_view name) {
  while (!name.empty() && is_space(static_cast<unsigned char>(name.front()))) name.remove_prefix(1);
  while (!name.empty() && is_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  return ascii_lower(name);
}

}  // namespace

// All or nothing: a single name that is not a string discards the entries read before it too, and
// the result is an empty map.
SavedSeats load_seats(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto value = json::read_body_with(text, [](json::Source& s) { return json::read_free_value(s); });
  if (!value || !value->is_object()) return {};
  SavedSeats seats;
  for (const auto& [decision, judges] : value->as_object()) {
    if (!judges.is_object()) return {};
    auto& names = seats[decision];
    for (const auto& [judge, name] : judges.as_object()) {
      if (!name.is_string()) return {};
      names[judge] = name.as_string();
    }
  }
  return seats;
}

// When the store or its rows can't be had, the seats come back whole, since a missing row then
// proves nothing.
SavedSeats prune_seats(WorkspaceState& workspace, SavedSeats seats) {
  auto store = workspace.lock();
  if (!store) return seats;
  auto rows = store::load_decision_rows(store->store());
  if (!rows) return seats;
  std::set<std::string> existing;
  for (const auto& row : *rows) existing.insert(row.id);
  std::erase_if(seats, [&](const auto& entry) { return !existing.contains(entry.first); });
  return seats;
}

void add_seat(SavedSeats& seats, const std::string& decision, const std::string& judge, const std::string& name) {
  seats[decision].emplace(judge, name);
}

// Held names win: emplace leaves a judge's present name alone, and a loaded name that matches
// another judge's by name_key is dropped. With "Ann" held for one judge, " ann " loaded for
// another is not added.
void merge_seats(network::HostingState& state, const SavedSeats& loaded) {
  std::lock_guard hold(state.admissions_lock);
  SavedSeats& seats = state.admissions.judge_names;
  for (const auto& [decision, judges] : loaded) {
    for (const auto& [judge, name] : judges) {
      auto& held = seats[decision];
      bool clash = false;
      for (const auto& [other, other_name] : held) {
        if (other != judge && name_key(other_name) == name_key(name)) clash = true;
      }
      if (!clash) held.emplace(judge, name);
    }
    // A loaded decision with no judges gets an entry from this very lookup, so it is taken out
    // again.
    if (seats[decision].empty()) seats.erase(decision);
  }
}

std::string seats_json(const SavedSeats& seats) {
  json::Writer w;
  w.begin_object();
  for (const auto& [decision, judges] : seats) {
    w.key(decision);
    w.begin_object();
    for (const auto& [judge, name] : judges) w.member(judge, name);
    w.end_object();
  }
  w.end_object();
  return w.take();
}

void save_seats(WorkspaceState& workspace, network::HostingState& state) {
  if (workspace.seats_path().empty()) return;
  SavedSeats seats;
  {
    // Held for the copy alone, so that pruning, which takes the workspace's own lock, and the file
    // write both run outside it.
    std::lock_guard hold(state.admissions_lock);
    seats = state.admissions.judge_names;
  }
  seats = prune_seats(workspace, std::move(seats));
  (void)write_file_safely(workspace.seats_path(), seats_json(seats));
}

}  // namespace kestrabel::core::hosting
