/*
 * Stores the attribute values of candidates in the attribute_values table, one row per candidate
 * and key. Reading takes two stages: a row's columns are first copied out as plain texts, then the
 * JSON and enum texts among them are parsed into an AttributeValue. Writing goes the other way:
 * AttributeTexts renders the JSON columns, and the upsert binds them beside the value's plain
 * fields. No function here begins a transaction, so a caller whose writes must stand or fall
 * together has to hold one.
 */
#include "kestrabel/store/attributes.hpp"

#include "columns.hpp"
#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/records/provenance.hpp"
#include "kestrabel/store/enum_text.hpp"

namespace kestrabel::store {

// Columns are read by position, so the order here has to match kAttributeValueColumns, which the
// select is built from. Nothing is parsed yet: a failure here is one of reading the column, not of
// its contents.
SqlResult<AttributeValueRow> read_attribute_value_row(const Statement& statement) {
  AttributeValueRow row;
  KESTRABEL_TRY(row.key, statement.text(0));
  KESTRABEL_TRY(row.value_json, statement.text(1));
  KESTRABEL_TRY(row.source, statement.text(2));
  KESTRABEL_TRY(row.source_ref, statement.optional_text(3));
  KESTRABEL_TRY(row.provenance_json, statement.optional_text(4));
  KESTRABEL_TRY(row.confidence, statement.optional_real(5));
  KESTRABEL_TRY(row.review_state, statement.text(6));
  KESTRABEL_TRY(row.override_json, statement.optional_text(7));
  return row;
}

// Steps through all rows before parsing the first, so a failed read of a later row is reported
// ahead of an earlier value that does not parse. One such value fails the whole load. A candidate
// without attributes gives an empty vector.
StoreResult<std::vector<std::pair<std::string, AttributeValue>>> load_attribute_values(
    Connection& connection, std::string_view candidate_id) {
  KESTRABEL_TRY(auto statement,
                connection.prepare(std::string("SELECT ") + kAttributeValueColumns +
                                   " FROM attribute_values WHERE candidate_id = ?1 ORDER BY key"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id));
  std::vector<AttributeValueRow> rows;
  while (true) {
    KESTRABEL_TRY(bool more, statement.step());
    if (!more) break;
    KESTRABEL_TRY(AttributeValueRow row, read_attribute_value_row(statement));
    rows.push_back(std::move(row));
  }
  std::vector<std::pair<std::string, AttributeValue>> values;
  values.reserve(rows.size());
  for (const AttributeValueRow& row : rows) {
    KESTRABEL_TRY(auto pair, attribute_value_rows(row));
    values.push_back(std::move(pair));
  }
  return values;
}

// The fields are parsed in a fixed order, and the first that fails is the error returned, even
// when several are bad.
StoreResult<std::pair<std::string, AttributeValue>> attribute_value_rows(const AttributeValueRow& row) {
  AttributeValue value;
  KESTRABEL_TRY(value.value, detail::read_attr_value_column(row.value_json));
  KESTRABEL_TRY(value.source, parse_enum_text<ValueSource>(row.source));
  if (row.provenance_json) {
    KESTRABEL_TRY(records::Provenance provenance, detail::read_provenance_column(*row.provenance_json));
    value.provenance = std::move(provenance);
  }
  KESTRABEL_TRY(value.review_state, parse_enum_text<ReviewState>(row.review_state));
  // Only an SQL NULL means there is no override. A column that holds the JSON text null still goes
  // to the parser.
  if (row.override_json) {
    KESTRABEL_TRY(AttrValue override_value, detail::read_attr_value_column(*row.override_json));
    value.user_override = std::move(override_value);
  }
  value.source_ref = row.source_ref;
  value.confidence = row.confidence;
  return std::pair<std::string, AttributeValue>(row.key, std::move(value));
}

// Loads every value of the candidate and picks one by key, so a value that does not parse under
// another key fails this call too. A key that is not there is an empty optional, not an error.
StoreResult<std::optional<AttributeValue>> load_attribute_value(Connection& connection,
                                                                std::string_view candidate_id, std::string_view key) {
  KESTRABEL_TRY(auto values, load_attribute_values(connection, candidate_id));
  for (auto& [name, value] : values) {
    if (name == key) return std::optional<AttributeValue>(std::move(value));
  }
  return std::optional<AttributeValue>();
}

StoreResult<std::string> review_state_to_sql(ReviewState state) { return write_enum_text(state); }

StoreResult<std::string> serialize_attr_value(const AttrValue& value) { return detail::write_json_column(value); }

// Each writer is cleared before its optional is tested, so one AttributeTexts can serve value
// after value. Without that, a value with no provenance would be stored with the one written
// before it. An absent part leaves its writer empty, which the upsert stores as NULL.
void AttributeTexts::write(const AttributeValue& of) {
  value.clear();
  value.write(of.value);
  provenance.clear();
  if (of.provenance) provenance.write(*of.provenance);
  user_override.clear();
  if (of.user_override) user_override.write(*of.user_override);
}

StoreResult<void> upsert_attribute_value(Connection& connection, std::string_view candidate_id,
                                         std::string_view key, const AttributeValue& value) {
  AttributeTexts texts;
  texts.write(value);
  return upsert_attribute_texts(connection, candidate_id, key, value, texts);
}

// The texts must have been written from this same value: the three JSON columns come from texts,
// the others from value, and nothing compares the two.
StoreResult<void> upsert_attribute_texts(Connection& connection, std::string_view candidate_id,
                                         std::string_view key, const AttributeValue& value,
                                         const AttributeTexts& texts) {
  const std::string source = write_enum_text(value.source);
  KESTRABEL_TRY(std::string review_state, review_state_to_sql(value.review_state));
  const std::int64_t updated_at = now_millis();
  // A conflict replaces every column but the key pair, also with NULL: a row with confidence 0.8,
  // upserted with a value that has none, ends with none.
  KESTRABEL_TRY(auto statement,
                connection.prepare("INSERT INTO attribute_values (candidate_id, key, value_json, source, source_ref,"
                                   " provenance_json, confidence, review_state, override_json, updated_at)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"
                                   " ON CONFLICT(candidate_id, key) DO UPDATE SET value_json = excluded.value_json,"
                                   " source = excluded.source, source_ref = excluded.source_ref,"
                                   " provenance_json = excluded.provenance_json, confidence = excluded.confidence,"
                                   " review_state = excluded.review_state, override_json = excluded.override_json,"
                                   " updated_at = excluded.updated_at"));
  // No JSON value is written as an empty text, so an empty writer can only mean an absent part.
  // Bound as an empty string, it would be read back as present and then parsed.
  auto bind_text = [&](int index, const json::Writer& text) {
    return text.text().empty() ? statement.bind_null(index) : statement.bind_in_place(index, text.text());
  };
  // Fills ?1 to ?5; the rest are bound by number below. Texts bound in place are not copied, so
  // source, review_state and the texts must outlive run(), and the locals are declared before the
  // statement for that.
  KESTRABEL_TRY_VOID(statement.bind_all_in_place(candidate_id, key, texts.value.text(), source, value.source_ref));
  KESTRABEL_TRY_VOID(bind_text(6, texts.provenance));
  KESTRABEL_TRY_VOID(statement.bind(7, value.confidence));
  KESTRABEL_TRY_VOID(statement.bind_in_place(8, review_state));
  KESTRABEL_TRY_VOID(bind_text(9, texts.user_override));
  KESTRABEL_TRY_VOID(statement.bind(10, updated_at));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

// Changes the review state and the time alone. A candidate and key without a row match nothing,
// and the call still succeeds.
StoreResult<void> update_review_state(Connection& connection, std::string_view candidate_id, std::string_view key,
                                      ReviewState state) {
  KESTRABEL_TRY(std::string text, review_state_to_sql(state));
  KESTRABEL_TRY(auto statement, connection.prepare("UPDATE attribute_values SET review_state = ?3, updated_at = ?4"
                                                   " WHERE candidate_id = ?1 AND key = ?2"));
  KESTRABEL_TRY_VOID(statement.bind_all(candidate_id, key, text, now_millis()));
  KESTRABEL_TRY_VOID(statement.run());
  return {};
}

}  // namespace kestrabel::store
