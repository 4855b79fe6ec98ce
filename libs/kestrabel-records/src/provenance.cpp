/*
 * Reads and writes Provenance, whose text passage lies flat among its own members in one JSON
 * object. The codec's reader accepts members in any order, and the writer gives one fixed order.
 * read_provenance_text first tries a direct scan for that fixed layout and falls back to the
 * general reader when it does not fit. The literals in the scan, those in
 * is_written_provenance_text and the order in the writer must change together.
 */
#include "kestrabel/records/provenance.hpp"

#include <array>
#include <utility>

#include "region_forms.hpp"
#include "written_form.hpp"

namespace kestrabel::json {

using records::Provenance;

namespace {

// The target is assigned only after the value was read whole, so a failure leaves it as it was.
template <class T>
Read<void> read_into(Source& src, T& out) {
  KESTRABEL_TRY(T value, Codec<T>::read(src));
  out = std::move(value);
  return {};
}

// A page is a count of any width: "usize" is what it expects.
Read<void> read_page(Source& src, std::optional<std::uint64_t>& out) {
  KESTRABEL_TRY(Token token, src.peek());
  if (token == Token::null) {
    out.reset();
    return src.read_null();
  }
  KESTRABEL_TRY(std::uint64_t page, detail::read_unsigned(src, UINT64_MAX, "usize"));
  out = page;
  return {};
}

}  // namespace

// Read in two passes: the six own members as they come, every other member
// set aside; then the passage ("before", "quote", "after") from the members
// set aside, so a missing "document" is reported before a missing "quote".
Read<Provenance> Codec<Provenance>::read(Source& src) {
  KESTRABEL_TRY(Token token, src.peek());
  // Unlike the table-driven records, this one has no array form.
  if (token != Token::object) return fail(src.refuse_type("struct Provenance"));
  KESTRABEL_TRY_VOID(src.begin_object());

  static constexpr std::array<std::string_view, 6> kOwn = {"document", "sheet",   "page",
                                                          "rect",     "picture", "confidence"};
  Provenance out;
  // Tracks names rather than values, so a second "page" is refused even if the first was null.
  std::array<bool, kOwn.size()> seen{};
  Object aside;
  for (;;) {
    KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < kOwn.size() && kOwn[i] != *key) ++i;
    if (i == kOwn.size()) {
      // The value has to be consumed even though its name is not one of the six, or the next call
      // to next_key would not stand at a key.
      KESTRABEL_TRY(Value held, src.read_value());
      aside.push_back(Member{std::move(*key), std::move(held)});
      continue;
    }
    // Refused before the second value is read.
    if (seen[i]) return fail(src.placed(Error::duplicate_field(kOwn[i])));
    seen[i] = true;
    // The numbers are places in kOwn: "rect" is at 3 and so goes to out.rect. Reordering kOwn
    // without this chain would store values in the wrong member.
    Read<void> r = i == 0   ? read_into(src, out.document)
                   : i == 1 ? read_into(src, out.sheet)
                   : i == 2 ? read_page(src, out.page)
                   : i == 3 ? read_into(src, out.rect)
                   : i == 4 ? read_into(src, out.picture)
                            : read_into(src, out.confidence);
    if (!r) return fail(src.placed(std::move(r).error()));
  }
  // Place 0 is "document", the one required member of the six; the others keep their initial
  // values when missing.
  if (!seen[0]) return fail(src.placed(Error::missing_field("document")));

  const std::array<std::pair<std::string_view, std::string*>, 3> span = {{
      {"before", &out.span.before}, {"quote", &out.span.quote}, {"after", &out.span.after}}};
  std::array<bool, 3> span_seen{};
  for (const Member& m : aside) {
    std::size_t i = 0;
    while (i < span.size() && span[i].first != m.name) ++i;
    // A name that belongs to neither group is ignored, whatever its value.
    if (i == span.size()) continue;
    if (span_seen[i]) return fail(src.placed(Error::duplicate_field(m.name)));
    span_seen[i] = true;
    // Reads the held value again as a source, with the options of the outer one, so both passes
    // follow the same read mode.
    ValueSource held(m.value, src.options());
    Read<std::string> text = read_string(held);
    if (!text) return fail(src.placed(std::move(text).error()));
    *span[i].second = std::move(text).value();
  }
  // Place 1 is "quote"; "before" and "after" may be missing.
  if (!span_seen[1]) return fail(src.placed(Error::missing_field("quote")));
  return out;
}

void Codec<Provenance>::write(Writer& w, const Provenance& value) {
  w.begin_object();
  w.member("document", value.document);
  w.member("sheet", value.sheet);
  w.member("page", value.page);
  w.member("rect", value.rect);
  w.member("picture", value.picture);
  w.member("confidence", value.confidence);
  // Adds the passage's members to the object already open, not to a nested one.
  write_fields(w, records::text_span_form(), value.span);
  w.end_object();
}

}  // namespace kestrabel::json

namespace kestrabel::records {

namespace {

// The layout Codec<Provenance>::write gives one without a rect or a
// confidence.
std::optional<Provenance> read_written_form(std::string_view text) {
  WrittenForm in(text);
  Provenance out;
  // The chain stops at the first piece that does not fit, and done() refuses text left over after
  // the closing brace.
  const bool read = in.literal("{\"document\":") && in.string(out.document) && in.literal(",\"sheet\":") &&
                    in.optional_string(out.sheet) && in.literal(",\"page\":") && in.page(out.page) &&
                    in.literal(",\"rect\":null,\"picture\":") && in.optional_string(out.picture) &&
                    in.literal(",\"confidence\":null,\"before\":") && in.string(out.span.before) &&
                    in.literal(",\"quote\":") && in.string(out.span.quote) && in.literal(",\"after\":") &&
                    in.string(out.span.after) && in.literal("}") && in.done();
  // Parts of out may be filled by now, so it is dropped whole.
  if (!read) return std::nullopt;
  return out;
}

}  // namespace

// Tests the layout without building a record. False does not mean bad JSON: a valid object that
// starts with "sheet", or one with a rect, also gives false.
bool is_written_provenance_text(std::string_view text) {
  WrittenForm in(text);
  // Needed as a target for in.page; its value is not used.
  std::optional<std::uint64_t> page;
  return in.literal("{\"document\":") && in.written_string() && in.literal(",\"sheet\":") &&
         in.optional_written_string() && in.literal(",\"page\":") && in.page(page) &&
         in.literal(",\"rect\":null,\"picture\":") && in.optional_written_string() &&
         in.literal(",\"confidence\":null,\"before\":") && in.written_string() && in.literal(",\"quote\":") &&
         in.written_string() && in.literal(",\"after\":") && in.written_string() && in.literal("}") && in.done();
}

json::Read<Provenance> read_provenance_text(std::string_view text) {
  // A mismatch is not reported from here. The general reader starts over on the full text and
  // supplies any error.
  if (auto written = read_written_form(text)) return std::move(*written);
  return json::read_body<Provenance>(text);
}

}  // namespace kestrabel::records
