#include "kestrabel/records/provenance.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "kestrabel/foundation/json_scan.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "region_forms.hpp"

namespace kestrabel::json {

using records::Provenance;

namespace {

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
  if (token != Token::object) return fail(src.refuse_type("struct Provenance"));
  KESTRABEL_TRY_VOID(src.begin_object());

  static constexpr std::array<std::string_view, 6> kOwn = {"document", "sheet",   "page",
                                                          "rect",     "picture", "confidence"};
  Provenance out;
  std::array<bool, kOwn.size()> seen{};
  Object aside;
  for (;;) {
    KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
    if (!key) break;
    std::size_t i = 0;
    while (i < kOwn.size() && kOwn[i] != *key) ++i;
    if (i == kOwn.size()) {
      KESTRABEL_TRY(Value held, src.read_value());
      aside.push_back(Member{std::move(*key), std::move(held)});
      continue;
    }
    if (seen[i]) return fail(src.placed(Error::duplicate_field(kOwn[i])));
    seen[i] = true;
    Read<void> r = i == 0   ? read_into(src, out.document)
                   : i == 1 ? read_into(src, out.sheet)
                   : i == 2 ? read_page(src, out.page)
                   : i == 3 ? read_into(src, out.rect)
                   : i == 4 ? read_into(src, out.picture)
                            : read_into(src, out.confidence);
    if (!r) return fail(src.placed(std::move(r).error()));
  }
  if (!seen[0]) return fail(src.placed(Error::missing_field("document")));

  const std::array<std::pair<std::string_view, std::string*>, 3> span = {{
      {"before", &out.span.before}, {"quote", &out.span.quote}, {"after", &out.span.after}}};
  std::array<bool, 3> span_seen{};
  for (const Member& m : aside) {
    std::size_t i = 0;
    while (i < span.size() && span[i].first != m.name) ++i;
    if (i == span.size()) continue;
    if (span_seen[i]) return fail(src.placed(Error::duplicate_field(m.name)));
    span_seen[i] = true;
    ValueSource held(m.value, src.options());
    Read<std::string> text = read_string(held);
    if (!text) return fail(src.placed(std::move(text).error()));
    *span[i].second = std::move(text).value();
  }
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
  write_fields(w, records::text_span_form(), value.span);
  w.end_object();
}

}  // namespace kestrabel::json

namespace kestrabel::records {

namespace {

// A reader of the one layout the writer gives a provenance, with no white
// space: anything else it does not know (a rect, a confidence, members in
// another order or missing, escapes beyond ASCII) makes it give up, and the
// general reader takes the text from the start.
class WrittenForm {
 public:
  explicit WrittenForm(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool literal(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - p_) < expected.size() ||
        std::memcmp(p_, expected.data(), expected.size()) != 0) {
      return false;
    }
    p_ += expected.size();
    return true;
  }

  bool string(std::string& out) {
    if (!literal("\"")) return false;
    bool wide = false;  // a byte of UTF-8 beyond ASCII, checked at the end
    // Room up to the next quote: all of it unless an escaped quote comes first.
    if (const void* quote = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_))) {
      out.reserve(static_cast<std::size_t>(static_cast<const char*>(quote) - p_));
    }
    const char* run = p_;
    for (; p_ < end_; ++p_) {
      p_ += json::detail::plain_ascii_run(p_, end_);
      if (p_ == end_) break;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        out.append(run, p_);
        ++p_;
        return !wide || is_valid_utf8(out);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) wide = true;
      if (c != '\\') continue;
      out.append(run, p_);
      if (++p_ == end_) return false;
      switch (*p_) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // \u00xx for an ASCII character; other code points go the long way.
          if (end_ - p_ < 5 || p_[1] != '0' || p_[2] != '0') return false;
          const int high = hex(p_[3]);
          const int low = hex(p_[4]);
          if (high < 0 || high > 7 || low < 0) return false;
          out.push_back(static_cast<char>(high * 16 + low));
          p_ += 4;
          break;
        }
        default: return false;
      }
      run = p_ + 1;
    }
    return false;
  }

  bool optional_string(std::optional<std::string>& out) {
    if (literal("null")) return true;
    std::string text;
    if (!string(text)) return false;
    out = std::move(text);
    return true;
  }

  // A page as the writer gives it: null, or at most 19 decimal digits
  // without a leading zero.
  bool page(std::optional<std::uint64_t>& out) {
    if (literal("null")) return true;
    const char* const start = p_;
    std::uint64_t value = 0;
    while (p_ < end_ && p_ - start < 19 && *p_ >= '0' && *p_ <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(*p_++ - '0');
    }
    if (p_ == start || (*start == '0' && p_ - start > 1) || (p_ < end_ && *p_ >= '0' && *p_ <= '9')) return false;
    out = value;
    return true;
  }

  bool done() const { return p_ == end_; }

 private:
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  const char* p_;
  const char* end_;
};

std::optional<Provenance> read_written_form(std::string_view text) {
  WrittenForm in(text);
  Provenance out;
  const bool read = in.literal("{\"document\":") && in.string(out.document) && in.literal(",\"sheet\":") &&
                    in.optional_string(out.sheet) && in.literal(",\"page\":") && in.page(out.page) &&
                    in.literal(",\"rect\":null,\"picture\":") && in.optional_string(out.picture) &&
                    in.literal(",\"confidence\":null,\"before\":") && in.string(out.span.before) &&
                    in.literal(",\"quote\":") && in.string(out.span.quote) && in.literal(",\"after\":") &&
                    in.string(out.span.after) && in.literal("}") && in.done();
  if (!read) return std::nullopt;
  return out;
}

}  // namespace

json::Read<Provenance> read_provenance_text(std::string_view text) {
  if (auto written = read_written_form(text)) return std::move(*written);
  return json::read_body<Provenance>(text);
}

}  // namespace kestrabel::records
