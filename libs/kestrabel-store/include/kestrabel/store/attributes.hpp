#pragma once

// Attribute values: one row of attribute_values per (candidate, key), the
// typed value as JSON with its source, provenance, review state and override
// beside it as real columns.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/records/attr_value.hpp"
#include "kestrabel/store/error.hpp"
#include "kestrabel/store/sqlite.hpp"

namespace kestrabel::store {

using records::AttributeValue;
using records::AttrValue;
using records::ReviewState;
using records::ValueSource;

// One row of the attribute query, columns taken as their types, nothing
// decoded yet.
struct AttributeValueRow {
  std::string key;
  std::string value_json;
  std::string source;
  std::optional<std::string> source_ref;
  std::optional<std::string> provenance_json;
  std::optional<double> confidence;
  std::string review_state;
  std::optional<std::string> override_json;
};

// The columns of an attribute row, in the order read_attribute_value_row
// takes them (columns 0..7).
inline constexpr const char* kAttributeValueColumns =
    "key, value_json, source, source_ref, provenance_json, confidence, review_state, override_json";
// The current row of a query selecting kAttributeValueColumns first.
SqlResult<AttributeValueRow> read_attribute_value_row(const Statement& statement);

// Every value of the candidate in key order (byte order); an unknown
// candidate gives an empty list. Every row is taken before any is decoded.
StoreResult<std::vector<std::pair<std::string, AttributeValue>>> load_attribute_values(
    Connection& connection, std::string_view candidate_id);

// Decodes one row: value, source, provenance, review state, override, in
// that order; the first failure is Corrupt.
StoreResult<std::pair<std::string, AttributeValue>> attribute_value_rows(const AttributeValueRow& row);

// The value of one key, picked from load_attribute_values; none when absent.
StoreResult<std::optional<AttributeValue>> load_attribute_value(Connection& connection,
                                                                std::string_view candidate_id, std::string_view key);

// Writes the whole value, replacing every non-key column of an existing row.
StoreResult<void> upsert_attribute_value(Connection& connection, std::string_view candidate_id,
                                         std::string_view key, const AttributeValue& value);

// The JSON texts of a value's columns as upsert_attribute_value writes them;
// written anew into the same room, so that one of them serves many rows.
// Empty stands for NULL (no JSON text is empty).
struct AttributeTexts {
  json::Writer value;
  json::Writer provenance;
  json::Writer user_override;
  void write(const AttributeValue& of);
};

// upsert_attribute_value of a value whose texts are written already; every
// text is bound without a copy.
StoreResult<void> upsert_attribute_texts(Connection& connection, std::string_view candidate_id,
                                         std::string_view key, const AttributeValue& value,
                                         const AttributeTexts& texts);

// Changes review_state and updated_at only; a missing key is no change.
StoreResult<void> update_review_state(Connection& connection, std::string_view candidate_id, std::string_view key,
                                      ReviewState state);

// "UNREVIEWED", "CONFIRMED" or "CORRECTED".
StoreResult<std::string> review_state_to_sql(ReviewState state);
// The compact AttrValue JSON.
StoreResult<std::string> serialize_attr_value(const AttrValue& value);

}  // namespace kestrabel::store
