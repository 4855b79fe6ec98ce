/*
 * Serves a Value tree already in memory through pull-style reading calls. pending_ points at the
 * value to be read next, and stack_ holds a frame for each open container with the index of its
 * next entry. Opening a container takes pending_ and pushes a frame; next_element and next_key
 * then point pending_ at one entry after another, and the readers clear it. The tree is borrowed
 * by pointer, so it must outlive the source and stay unchanged while being read.
 */
#include "kestrabel/foundation/json_source.hpp"

namespace kestrabel::json {

namespace {
// Answers calls out of order, such as two reads with no next_element between them.
Error misuse() { return Error("no JSON value at this point of the reading"); }
}  // namespace

ValueSource::ValueSource(const Value& root, ReadOptions options)
    : Source(options), pending_(&root) {}

// Clearing pending_ makes a value readable once.
Read<const Value*> ValueSource::take() {
  if (pending_ == nullptr) return fail(misuse());
  const Value* v = pending_;
  pending_ = nullptr;
  return v;
}

Read<Token> ValueSource::peek() {
  if (pending_ == nullptr) return fail(misuse());
  switch (pending_->kind()) {
    case Kind::null:
      return Token::null;
    case Kind::boolean:
      return Token::boolean;
    case Kind::unsigned_integer:
    case Kind::signed_integer:
    case Kind::floating:
      return Token::number;
    case Kind::string:
      return Token::string;
    case Kind::array:
      return Token::array;
    case Kind::object:
      return Token::object;
  }
  return Token::null;
}

Read<void> ValueSource::read_null() {
  // With nothing pending the type check is passed over, so that take reports the misuse.
  if (pending_ != nullptr && !pending_->is_null()) return fail(refuse_type("null"));
  KESTRABEL_TRY_VOID(take());
  return {};
}

Read<bool> ValueSource::read_bool() {
  if (pending_ != nullptr && !pending_->is_bool()) return fail(refuse_type("a boolean"));
  KESTRABEL_TRY(const Value* v, take());
  return v->as_bool();
}

Read<Number> ValueSource::read_number() {
  if (pending_ != nullptr && !pending_->is_number()) return fail(refuse_type("a number"));
  KESTRABEL_TRY(const Value* v, take());
  Number n;
  n.kind = v->kind();
  switch (n.kind) {
    case Kind::unsigned_integer:
      n.u = v->as_unsigned();
      break;
    case Kind::signed_integer:
      n.i = v->as_signed();
      break;
    default:
      n.d = v->as_float();
  }
  return n;
}

Read<std::string> ValueSource::read_string() {
  if (pending_ != nullptr && !pending_->is_string()) return fail(refuse_type("a string"));
  KESTRABEL_TRY(const Value* v, take());
  return v->as_string();
}

Read<void> ValueSource::begin_array() {
  if (pending_ != nullptr && !pending_->is_array()) return fail(refuse_type("a sequence"));
  KESTRABEL_TRY(const Value* v, take());
  stack_.push_back(Frame{v, 0});
  return {};
}

Read<bool> ValueSource::next_element() {
  if (stack_.empty() || !stack_.back().container->is_array()) return fail(misuse());
  Frame& top = stack_.back();
  const Array& items = top.container->as_array();
  if (top.next == items.size()) {
    stack_.pop_back();
    // Drops a last entry the caller left unread, which could otherwise be read as if it followed
    // the container.
    pending_ = nullptr;
    return false;
  }
  // An entry left unread is simply replaced, so skipping it first is not required here, unlike in
  // TextSource.
  pending_ = &items[top.next++];
  return true;
}

Read<void> ValueSource::begin_object() {
  if (pending_ != nullptr && !pending_->is_object()) return fail(refuse_type("a map"));
  KESTRABEL_TRY(const Value* v, take());
  stack_.push_back(Frame{v, 0});
  return {};
}

Read<std::optional<std::string>> ValueSource::next_key() {
  if (stack_.empty() || !stack_.back().container->is_object()) return fail(misuse());
  Frame& top = stack_.back();
  const Object& members = top.container->as_object();
  if (top.next == members.size()) {
    stack_.pop_back();
    pending_ = nullptr;
    return std::optional<std::string>();
  }
  const Member& m = members[top.next++];
  pending_ = &m.value;
  return std::optional<std::string>(m.name);
}

Read<Value> ValueSource::read_value() {
  KESTRABEL_TRY(const Value* v, take());
  // Copies the whole subtree; the borrowed tree stays as it is.
  return *v;
}

Read<void> ValueSource::skip_value() {
  KESTRABEL_TRY_VOID(take());
  return {};
}

// Consumes the refused value, so the caller can go on with next_element or next_key. The
// description has to be made before pending_ is cleared.
Error ValueSource::refuse_type(std::string_view wanted) {
  if (pending_ == nullptr) return misuse();
  Error e = Error::invalid_type(describe(*pending_), wanted);
  pending_ = nullptr;
  return e;
}

}  // namespace kestrabel::json
