/*
 * Renders replies, exchange steps, sealed messages and JSON values as text for people to read. The
 * functions at the end each make an Out, let a show overload or an Out method append to its text,
 * and move that text out. The show overloads write a struct as open, then key and value pairs,
 * then close, and call one another for nested structs. Strings pass through append_quoted, which
 * escapes what would not show plainly.
 */
#include "kestrabel/network/reply_debug.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cinttypes>
#include <cstdio>

#include "kestrabel/foundation/json_write.hpp"

namespace kestrabel::network {

namespace {

bool escaped_as_code_point(UChar32 c) {
  if (c == 0x20) return false;
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c = 0;
    // Moves i past one whole code point and makes c negative when the bytes are ill-formed, so the
    // loop advances on bad input too.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not UTF-8 (never so for a text that was read from JSON): shown as
      // the replacement character.
      out += "\xEF\xBF\xBD";
      continue;
    }
    switch (c) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (escaped_as_code_point(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%" PRIx32 "}", static_cast<std::uint32_t>(c));
      out += buf;
    } else {
      // Copies the original bytes of this code point, from start up to the advanced i, so nothing
      // is encoded again.
      out.append(text.substr(start, i - start));
    }
  }
  out.push_back('"');
}

// Indexed by the numeric value of Sense in Out::sense, so the names must follow the order of the
// enumerators and that value must be below 6.
constexpr std::array<std::string_view, 6> sense_debug_names = {"Text",    "Image",   "Audio",
                                                               "Video",   "Figures", "Files"};

// Renders "Name { a: …, b: … }" field by field.
class Out {
 public:
  std::string text;

  // Each open needs its own close, and key may be called only between them, because both use the
  // last entry of first_. For example open("Piece"), key("hash").str("ab"), key("length").num(3)
  // and close give Piece { hash: "ab", length: 3 }.
  Out& open(std::string_view name) {
    text += name;
    text += " { ";
    first_.push_back(true);
    return *this;
  }
  Out& close() {
    text += " }";
    first_.pop_back();
    return *this;
  }
  Out& key(std::string_view name) {
    if (!first_.back()) text += ", ";
    first_.back() = false;
    text += name;
    text += ": ";
    return *this;
  }

  void str(std::string_view s) { append_quoted(text, s); }
  void num(std::uint64_t n) { text += std::to_string(n); }
  void boolean(bool b) { text += b ? "true" : "false"; }
  void sense(Sense s) { text += sense_debug_names[static_cast<std::size_t>(s)]; }
  void candidate(std::string_view id) {
    text += "CandidateId(";
    str(id);
    text += ")";
  }
  // Keeps its own first flag and leaves first_ alone, so items may open and close structs of their
  // own. An empty list gives [].
  template <class T, class F>
  void list(const T& items, F each) {
    text += "[";
    bool first = true;
    for (const auto& item : items) {
      if (!first) text += ", ";
      first = false;
      each(item);
    }
    text += "]";
  }
  void senses(const std::vector<Sense>& v) {
    list(v, [this](Sense s) { sense(s); });
  }
  void value(const json::Value& v);
  void sealed(const Sealed& s) {
    open("Sealed");
    key("nonce").str(s.nonce);
    key("body").str(s.body);
    close();
  }

 private:
  // One entry for each struct still open, the innermost last; it is true until that struct's first
  // key, which is how key knows whether to put a comma.
  std::vector<bool> first_;
};

// Writes each value with its kind, calling itself for array elements and object members, so the
// depth of the calls follows the nesting of the value. An object holding a = 1 gives Object {"a":
// Number(1)}: its names are data, so they are quoted, and open and key are not used.
void Out::value(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::null:
      text += "Null";
      return;
    case json::Kind::boolean:
      text += v.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case json::Kind::unsigned_integer:
      text += "Number(" + std::to_string(v.as_unsigned()) + ")";
      return;
    case json::Kind::signed_integer:
      text += "Number(" + std::to_string(v.as_signed()) + ")";
      return;
    case json::Kind::floating: {
      // Not finite never comes from JSON text; the writer's form applies.
      text += "Number(" + json::format_f64(v.as_float()) + ")";
      return;
    }
    case json::Kind::string:
      text += "String(";
      str(v.as_string());
      text += ")";
      return;
    case json::Kind::array:
      text += "Array ";
      list(v.as_array(), [this](const json::Value& e) { value(e); });
      return;
    case json::Kind::object: {
      // Members in ascending byte order of their keys, whatever order the
      // value holds them in.
      const json::Value canonical = v.canonical();
      text += "Object {";
      bool first = true;
      for (const json::Member& m : canonical.as_object()) {
        if (!first) text += ", ";
        first = false;
        str(m.name);
        text += ": ";
        value(m.value);
      }
      text += "}";
      return;
    }
  }
}

