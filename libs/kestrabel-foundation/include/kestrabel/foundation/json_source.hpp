#pragma once

// The one JSON reader of the system.
//
// A Source hands out one JSON value at a time, token by token. Typed readers
// (json_read.hpp) are written once against Source and work on both kinds:
//
//   TextSource   streams over a JSON text held in memory. It checks the whole
//                grammar as it goes (UTF-8, escapes and surrogates, numbers,
//                the four whitespace bytes only, a byte-order mark is not
//                whitespace) and keeps one nesting budget: 127 levels of
//                arrays and objects are read, opening the 128th is refused
//                with "recursion limit exceeded". Its refusals carry a place.
//   ValueSource  walks a buffered Value tree (members the reader has already
//                taken in, e.g. the fields of a tagged variant). Its refusals
//                carry no place.
//
// Places: a typed reader that refuses calls `src.placed(error)`; a TextSource
// then sets its current place (the last byte read) on an error that has
// none, a ValueSource leaves it without. Readers of containers (records,
// lists, pairs) pass every refusal of their contents through placed(), so a
// fault in a buffered variant nested inside a streamed record gets the place
// at which the enclosing read stopped; a tagged union does not pass the
// refusals of its buffered variant through placed(), so a union read whole
// reports those without a place.
//
// The budget is per TextSource: a record read inside another from the same
// text shares it. Reading a whole body (read_body in json_read.hpp, or
// parse() below) starts a fresh TextSource and then requires that only
// whitespace follows ("trailing characters" otherwise). A JSON column uses the
// same rule: space, tab, line feed and carriage return around one value.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_error.hpp"
#include "kestrabel/foundation/json_value.hpp"
#include "kestrabel/foundation/result.hpp"

namespace kestrabel::json {

template <class T>
using Read = Result<T, Error>;

// Defaults (both off) are the rules of stored columns and window arguments.
// Stored commands use operation_record(); wire messages, whose records are
// read from buffered members, take `{}` for a unit as well
// (ReadOptions{.empty_object_as_unit = true}).
struct ReadOptions {
  // A tag read from a buffered value may be given as the variant's position
  // (an unsigned integer; "variant index 0 <= i < N" beyond the last).
  bool positional_tags = false;
  // `{}` stands for null as the value of a one-key enumeration object.
  bool empty_object_as_unit = false;

  // Operation records (stored commands): both of the above.
  static ReadOptions operation_record() { return ReadOptions{true, true}; }
};

// The coarse kind of the next value, known from its first byte.
enum class Token : std::uint8_t { null, boolean, number, string, array, object };

// A number read, in its class (unsigned_integer, signed_integer, floating).
struct Number {
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0.0;

  std::string describe() const;  // "integer `5`", "floating point `2.5`"
  Value to_value() const;
};

// The nesting budget of a whole body: 127 levels may be read.
inline constexpr std::size_t nesting_budget = 128;

class Source {
 public:
  virtual ~Source() = default;

  const ReadOptions& options() const { return options_; }
  // True for a ValueSource: refusals carry no place.
  virtual bool buffered() const = 0;

  // The kind of the next value (whitespace skipped, a pending colon checked).
  // A TextSource refuses "EOF while parsing a value" and "expected value"
  // here.
  virtual Read<Token> peek() = 0;

  // Scalars; each needs peek() to have given its token.
  virtual Read<void> read_null() = 0;
  virtual Read<bool> read_bool() = 0;
  virtual Read<Number> read_number() = 0;
  virtual Read<std::string> read_string() = 0;

  // Arrays: begin_array(), then next_element() before each element; it gives
  // false once the closing bracket is taken (the level is given back then).
  virtual Read<void> begin_array() = 0;
  virtual Read<bool> next_element() = 0;

  // Objects: begin_object(), then next_key() before each member; it gives the
  // name (escapes resolved), or nullopt once the closing brace is taken. The
  // member's value must be read or skipped before the next call.
  virtual Read<void> begin_object() = 0;
  virtual Read<std::optional<std::string>> next_key() = 0;

