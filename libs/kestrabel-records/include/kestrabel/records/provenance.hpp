#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/records/region.hpp"
#include "kestrabel/records/json_form.hpp"

namespace kestrabel::records {

// The words a value or a passage was read from and where they stand. The
// producers keep `rect`, `picture` and `confidence` for recognised text only.
struct Provenance {
  std::string document;
  std::optional<std::string> sheet;
  std::optional<std::uint64_t> page;
  std::optional<FocalRegion> rect;
  std::optional<std::string> picture;
  std::optional<float> confidence;
  TextSpan span;  // written flat: "before", "quote", "after" beside the rest

  bool operator==(const Provenance&) const = default;
};

// One stored provenance text, read as json::read_body<Provenance> reads it.
// The text that Codec<Provenance>::write makes of one without a rect or a
// confidence (what imports store) is read directly, several times faster.
json::Read<Provenance> read_provenance_text(std::string_view text);

// Whether the text is exactly what Codec<Provenance>::write makes of the
// provenance read_provenance_text reads from it (the layout above, the
// writer's own escapes), so that it can be given on as it stands.
bool is_written_provenance_text(std::string_view text);

}  // namespace kestrabel::records

namespace kestrabel::json {

template <>
struct Codec<records::Provenance> {
  static Read<records::Provenance> read(Source& src);
  static void write(Writer& w, const records::Provenance& value);
};

}  // namespace kestrabel::json
