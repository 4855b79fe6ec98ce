// Migration 21 must splice new digits into stored text and keep every other
// byte, so it needs the byte range of every value; the JSON layer's tree
// keeps values, not ranges. This scan runs only over texts the JSON layer
// has accepted as one value, and keeps the layer's nesting limit, so a
// hostile file cannot exhaust the stack at start-up.

#include "jpy_scan.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/utf8.hpp"

namespace kestrabel::store::detail {

namespace {

// The tree is flat: children are held as indices into the scanner's node vector, not as pointers,
// because that vector reallocates while it grows. A container gets its slot before its children,
// so the root is at index 0.
struct Node {
  enum class Kind : std::uint8_t { Object, Array, String, Other };
  Kind kind = Kind::Other;
  std::size_t begin = 0;  // byte range in the text, quotes included for strings
  std::size_t end = 0;
  std::string decoded;                                     // String: its value
  std::vector<std::pair<std::string, std::size_t>> members;  // Object: key, node
  std::vector<std::size_t> elements;                       // Array: nodes
};

// One forward pass in which pos_ is shared by the methods: on success each leaves it just past
// what it read. After a false the nodes are only partly filled and must not be used.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Scans one value with only JSON white space around it; false on any fault.
  bool scan_document() {
    skip_space();
    if (!scan_value(0)) return false;
    skip_space();
    // Anything left after the value and its trailing white space makes the scan fail, so "1 2" is
    // refused.
    return pos_ == text_.size();
  }