// The fields are listed by hand in every show overload, so a field added to a struct stays out of
// the text until a line is added here; the compiler does not notice.
void show(Out& o, const Lease& l) {
  o.open("Lease");
  o.key("id").str(l.id);
  o.key("left").candidate(l.left);
  o.key("right").candidate(l.right);
  o.key("criterion").str(l.criterion);
  o.key("criterion_version").num(l.criterion_version);
  o.key("slice").senses(l.slice);
  o.key("judge").str(l.judge);
  o.key("judged_as").str(l.judged_as);
  o.key("expected_gain").num(l.expected_gain);
  o.close();
}

void show(Out& o, const Holding& h) {
  o.open("Holding");
  o.key("hash").str(h.hash);
  o.key("size").num(h.size);
  o.key("called").str(h.called);
  o.key("sense").sense(h.sense);
  o.close();
}

void show(Out& o, const Piece& p) {
  o.open("Piece");
  o.key("hash").str(p.hash);
  o.key("length").num(p.length);
  o.close();
}

void show(Out& o, const Chunked& c) {
  o.open("Chunked");
  o.key("whole").str(c.whole);
  o.key("size").num(c.size);
  // The overload for the element type has to be declared above this one for the lambda to find it
  // by ordinary lookup.
  o.key("pieces").list(c.pieces, [&o](const Piece& p) { show(o, p); });
  o.close();
}

void show(Out& o, const Collapsed& c) {
  o.open("Collapsed");
  o.key("machines").num(c.machines);
  o.key("files").num(c.files);
  o.key("distinct").num(c.distinct);
  o.key("duplicates").num(c.duplicates);
  o.key("bytes_saved").num(c.bytes_saved);
  o.close();
}

void show(Out& o, const Instance& i) {
  o.open("Instance");
  o.key("name").str(i.name);
  o.key("id").str(i.id);
  o.close();
}

void show(Out& o, const AnnotationClaim& a) {
  o.open("AnnotationClaim");
  o.key("id").str(a.id);
  o.key("author").str(a.author);
  o.key("note").str(a.note);
  o.key("locus").value(a.locus);
  // key stops after the colon, so the optional is appended straight to text: a value of 3 gives
  // Some(3), an empty one None.
  o.key("criterion_version");
  if (a.criterion_version) {
    o.text += "Some(";
    o.num(*a.criterion_version);
    o.text += ")";
  } else {
    o.text += "None";
  }
  o.close();
}

