#pragma once

// Result: the value of a fallible operation or its error. Failures are values
// in this system; no exception crosses a library boundary.
//
//   Result<Decision> load(std::string_view id);         // error: std::string
//   Result<void, json::Error> check(...);
//
//   Result<int> parse_count(std::string_view s) {
//     if (s.empty()) return fail("count is empty");     // Failure<std::string>
//     return 3;                                          // the value
//   }
//
// Propagating a failure, with the macros below:
//
//   Result<Total> sum() {
//     KESTRABEL_TRY(auto a, parse_count(x));            // declares a, or returns the error
//     KESTRABEL_TRY_VOID(check_limits(a));              // returns the error if any
//     return Total{a};
//   }
//
// The enclosing function must return a Result whose error type can be made
// from the inner one. Each macro use needs its own line.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrabel {

// An error on its way into some Result<T, E>; made by fail().
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> fail(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

// fail("text") fails with a std::string.
inline Failure<std::string> fail(const char* text) { return Failure<std::string>{std::string(text)}; }

namespace result_detail {
[[noreturn]] inline void misuse(const char* what) {
  std::fputs(what, stderr);
  std::fputc('\n', stderr);
  std::abort();
}
template <class T>
struct is_failure : std::false_type {};
template <class E>
struct is_failure<Failure<E>> : std::true_type {};
}  // namespace result_detail

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // A success holding a value (anything T can be made from).
  template <class U = T>
    requires(std::is_constructible_v<T, U&&> && !result_detail::is_failure<std::decay_t<U>>::value &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : data_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT

  // A failure; any error that E can be made from.
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Failure<G>&& failure) : data_(std::in_place_index<1>, std::move(failure.error)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, const G&>
  Result(const Failure<G>& failure) : data_(std::in_place_index<1>, failure.error) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only on success (aborts otherwise).
  T& value() & { return *value_ptr(); }
  const T& value() const& { return *value_ptr(); }
  T&& value() && { return std::move(*value_ptr()); }

  // The error; only on failure (aborts otherwise).
  E& error() & { return *error_ptr(); }
  const E& error() const& { return *error_ptr(); }
  E&& error() && { return std::move(*error_ptr()); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*value_ptr()); }
  T* operator->() { return value_ptr(); }
  const T* operator->() const { return value_ptr(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  T* value_ptr() {
    if (auto* v = std::get_if<0>(&data_)) return v;
    result_detail::misuse("Result::value() called on a failure");
  }
  const T* value_ptr() const {
    if (auto* v = std::get_if<0>(&data_)) return v;
    result_detail::misuse("Result::value() called on a failure");
  }
  E* error_ptr() {
    if (auto* e = std::get_if<1>(&data_)) return e;
    result_detail::misuse("Result::error() called on a success");
  }
  const E* error_ptr() const {
    if (auto* e = std::get_if<1>(&data_)) return e;
    result_detail::misuse("Result::error() called on a success");
  }

  std::variant<T, E> data_;
};

// Success without a value, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;  // success
  template <class G>
    requires std::is_constructible_v<E, G&&>
  Result(Failure<G>&& failure) : error_(std::move(failure.error)) {}  // NOLINT
  template <class G>
    requires std::is_constructible_v<E, const G&>
  Result(const Failure<G>& failure) : error_(failure.error) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const {
    if (!ok()) result_detail::misuse("Result::value() called on a failure");
  }

  E& error() & { return *error_ptr(); }
  const E& error() const& { return *error_ptr(); }
  E&& error() && { return std::move(*error_ptr()); }

 private:
  E* error_ptr() {
    if (error_) return &*error_;
    result_detail::misuse("Result::error() called on a success");
  }
  const E* error_ptr() const {
    if (error_) return &*error_;
    result_detail::misuse("Result::error() called on a success");
  }

  std::optional<E> error_;
};

// The success of a Result<void, E>.
inline constexpr struct Ok {
  template <class E>
  operator Result<void, E>() const {  // NOLINT
    return Result<void, E>();
  }
} ok_result{};

}  // namespace kestrabel

#define KESTRABEL_TRY_CAT2(a, b) a##b
#define KESTRABEL_TRY_CAT(a, b) KESTRABEL_TRY_CAT2(a, b)
#define KESTRABEL_TRY_TMP KESTRABEL_TRY_CAT(kestrabel_try_, __LINE__)

// KESTRABEL_TRY(declaration, expression): evaluates the Result `expression`;
// on failure returns its error from the enclosing function, otherwise moves
// its value into `declaration` (e.g. `auto x`, `const std::string& s`, or an
// existing variable `x`).
#define KESTRABEL_TRY(decl, expr)                                         \
  auto KESTRABEL_TRY_TMP = (expr);                                        \
  if (!KESTRABEL_TRY_TMP) {                                               \
    return ::kestrabel::fail(std::move(KESTRABEL_TRY_TMP).error());       \
  }                                                                       \
  decl = std::move(KESTRABEL_TRY_TMP).value()

// KESTRABEL_TRY_VOID(expression): returns the error of the Result
// `expression` from the enclosing function, if it failed.
#define KESTRABEL_TRY_VOID(expr)                                          \
  do {                                                                    \
    auto kestrabel_try_void_ = (expr);                                    \
    if (!kestrabel_try_void_) {                                           \
      return ::kestrabel::fail(std::move(kestrabel_try_void_).error());   \
    }                                                                     \
  } while (false)
