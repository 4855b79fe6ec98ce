#pragma once

// The material of a leased pair as the window sees it, and the rules of the
// bytes held in memory: the insert rule, the bound, the known hashes.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/core/joining/joined_state.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/reply.hpp"

namespace kestrabel::core::joining {

class GatheredLink;

// The most bytes kept in memory beyond the current pair's.
inline constexpr std::uint64_t kReceivedBytesBound = 536'870'912;

// A data URL as two texts: "data:<type>;base64," and the base64, kept
// apart so that a picture's text stays in the buffer it arrived in.
struct DataUrl {
  std::string prefix;
  std::string base64;

  std::size_t size() const { return prefix.size() + base64.size(); }
  // Whether the whole URL is `text`.
  friend bool operator==(const DataUrl& url, std::string_view text) {
    return text.size() == url.size() && text.starts_with(url.prefix) && text.substr(url.prefix.size()) == url.base64;
  }
};

// One holding of a side, for the window.
struct Material {
  std::string called;
  std::string key;
  network::Sense sense = network::Sense::Files;
  std::uint64_t size = 0;
  std::optional<DataUrl> source;
  bool already_held = false;
  bool on_open = false;
  bool runs = false;
};

// The media type of a data URL for a file of that name and sense: the media
// type of the kind of the text after the last "." (the whole name without
// one), in any ASCII case, else the sense's default.
std::string_view media_type(std::string_view called, network::Sense sense);

// Whether this machine will not open the file: for FILES runs_programs; for
// the other senses false when the safe name's extension is a WEB_PAGE kind
// (ingest/files/file_kinds.hpp), else runs_programs.
bool material_runs(std::string_view called, network::Sense sense);

// Adds one to the use counter; a key present gets the counter as its last
// use and keeps its bytes; a new one is added with them.
void insert_received(ReceivedBytes& received, const std::string& key, std::vector<std::uint8_t> bytes);

// While more than the bound is held, the unprotected entry with the smallest
// last use goes; stops when only protected entries remain.
void evict_received_bytes(ReceivedBytes& received, const std::set<std::string>& protected_keys);

// The holdings' hashes present in `received`.
std::set<std::string> collect_known_hashes(const std::vector<network::Holding>& holdings,
                                           const ReceivedBytes& received);

// One Material per holding, in order; stamps the last use of every held
// non-FILES key. Called with `received` locked. `texts` holds base64 just
// received, by key, each exactly the encoding of its held bytes: a source
// is made of one (taken from the map) instead of encoding the bytes again.
std::vector<Material> material_view(const std::vector<network::Holding>& holdings, ReceivedBytes& received,
                                    const std::set<std::string>& known, GatheredLink* gathered,
                                    std::map<std::string, std::string>* texts = nullptr);

void write_material(json::Writer& w, const Material& material);

}  // namespace kestrabel::core::joining