void show(Out& o, const Reply::Joined& v) {
  o.open("Joined");
  o.key("token").str(v.token);
  o.key("senses").senses(v.senses);
  o.key("criterion").str(v.criterion);
  o.key("criterion_version").num(v.criterion_version);
  o.close();
}
void show(Out& o, const Reply::Question& v) {
  o.open("Question");
  o.key("criterion").str(v.criterion);
  o.key("criterion_version").num(v.criterion_version);
  o.close();
}
void show(Out& o, const Reply::Comparison& v) {
  o.open("Comparison");
  o.key("lease");
  show(o, v.lease);
  o.close();
}
void show(Out& o, const Reply::Wait& v) {
  o.open("Wait");
  o.key("because").str(v.because);
  o.close();
}
void show(Out& o, const Reply::Evidence& v) {
  o.open("Evidence");
  o.key("of").str(v.of);
  o.key("slice").senses(v.slice);
  o.key("body").value(v.body);
  o.key("holdings").list(v.holdings, [&o](const Holding& h) { show(o, h); });
  o.close();
}
void show(Out& o, const Reply::Blob& v) {
  o.open("Blob");
  o.key("hash").str(v.hash);
  o.key("base64").str(v.base64);
  o.close();
}
void show(Out& o, const Reply::Pieces& v) {
  o.open("Pieces");
  o.key("chunked");
  show(o, v.chunked);
  o.close();
}
// Prints the same name as the overload for the Piece record; the fields tell them apart, at and
// base64 here, length there.
void show(Out& o, const Reply::Piece& v) {
  o.open("Piece");
  o.key("hash").str(v.hash);
  o.key("at").num(v.at);
  o.key("base64").str(v.base64);
  o.close();
}
void show(Out& o, const Reply::Recorded& v) {
  o.open("Recorded");
  o.key("crosscheck").boolean(v.crosscheck);
  o.close();
}
void show(Out& o, const Reply::Standing& v) {
  o.open("Standing");
  o.key("settled").num(v.settled);
  o.key("unknown").num(v.unknown);
  o.key("conflicts").num(v.conflicts);
  o.key("goal_met").boolean(v.goal_met);
  o.close();
}
// The sizes stand in braces, not brackets, so list cannot be used; they appear in the order in
// which the container yields them.
void show(Out& o, const Reply::Hashing& v) {
  o.open("Hashing");
  o.key("sizes");
  o.text += "{";
  bool first = true;
  for (std::uint64_t size : v.sizes) {
    if (!first) o.text += ", ";
    first = false;
    o.num(size);
  }
  o.text += "}";
  o.close();
}
void show(Out& o, const Reply::Gathered& v) {
  o.open("Gathered");
  o.key("collapsed");
  show(o, v.collapsed);
  o.close();
}
void show(Out& o, const Reply::Held& v) {
  o.open("Held");
  o.key("hash").str(v.hash);
  o.key("machines").list(v.machines, [&o](const Instance& i) { show(o, i); });
  o.close();
}
void show(Out& o, const Reply::Annotations& v) {
  o.open("Annotations");
  o.key("of").str(v.of);
  o.key("items").list(v.items, [&o](const AnnotationClaim& a) { show(o, a); });
  o.close();
}
void show(Out& o, const Reply::Refused& v) {
  o.open("Refused");
  o.key("because").str(v.because);
  o.close();
}

void show(Out& o, const Stepped::Begun& v) {
  o.open("Begun");
  o.key("exchange").str(v.exchange);
  o.key("public").str(v.public_key);
  o.close();
}
void show(Out& o, const Stepped::Answered& v) {
  o.open("Answered");
  o.key("exchange").str(v.exchange);
  o.key("pake").str(v.pake);
  o.key("commitment").str(v.commitment);
  o.key("proof").str(v.proof);
  o.close();
}
// With no fields there are no braces, just the name.
void show(Out& o, const Stepped::Waiting&) { o.text += "Waiting"; }
void show(Out& o, const Stepped::Showing& v) {
  o.open("Showing");
  o.key("sealed").sealed(v.sealed);
  o.close();
}
void show(Out& o, const Stepped::Offered& v) {
  o.open("Offered");
  o.key("sealed").sealed(v.sealed);
  o.close();
}
void show(Out& o, const Stepped::Admitted& v) {
  o.open("Admitted");
  o.key("sealed").sealed(v.sealed);
  o.key("peer");
  if (v.peer) {
    o.text += "Some(";
    o.sealed(*v.peer);
    o.text += ")";
  } else {
    o.text += "None";
  }
  o.close();
}
void show(Out& o, const Stepped::Refused& v) {
  o.open("Refused");
  o.key("because").str(v.because);
  o.close();
}

}  // namespace

// The generic lambda lets overload resolution pick the show for the alternative held, so an
// alternative without a matching overload stops the build.
std::string show_reply(const Reply& reply) {
  Out o;
  std::visit([&o](const auto& v) { show(o, v); }, reply.value);
  // A member of a local object is not moved implicitly on return, so without std::move the text
  // would be copied.
  return std::move(o.text);
}

std::string show_stepped(const Stepped& stepped) {
  Out o;
  std::visit([&o](const auto& v) { show(o, v); }, stepped.value);
  return std::move(o.text);
}

std::string show_sealed(const Sealed& sealed) {
  Out o;
  o.sealed(sealed);
  return std::move(o.text);
}

std::string show_json_value(const json::Value& v) {
  Out o;
  o.value(v);
  return std::move(o.text);
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

}  // namespace kestrabel::network
