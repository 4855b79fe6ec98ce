/*
 * Keeps what each machine has listed and surveyed, and works out from it which files are
 * duplicates. Listings give sizes, and once no expected machine is still to list, sizes_to_hash
 * picks the sizes worth hashing; surveys then bring hashes, which record_survey groups into blobs.
 * The view is computed afresh from this state and written as JSON. The functions share one
 * GatheringState and take no lock themselves.
 */
#include "kestrabel/network/gathering/gathering_state.hpp"

#include <algorithm>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::network::gathering {

namespace {

// The smallest size the closeness pass in sizes_to_hash considers, itself included.
constexpr std::uint64_t RULE_B_FLOOR = 4'194'304;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Decoding is lossy, so names that differ only in invalid UTF-8 can look alike in the output.
void write_instance(json::Writer& w, const Instance& i) {
  w.begin_object();
  w.member("name", decode_utf8_lossy(i.name));
  w.member("id", decode_utf8_lossy(i.id));
  w.end_object();
}

void write_seen(json::Writer& w, const Seen& s) {
  w.begin_object();
  w.key("machine");
  write_instance(w, s.machine);
  w.member("path", decode_utf8_lossy(s.path));
  w.key("size");
  w.unsigned_integer(s.size);
  w.member("kind", s.kind);
  w.end_object();
}

}  // namespace

// Both slashes separate, and repeated or trailing ones vanish, but a leading one leaves an empty
// first part, so an absolute path differs from a relative one: "/a//b/" gives "", "a", "b" and
// "a/b" gives "a", "b". Case and dots are left as they are.
std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && is_separator(path.front())) out.emplace_back();
  std::string part;
  for (char c : path) {
    if (is_separator(c)) {
      if (!part.empty()) out.push_back(std::exchange(part, {}));
    } else {
      part += c;
    }
  }
  if (!part.empty()) out.push_back(std::move(part));
  return out;
}

