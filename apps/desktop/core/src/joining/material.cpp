/*
 * Keeps received bytes within a bound and describes a comparison's material for display. Each
 * insertion or view advances a shared use counter and stamps the entry it touches, and eviction
 * removes the lowest stamp first. collect_known_hashes has to run before new bytes are inserted,
 * because material_view marks as already held what was known then, while it builds sources from
 * what is held now.
 */
#include "kestrabel/core/joining/material.hpp"

#include <limits>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/ingest/files/file_kinds.hpp"
#include "kestrabel/ingest/files/safe_names.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::core::joining {

namespace {

}  // namespace

std::string_view media_type(std::string_view called, network::Sense sense) {
  // Without a dot the whole name is tried as the extension: "photo.PNG" gives png, "notes" gives
  // notes. An unknown kind, or one without a media type, falls back to the sense.
  const std::size_t dot = called.rfind('.');
  const std::string extension = ascii_lower(dot == std::string_view::npos ? called : called.substr(dot + 1));
  if (const ingest::FileKind* kind = ingest::file_kind(extension); kind && !kind->media_type.empty()) {
    return kind->media_type;
  }
  switch (sense) {
    case network::Sense::Text: return "text/plain";
    case network::Sense::Image: return "image/*";
    case network::Sense::Audio: return "audio/*";
    case network::Sense::Video: return "video/*";
    case network::Sense::Figures:
    case network::Sense::Files: break;
  }
  return "application/octet-stream";
}

// A web page counts as not running unless it comes under the Files sense, where runs_programs
// decides as it does for other kinds. The web page test takes the extension from the name as
// safe_file_name gives it.
bool material_runs(std::string_view called, network::Sense sense) {
  if (sense != network::Sense::Files) {
    const std::string safe = ingest::safe_file_name(called);
    const std::size_t dot = safe.rfind('.');
    if (dot != std::string::npos) {
      const std::string extension = ascii_lower(std::string_view(safe).substr(dot + 1));
      const ingest::FileKind* kind = ingest::file_kind(extension);
      if (kind && kind->has(ingest::WEB_PAGE)) return false;
    }
  }
  return ingest::runs_programs(called);
}

void insert_received(ReceivedBytes& received, const std::string& key, std::vector<std::uint8_t> bytes) {
  received.use_counter += 1;
  auto [entry, added] = received.held.try_emplace(key);
  entry->second.last_use = received.use_counter;
  // A key already held keeps its first bytes and the new ones are dropped, so total_bytes counts
  // each key once; the entry is still stamped as just used.
  if (!added) return;
  received.total_bytes += bytes.size();
  entry->second.bytes = std::move(bytes);
}

// With stamps 3, 5 and 9 and the first one protected, the entry at 5 goes first. When only
// protected entries are left, the loop gives up with the total still above the bound, as it could
// not get any lower.
void evict_received_bytes(ReceivedBytes& received, const std::set<std::string>& protected_keys) {
  while (received.total_bytes > kReceivedBytesBound) {
    auto oldest = received.held.end();
    for (auto it = received.held.begin(); it != received.held.end(); ++it) {
      if (protected_keys.contains(it->first)) continue;
      if (oldest == received.held.end() || it->second.last_use < oldest->second.last_use) oldest = it;
    }
    if (oldest == received.held.end()) return;
    // The min keeps the unsigned total from wrapping below zero.
    received.total_bytes -= std::min<std::uint64_t>(received.total_bytes, oldest->second.bytes.size());
    received.held.erase(oldest);
  }
}

std::set<std::string> collect_known_hashes(const std::vector<network::Holding>& holdings,
                                           const ReceivedBytes& received) {
  std::set<std::string> known;
  for (const auto& holding : holdings) {
    if (received.held.contains(holding.hash)) known.insert(holding.hash);
  }
  return known;
}

std::vector<Material> material_view(const std::vector<network::Holding>& holdings, ReceivedBytes& received,
                                    const std::set<std::string>& known, GatheredLink* gathered,
                                    std::map<std::string, std::string>* texts) {
  std::vector<Material> out;
  out.reserve(holdings.size());
  for (const auto& holding : holdings) {
    Material m;
    m.called = holding.called;
    m.key = holding.hash;
    m.sense = holding.sense;
    m.size = holding.size;
    const bool files = holding.sense == network::Sense::Files;
    if (!files) {
      received.use_counter += 1;
      auto found = received.held.find(holding.hash);
      if (found != received.held.end()) {
        found->second.last_use = received.use_counter;
        const std::string_view type = media_type(holding.called, holding.sense);
        DataUrl url;
        // 13 is the length of "data:" (5) and ";base64," (8).
        url.prefix.reserve(type.size() + 13);
        url.prefix += "data:";
        url.prefix += type;
        url.prefix += ";base64,";
        auto text = texts != nullptr ? texts->find(holding.hash) : std::map<std::string, std::string>::iterator();
        if (texts != nullptr && text != texts->end()) {
          // The ready text is moved out and its entry erased, so a second holding with the same
          // hash is encoded from the bytes instead of getting an emptied string.
          url.base64 = std::move(text->second);
          texts->erase(text);
        } else {
          // Each started group of three bytes becomes four characters: 10 bytes give 12 / 3 * 4 =
          // 16.
          url.base64.reserve((found->second.bytes.size() + 2) / 3 * 4);
          network::append_base64(url.base64, found->second.bytes);
        }
        m.source = std::move(url);
      }
    }
    // Files get no source here, so the gathered link is asked about them as well; for other senses
    // the known hashes alone decide.
    m.already_held = known.contains(holding.hash) ||
                     (files && gathered != nullptr && gathered->held_file(holding.hash).has_value());
    m.on_open = files;
    m.runs = material_runs(holding.called, holding.sense);
    out.push_back(std::move(m));
  }
  return out;
}

void write_material(json::Writer& w, const Material& m) {
  w.begin_object();
  w.member("called", m.called);
  w.member("key", m.key);
  w.member("sense", m.sense);
  w.member("size", m.size);
  w.key("source");
  // Prefix and text go out as one JSON string. Null stands for a file, which is opened on demand,
  // or for bytes not held.
  if (m.source) {
    w.string(m.source->prefix, m.source->base64);
  } else {
    w.null();
  }
  w.member("already_held", m.already_held);
  w.member("on_open", m.on_open);
  w.member("runs", m.runs);
  w.end_object();
}

}  // namespace kestrabel::core::joining
