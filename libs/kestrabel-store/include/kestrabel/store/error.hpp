#pragma once

// StoreError: the one error of every store operation, five variants in this
// order: Sqlite (the database's error, kept whole), Corrupt (stored data did
// not read), NotFound (a row that must exist), Refused (a whole sentence of
// the store's own), Kernel (a stored history the kernel refuses).

#include <string>
#include <variant>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/kernel/graph.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::json {
class Error;
}

namespace kestrabel::store {

class StoreError {
 public:
  enum class Kind { Sqlite, Corrupt, NotFound, Refused, Kernel };

  // The conversions of the store: a binding error is Sqlite, a JSON reader's
  // error Corrupt (its message), a KernelError Kernel. They let
  // KESTRABEL_TRY pass an inner error straight on.
  StoreError(SqliteError error);             // NOLINT(google-explicit-constructor)
  StoreError(const json::Error& error);      // NOLINT(google-explicit-constructor)
  StoreError(kernel::KernelError error);     // NOLINT(google-explicit-constructor)

  static StoreError sqlite(SqliteError error);
  // `why`: the JSON reader's message (or the writer's).
  static StoreError corrupt(std::string why);
  static StoreError corrupt(const json::Error& error);
  // `what`: "decision {id}" or "candidate {id}".
  static StoreError not_found(std::string what);
  static StoreError refused(std::string sentence);
  static StoreError kernel(kernel::KernelError error);

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  // The text shown to people: "database error: {}", "stored data could not
  // be read: {}", "{} not found", the refusal unchanged, "stored history is
  // not valid: {}".
  std::string display() const;
  // The variant's name and its content: Corrupt("..."), Kernel(SelfComparison(EventId("e1"))).
  std::string debug() const;

  // The cause, for the two variants that name one.
  const SqliteError* sqlite_error() const { return std::get_if<0>(&data_); }
  const kernel::KernelError* kernel_error() const { return std::get_if<4>(&data_); }
  // The text of Corrupt, NotFound or Refused; empty for the others.
  std::string text() const;

  bool operator==(const StoreError&) const = default;

 private:
  struct Corrupt {
    std::string why;
    bool operator==(const Corrupt&) const = default;
  };
  struct NotFound {
    std::string what;
    bool operator==(const NotFound&) const = default;
  };
  struct Refused {
    std::string sentence;
    bool operator==(const Refused&) const = default;
  };
  using Data = std::variant<SqliteError, Corrupt, NotFound, Refused, kernel::KernelError>;
  explicit StoreError(Data data) : data_(std::move(data)) {}
  Data data_;
};

template <class T>
using StoreResult = Result<T, StoreError>;

}  // namespace kestrabel::store