bool same_folder(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

// Compares roots by components, in step with same_folder, so "/data/x" and "/data/x/" are one key.
// Machine comes first, which keeps a machine's folders next to each other.
bool FolderOrder::operator()(const FolderKey& a, const FolderKey& b) const {
  if (a.machine != b.machine) return a.machine < b.machine;
  return path_components(a.root) < path_components(b.root);
}

std::string promise_key(std::string_view name) { return "promised:" + std::string(name); }

// Holds a place for a machine known only by name. The prefixed key matches no listing under a real
// id, so the promise counts as awaited until it is erased.
void expect_promise(GatheringState& g, const std::string& name) {
  const std::string key = promise_key(name);
  g.expected[key] = Instance{name, key};
}

// The promise is matched by name, so a machine that arrives under another name leaves it standing
// until stop_awaiting_machine removes it.
void expect_instance(GatheringState& g, const Instance& machine) {
  g.expected.erase(promise_key(machine.name));
  g.expected[machine.id] = machine;
}

// A second listing of the same folder replaces the first.
void record_listing(GatheringState& g, Manifest manifest) {
  expect_instance(g, manifest.machine);
  FolderKey key{manifest.machine.id, manifest.root};
  g.listings.insert_or_assign(std::move(key), std::move(manifest));
}

Collapsed record_survey(GatheringState& g, Manifest manifest) {
  expect_instance(g, manifest.machine);
  FolderKey key{manifest.machine.id, manifest.root};
  // A survey also serves as the listing if the folder had none, so its machine is no longer
  // awaited; an earlier listing is kept. This copies, because the next line moves both key and
  // manifest.
  if (!g.listings.contains(key)) g.listings.emplace(key, manifest);
  g.surveys.insert_or_assign(std::move(key), std::move(manifest));

  // Rebuilt from all surveys rather than added to, since the new one may have replaced an older
  // survey whose files must drop out.
  std::vector<Seen> unshared;
  std::map<std::string, BlobRow> blobs;
  std::set<std::string> machines;
  for (const auto& [k, m] : g.surveys) {
    machines.insert(m.machine.id);
    for (const auto& e : m.entries) {
      Seen seen{m.machine, e.path, e.size, e.kind};
      if (!e.hash) {
        unshared.push_back(std::move(seen));
        continue;
      }
      auto [row, fresh] = blobs.try_emplace(*e.hash);
      // The first sighting sets the blob's size and kind; later ones only add to seen.
      if (fresh) row->second = BlobRow{*e.hash, e.size, e.kind, {}};
      row->second.seen.push_back(std::move(seen));
    }
  }
  g.unshared = std::move(unshared);
  g.blobs = std::move(blobs);
  g.surveyed_machines = std::move(machines);
  return gathering_totals(g);
}

// Files without a hash count as distinct. A 100-byte blob seen three times and one unshared file
// give 4 files, 2 distinct, 2 duplicates and 200 bytes saved.
Collapsed gathering_totals(const GatheringState& g) {
  Collapsed c;
  c.machines = g.surveyed_machines.size();
  c.files = g.unshared.size();
  c.distinct = g.blobs.size() + g.unshared.size();
  for (const auto& [hash, row] : g.blobs) {
    c.files += row.seen.size();
    const std::uint64_t extra = row.seen.empty() ? 0 : row.seen.size() - 1;
    c.duplicates += extra;
    c.bytes_saved += extra * row.size;
  }
  return c;
}

std::vector<Instance> awaiting_machines(const GatheringState& g) {
  std::set<std::string> listed;
  for (const auto& [k, m] : g.listings) listed.insert(k.machine);
  std::vector<Instance> out;
  for (const auto& [key, instance] : g.expected) {
    if (!listed.contains(key)) out.push_back(instance);
  }
  return out;
}

// Nothing while a machine is awaited, since its listing could add sizes; an empty set means there
// is nothing to hash. The first pass takes each nonzero size that occurs at least twice, even on
// one machine.
std::optional<SizeSet> sizes_to_hash(const GatheringState& g) {
  if (!awaiting_machines(g).empty()) return std::nullopt;
  std::map<std::uint64_t, std::uint64_t> counts;
  for (const auto& [k, m] : g.listings) {
    for (const auto& e : m.entries) ++counts[e.size];
  }
  SizeSet out;
  for (const auto& [size, n] : counts) {
    if (size != 0 && n >= 2) out.insert(size);
  }
  std::optional<std::uint64_t> previous;
  for (const auto& [size, n] : counts) {
    if (size < RULE_B_FLOOR) continue;
    // Sizes come in ascending order, so the subtraction cannot wrap. Neighbours within an eighth
    // of the larger are both taken: 8,000,000 and 9,000,000 differ by 1,000,000, under the limit
    // of 1,125,000.
    if (previous && size - *previous <= size / 8) {
      out.insert(*previous);
      out.insert(size);
    }
    previous = size;
  }
  return out;
}

// Remembers what the machine was asked to hash, which build_corpus_view compares with the current
// need. Without an answer, the earlier record stays.
std::optional<SizeSet> sizes_for_machine(GatheringState& g, const std::string& machine_id) {
  auto sizes = sizes_to_hash(g);
  if (sizes) g.asked[machine_id] = *sizes;
  return sizes;
}

void stop_awaiting_machine(GatheringState& g, const std::string& key) { g.expected.erase(key); }

CorpusView build_corpus_view(const GatheringState& g, bool elsewhere) {
  CorpusView v;
  for (const auto& [hash, row] : g.blobs) v.blobs.push_back(row);
  // Most sightings first, then larger size; the stable sort leaves ties in hash order.
  std::stable_sort(v.blobs.begin(), v.blobs.end(), [](const BlobRow& a, const BlobRow& b) {
    if (a.seen.size() != b.seen.size()) return a.seen.size() > b.seen.size();
    return a.size > b.size;
  });
  v.collapsed = gathering_totals(g);
  const auto required = sizes_to_hash(g);
  for (const auto& [key, m] : g.surveys) {
    // Starts a contribution when the machine id changes, which relies on the surveys being ordered
    // by machine.
    if (v.contributions.empty() || v.contributions.back().machine.id != m.machine.id) {
      Contribution c;
      c.machine = m.machine;
      if (required) {
        auto asked = g.asked.find(m.machine.id);
        // Behind when never asked, or when a size now required was not in the last request: asked
        // for 10 and now needing 10 and 20 is behind, while extra sizes asked do no harm.
        c.behind = asked == g.asked.end() ||
                   std::any_of(required->begin(), required->end(), [&](std::uint64_t s) { return !asked->second.contains(s); });
      }
      v.contributions.push_back(std::move(c));
    }
    Contribution& c = v.contributions.back();
    // Prefers the latest identity recorded by expect_instance, and keeps the survey's own when the
    // machine is no longer expected.
    if (auto e = g.expected.find(m.machine.id); e != g.expected.end()) c.machine = e->second;
    c.roots.push_back(m.root);
    c.files += m.entries.size();
    for (const auto& e : m.entries) {
      c.bytes += e.size;
      if (e.hash) ++c.hashed;
    }
  }
  v.awaiting = awaiting_machines(g);
  v.unshared = g.unshared;
  v.elsewhere = elsewhere;
  return v;
}

// Lists go out in the order the view holds them, so the sorting of blobs reaches the reader.
std::string write_corpus_view(const CorpusView& v) {
  json::Writer w;
  w.begin_object();
  w.member("collapsed", v.collapsed);
  w.key("contributions");
  w.begin_array();
  for (const auto& c : v.contributions) {
    w.begin_object();
    w.key("machine");
    write_instance(w, c.machine);
    w.key("roots");
    w.begin_array();
    for (const auto& r : c.roots) w.string(decode_utf8_lossy(r));
    w.end_array();
    w.key("files");
    w.unsigned_integer(c.files);
    w.key("bytes");
    w.unsigned_integer(c.bytes);
    w.key("hashed");
    w.unsigned_integer(c.hashed);
    w.key("behind");
    w.boolean(c.behind);
    w.end_object();
  }
  w.end_array();
  w.key("awaiting");
  w.begin_array();
  for (const auto& a : v.awaiting) write_instance(w, a);
  w.end_array();
  w.key("blobs");
  w.begin_array();
  for (const auto& b : v.blobs) {
    w.begin_object();
    w.member("hash", b.hash);
    w.key("size");
    w.unsigned_integer(b.size);
    w.member("kind", b.kind);
    w.key("seen");
    w.begin_array();
    for (const auto& s : b.seen) write_seen(w, s);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("unshared");
  w.begin_array();
  for (const auto& s : v.unshared) write_seen(w, s);
  w.end_array();
  w.key("elsewhere");
  w.boolean(v.elsewhere);
  w.end_object();
  return w.take();
}

}  // namespace kestrabel::network::gathering