  const std::vector<Node>& nodes() const { return nodes_; }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool scan_value(int depth) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      // The outermost container is at depth 1, so the 127th nested one is still followed and the
      // 128th ends the scan before it can recurse further.
      if (depth + 1 > kMaxScanDepth) return false;
      return c == '{' ? scan_object(depth + 1) : scan_array(depth + 1);
    }
    if (c == '"') {
      std::string decoded;
      const std::size_t begin = pos_;
      if (!scan_string(decoded)) return false;
      Node node;
      node.kind = Node::Kind::String;
      node.begin = begin;
      node.end = pos_;
      node.decoded = std::move(decoded);
      nodes_.push_back(std::move(node));
      return true;
    }
    // Numbers, true, false and null run up to the next delimiter, and their spelling is not
    // checked here. For "1500}" the range covers the four digits and pos_ stops at the brace.
    const std::size_t begin = pos_;
    while (pos_ < text_.size()) {
      const char d = text_[pos_];
      if (d == ',' || d == ']' || d == '}' || d == ' ' || d == '\t' || d == '\n' || d == '\r' || d == ':') break;
      ++pos_;
    }
    // An empty token means a value was due and a delimiter stood there instead; this is what
    // refuses the trailing comma in "[1,]".
    if (pos_ == begin) return false;
    Node node;
    node.begin = begin;
    node.end = pos_;
    nodes_.push_back(std::move(node));
    return true;
  }

  bool scan_object(int depth) {
    // Kept as an index because scanning the children pushes onto nodes_, which would leave a
    // reference to this node dangling.
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{});
    nodes_[index].kind = Node::Kind::Object;
    nodes_[index].begin = pos_;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      nodes_[index].end = pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != '"') return false;
      std::string key;
      if (!scan_string(key)) return false;
      skip_space();
      if (pos_ >= text_.size() || text_[pos_] != ':') return false;
      ++pos_;
      skip_space();
      // The child will take the next free slot, so its index is read before scan_value fills it
      // and any descendants after it.
      const std::size_t child = nodes_.size();
      if (!scan_value(depth)) return false;
      nodes_[index].members.emplace_back(std::move(key), child);
      skip_space();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != '}') return false;
      ++pos_;
      nodes_[index].end = pos_;
      return true;
    }
  }

  bool scan_array(int depth) {
    const std::size_t index = nodes_.size();
    nodes_.push_back(Node{});
    nodes_[index].kind = Node::Kind::Array;
    nodes_[index].begin = pos_;
    ++pos_;
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      nodes_[index].end = pos_;
      return true;
    }
    while (true) {
      skip_space();
      const std::size_t child = nodes_.size();
      if (!scan_value(depth)) return false;
      nodes_[index].elements.push_back(child);
      skip_space();
      if (pos_ >= text_.size()) return false;
      if (text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (text_[pos_] != ']') return false;
      ++pos_;
      nodes_[index].end = pos_;
      return true;
    }
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Each digit shifts the earlier ones up by four bits: "00A5" gives 0xA5. On false, pos_ may
  // already have moved, which is harmless as the whole scan then fails.
  bool read_hex4(std::uint32_t& out) {
    if (pos_ + 4 > text_.size()) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(text_[pos_++]);
      if (h < 0) return false;
      out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  }

    // Decodes a string at the opening quote, leaving pos_ after the closing one.
  bool scan_string(std::string& out) {
    // Steps over the opening quote without looking at it, so the caller must have checked for it.
    // The result is appended to out, which must therefore come in empty.
    ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!read_hex4(cp)) return false;
          // Characters above U+FFFF are written as two escapes, and a high half is accepted only
          // with a low half right behind it. For D83D and DE00 the sum is 0x10000 + (0x3D << 10) +
          // 0x200, or 0x1F600.
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') return false;
            pos_ += 2;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          append_utf8(out, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Node> nodes_;
};

// A replacement for the bytes from begin up to, not including, end; both are offsets into the
// original text, not into the partly edited copy.
struct Edit {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
};

// The earliest of duplicate keys wins. The pointer leads into nodes, so it holds only while that
// vector is not changed.
const Node* first_member(const std::vector<Node>& nodes, const Node& object, std::string_view key) {
  for (const auto& [name, child] : object.members) {
    if (name == key) return &nodes[child];
  }
  return nullptr;
}

// The raw text of a plain decimal integer times 100, when both fit in 64 bits.
std::optional<std::string> hundredfold(std::string_view raw) {
  std::size_t digits_from = (!raw.empty() && raw[0] == '-') ? 1 : 0;
  if (raw.size() == digits_from) return std::nullopt;
  for (std::size_t k = digits_from; k < raw.size(); ++k) {
    // Rejects fractions and exponents such as "12.5" or "1e3", and also a quoted number, because
    // the range of a string begins with its quote.
    if (raw[k] < '0' || raw[k] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  // Dividing the limits first lets the check run before the multiplication, which could otherwise
  // overflow. The largest value accepted is 92233720368547758; one more yields none.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 100;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 100;
  if (value > kMax || value < kMin) return std::nullopt;
  // A zero ("-0" too) needs no correction and stays as written.
  if (value == 0) return std::string(raw);
  return std::to_string(value * 100);
}

// Only the first member of each name counts: when the first "type" is something else, a later
// "currency" does not make the object an amount. The comparison is exact, so "jpy" does not match.
bool is_jpy_amount(const std::vector<Node>& nodes, const Node& object) {
  const Node* type = first_member(nodes, object, "type");
  if (type == nullptr || type->kind != Node::Kind::String || type->decoded != "currency") return false;
  const Node* value = first_member(nodes, object, "value");
  if (value == nullptr || value->kind != Node::Kind::Object) return false;
  const Node* code = first_member(nodes, *value, "code");
  return code != nullptr && code->kind == Node::Kind::String && code->decoded == "JPY";
}

}  // namespace

// With {"type":"currency","value":{"code":"JPY","minor_units":1500}} only the digits change, to
// 150000. Nothing in the text marks it as corrected, so a second call on the result would give
// 15000000; the caller must apply it once per text.
std::optional<std::string> correct_jpy_amounts(std::string_view text) {
  // One well-formed JSON value by the system's own reader (which also keeps
  // the nesting limit); anything else stays as stored.
  if (!json::parse(text).ok()) return std::nullopt;
  Scanner scanner(text);
  if (!scanner.scan_document()) return std::nullopt;
  const std::vector<Node>& nodes = scanner.nodes();

  // Depth first, document order; an explicit stack instead of recursion.
  std::vector<Edit> edits;
  // Holds node indices still to visit. Children are pushed in reverse so that the first of them is
  // popped first.
  std::vector<std::size_t> pending{0};
  while (!pending.empty()) {
    const Node& node = nodes[pending.back()];
    pending.pop_back();
    if (node.kind == Node::Kind::Array) {
      for (auto it = node.elements.rbegin(); it != node.elements.rend(); ++it) pending.push_back(*it);
    } else if (node.kind == Node::Kind::Object) {
      if (is_jpy_amount(nodes, node)) {
        const Node* value = first_member(nodes, node, "value");
        const Node* minor = first_member(nodes, *value, "minor_units");
        if (minor != nullptr && (minor->kind == Node::Kind::Other || minor->kind == Node::Kind::String)) {
          const std::string_view raw = text.substr(minor->begin, minor->end - minor->begin);
          auto product = hundredfold(raw);
          // A zero comes back from hundredfold as written, so it makes no edit, and a text with
          // only zero amounts counts as unchanged.
          if (product && *product != raw) edits.push_back(Edit{minor->begin, minor->end, std::move(*product)});
        }
        continue;  // never below a JPY amount
      }
      for (auto it = node.members.rbegin(); it != node.members.rend(); ++it) pending.push_back(it->second);
    }
  }
  if (edits.empty()) return std::nullopt;
  // Replacing from the back keeps the remaining offsets valid: growing the number at byte 90 does
  // not move the one at byte 40. The ranges cannot overlap, since each belongs to a different
  // value node and the walk does not descend into an amount.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string out(text);
  for (const Edit& edit : edits) out.replace(edit.begin, edit.end - edit.begin, edit.replacement);
  return out;
}

}  // namespace kestrabel::store::detail