  // Any value, whole, as a buffered tree (text order, repeated names kept).
  virtual Read<Value> read_value() = 0;
  // Any value, checked and passed over.
  virtual Read<void> skip_value() = 0;

  // The refusal of the next value as the wrong kind: "invalid type: {found},
  // expected {wanted}". A scalar is read whole first (so a malformed one is
  // refused with its syntax fault instead); an array or object is described
  // as "sequence" or "map" and left unread. The result is placed.
  virtual Error refuse_type(std::string_view wanted) = 0;

  // `e` with the current place set when it has none (TextSource), or
  // unchanged (ValueSource).
  virtual Error placed(Error e) = 0;

  // For a container reader whose content failed: `e` with the place at which
  // the enclosing read stops. A TextSource first takes whitespace and the
  // closing bracket or brace if one comes next, so a fault of a buffered
  // variant that is the last member gets the place of the enclosing
  // record's end. Errors that already have a place are unchanged.
  virtual Error placed_at_close(Error e) { return placed(std::move(e)); }

 protected:
  explicit Source(ReadOptions options) : options_(options) {}

 private:
  ReadOptions options_;
};

// Streams one JSON text. The text must outlive the source.
class TextSource final : public Source {
 public:
  explicit TextSource(std::string_view text, ReadOptions options = {},
                      std::size_t budget = nesting_budget);

  bool buffered() const override { return false; }
  Read<Token> peek() override;
  Read<void> read_null() override;
  Read<bool> read_bool() override;
  Read<Number> read_number() override;
  Read<std::string> read_string() override;
  Read<void> begin_array() override;
  Read<bool> next_element() override;
  Read<void> begin_object() override;
  Read<std::optional<std::string>> next_key() override;
  Read<Value> read_value() override;
  Read<void> skip_value() override;
  Error refuse_type(std::string_view wanted) override;
  Error placed(Error e) override;
  Error placed_at_close(Error e) override;

  // Only whitespace may follow: "trailing characters" at the first other
  // byte otherwise.
  Read<void> finish();

  // Byte index of the next unread byte.
  std::size_t position() const { return pos_; }
  // The place of the last byte read (line 1 column 0 before any).
  Place place() const;

 private:
  Read<void> prelude();
  void skip_whitespace();
  Error fault_at(Syntax s, std::size_t index) const;
  Error fault_here(Syntax s) const;
  template <bool Keep>
  Read<void> scan_string(std::string* out);
  Read<void> scan_escape(std::string* out);
  Read<std::uint32_t> scan_hex4();
  Read<void> scan_utf8();
  Read<Number> scan_number();
  Read<void> expect_literal(std::string_view rest);
  Read<void> open_level();
  Read<Value> parse_value();
  Read<void> skip_any();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t budget_;
  bool first_ = false;          // right after an opening bracket or brace
  bool colon_pending_ = false;  // a key was read; its colon not yet
};

// Walks one buffered value. The value must outlive the source.
class ValueSource final : public Source {
 public:
  explicit ValueSource(const Value& root, ReadOptions options = {});

  bool buffered() const override { return true; }
  Read<Token> peek() override;
  Read<void> read_null() override;
  Read<bool> read_bool() override;
  Read<Number> read_number() override;
  Read<std::string> read_string() override;
  Read<void> begin_array() override;
  Read<bool> next_element() override;
  Read<void> begin_object() override;
  Read<std::optional<std::string>> next_key() override;
  Read<Value> read_value() override;
  Read<void> skip_value() override;
  Error refuse_type(std::string_view wanted) override;
  Error placed(Error e) override { return e; }

 private:
  struct Frame {
    const Value* container;
    std::size_t next;  // index of the next element or member
  };
  Read<const Value*> take();

  const Value* pending_;  // the value the next read consumes, if any
  std::vector<Frame> stack_;
};

// A whole body as a buffered tree: objects in text order with repeated names
// kept; only whitespace may follow the value.
Read<Value> parse(std::string_view text);

// True when `text` between quotes is a JSON string whose value is `text`
// itself: printable ASCII without the quote or the backslash.
bool reads_as_written(std::string_view text);

}  // namespace kestrabel::json
