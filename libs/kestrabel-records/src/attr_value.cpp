/*
 * Converts typed attribute values to and from JSON, along with the record that carries such a
 * value with its source and review state. A value is a type name plus a payload, and the position
 * of the name in the tag list ties the two together: it picks the payload reader and, on writing,
 * equals the index of the alternative held. Reading looks at the first token and goes to the
 * object or the array reader, which share one payload switch. Plain text values have a short path
 * that falls back on the general reader.
 */
#include "kestrabel/records/attr_value.hpp"

#include <array>

#include "written_form.hpp"

namespace kestrabel::records {
namespace {

// Serves both as the expected type when the input is neither an object nor an array, and in the
// length errors of the array form.
constexpr std::string_view kAdjacent = "adjacently tagged enum AttrValue";

// Type names in type order: the variant index of AttrValue::value.
const json::TagSet& type_tags() {
  // Three places share this order: the list, the case numbers in read_payload and the alternatives
  // of AttrValue::value. "currency" is at position 3, so case 3 must read a Currency and Currency
  // must have variant index 3. A name added in the middle means moving the other two as well.
  static const json::TagSet tags("type", "AttrValue",
                                 {"text", "long_text", "number", "currency", "duration", "date",
                                  "boolean", "enum", "rating", "url"});
  return tags;
}

const json::RecordForm<AttrValue::Currency>& currency_form() {
  static const auto form = json::RecordForm<AttrValue::Currency>::variant(
      "AttrValue::Currency", {
                                 json::field<&AttrValue::Currency::minor_units>("minor_units"),
                                 json::field<&AttrValue::Currency::code>("code"),
                             });
  return form;
}

const json::RecordForm<AttrValue::Duration>& duration_form() {
  static const auto form = json::RecordForm<AttrValue::Duration>::variant(
      "AttrValue::Duration", {json::field<&AttrValue::Duration::seconds>("seconds")});
  return form;
}

const json::RecordForm<AttrValue::Rating>& rating_form() {
  static const auto form = json::RecordForm<AttrValue::Rating>::variant(
      "AttrValue::Rating", {
                               json::field<&AttrValue::Rating::value>("value"),
                               json::field<&AttrValue::Rating::out_of>("out_of"),
                           });
  return form;
}

const json::RecordForm<AttributeValue>& attribute_value_form() {
  // value, source and review_state must be given; the four defaulted members may be missing.
  static const auto form = json::RecordForm<AttributeValue>::record(
      "AttributeValue",
      {
          json::field<&AttributeValue::value>("value"),
          json::field<&AttributeValue::source>("source"),
          json::field<&AttributeValue::source_ref>("source_ref", json::Presence::defaulted),
          json::field<&AttributeValue::provenance>("provenance", json::Presence::defaulted),
          json::field<&AttributeValue::confidence>("confidence", json::Presence::defaulted),
          json::field<&AttributeValue::review_state>("review_state"),
          json::field<&AttributeValue::user_override>("user_override", json::Presence::defaulted),
      });
  return form;
}

// A record payload is an object only; no array form.
template <class R>
json::Read<AttrValue> read_object_payload(json::Source& src, const json::RecordForm<R>& form) {
  // peek leaves the token in place for read_record. Without this check an array would get through,
  // since a record form takes one too.
  KESTRABEL_TRY(json::Token token, src.peek());
  if (token != json::Token::object) return fail(src.refuse_type(form.expecting()));
  KESTRABEL_TRY(R payload, json::read_record(src, form));
  return AttrValue{std::move(payload)};
}

// Alt must be a type built from one string. The string is kept as it stands: the shape of a date
// or a URL is not checked here.
template <class Alt>
json::Read<AttrValue> read_text_payload(json::Source& src) {
  KESTRABEL_TRY(std::string text, json::read_string(src));
  return AttrValue{Alt{std::move(text)}};
}

// The payload of the type at position `type`.
json::Read<AttrValue> read_payload(json::Source& src, std::size_t type) {
  switch (type) {
    case 0:
      return read_text_payload<AttrValue::Text>(src);
    case 1:
      return read_text_payload<AttrValue::LongText>(src);
    case 2: {
      KESTRABEL_TRY(double number, json::read_f64(src));
      return AttrValue{AttrValue::Number{number}};
    }
    case 3:
      return read_object_payload(src, currency_form());
    case 4:
      return read_object_payload(src, duration_form());
    case 5:
      return read_text_payload<AttrValue::Date>(src);
    case 6: {
      KESTRABEL_TRY(bool flag, json::read_bool(src));
      return AttrValue{AttrValue::Boolean{flag}};
    }
    case 7:
      return read_text_payload<AttrValue::Enum>(src);
    case 8:
      return read_object_payload(src, rating_form());
    // Position 9, "url", has no case of its own. A type added after it needs a case above, or its
    // payload would be read as a URL.
    default:
      return read_text_payload<AttrValue::Url>(src);
  }
}

// Object form: "type" and "value" in either order. A "value" met before the
// type is held as it stands and read once the type is known.
json::Read<AttrValue> read_object_form(json::Source& src) {
  KESTRABEL_TRY_VOID(src.begin_object());
  // type is the position once known, held keeps a value that came too early, and read is the
  // finished result. value_seen is separate because held stays empty when the type comes first and
  // is emptied again after use, so it cannot reveal a second "value".
  std::optional<std::size_t> type;
  std::optional<json::Value> held;
  std::optional<AttrValue> read;
  bool value_seen = false;
  for (;;) {
    KESTRABEL_TRY(std::optional<std::string> key, src.next_key());
    if (!key) break;
    if (*key == "type") {
      if (type) return fail(src.placed(json::Error::duplicate_field("type")));
      json::Read<std::size_t> index = json::read_enum_index(src, type_tags().tags());
      if (!index) return fail(src.placed(std::move(index).error()));
      type = *index;
      // For {"value":3,"type":"number"} the 3 is held first; then the type gives position 2, and
      // case 2 reads the held 3 as a double.
      if (held) {
        // The held value is read with the options of the real source, so the order of the two keys
        // does not change the settings that apply.
        json::ValueSource buffered(*held, src.options());
        json::Read<AttrValue> payload = read_payload(buffered, *type);
        if (!payload) return fail(src.placed(std::move(payload).error()));
        read = std::move(payload).value();
        held.reset();
      }
    } else if (*key == "value") {
      // Checked before anything is read, so a second "value" is refused whether the first was held
      // or already parsed.
      if (value_seen) return fail(src.placed(json::Error::duplicate_field("value")));
      value_seen = true;
      if (type) {
        json::Read<AttrValue> payload = read_payload(src, *type);
        if (!payload) return fail(src.placed(std::move(payload).error()));
        read = std::move(payload).value();
      } else {
        // With no type known yet, the value can only be taken in general form. A payload of the
        // wrong type is noticed later, when "type" arrives.
        KESTRABEL_TRY(json::Value value, src.read_value());
        held = std::move(value);
      }
    } else {
      // Unknown keys are passed over, not refused.
      KESTRABEL_TRY_VOID(src.skip_value());
    }
  }
  // The type is checked first, so an empty object reports "type" as missing, not "value".
  if (!type) return fail(src.placed(json::Error::missing_field("type")));
  if (!value_seen) return fail(src.placed(json::Error::missing_field("value")));
  // read is set by now: in the "value" branch if the type came first, otherwise in the "type"
  // branch from the held value.
  return std::move(*read);
}

// Array form: [type, value]; inside an operation record the type may be
// given by its position.
json::Read<AttrValue> read_array_form(json::Source& src) {
  KESTRABEL_TRY_VOID(src.begin_array());
  KESTRABEL_TRY(bool has_type, src.next_element());
  // An empty array reports length 0; an array with the type alone reports 1 further down.
  if (!has_type) return fail(src.placed(json::Error::invalid_length(0, kAdjacent)));
  json::Read<std::size_t> type = type_tags().read_tag(src);
  if (!type) return fail(src.placed(std::move(type).error()));
  KESTRABEL_TRY(bool has_value, src.next_element());
  if (!has_value) return fail(src.placed(json::Error::invalid_length(1, kAdjacent)));
  json::Read<AttrValue> payload = read_payload(src, *type);
  if (!payload) return fail(src.placed(std::move(payload).error()));
  KESTRABEL_TRY(bool more, src.next_element());
  // Reading stops at the first surplus element, so the length is given as 3 even if the array is
  // longer.
  if (more) return fail(src.placed(json::Error::invalid_length(3, kAdjacent)));
  return payload;
}

}  // namespace

template <>
const json::EnumForm<ValueSource>& enum_form<ValueSource>() {
  static const json::EnumForm<ValueSource> form{
      {"USER", ValueSource::User},
      {"EXTRACTED", ValueSource::Extracted},
      {"AI_INFERRED", ValueSource::AiInferred},
      {"IMPORTED", ValueSource::Imported},
  };
  return form;
}

template <>
const json::EnumForm<ReviewState>& enum_form<ReviewState>() {
  static const json::EnumForm<ReviewState> form{
      {"UNREVIEWED", ReviewState::Unreviewed},
      {"CONFIRMED", ReviewState::Confirmed},
      {"CORRECTED", ReviewState::Corrected},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::AttributeValue;
using records::AttrValue;

Read<AttrValue> Codec<AttrValue>::read(Source& src) {
  KESTRABEL_TRY(Token token, src.peek());
  if (token == Token::object) return records::read_object_form(src);
  if (token == Token::array) return records::read_array_form(src);
  return fail(src.refuse_type(records::kAdjacent));
}

void Codec<AttrValue>::write(Writer& w, const AttrValue& value) {
  w.begin_object();
  w.member("type", records::type_tags().tags()[value.value.index()]);
  w.key("value");
  // The three record types become nested objects, as read_object_payload demands. The other seven
  // hold a single member named value, which is written bare.
  std::visit(
      [&w](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, AttrValue::Currency>) {
          write_record(w, records::currency_form(), v);
        } else if constexpr (std::is_same_v<T, AttrValue::Duration>) {
          write_record(w, records::duration_form(), v);
        } else if constexpr (std::is_same_v<T, AttrValue::Rating>) {
          write_record(w, records::rating_form(), v);
        } else {
          w.write(v.value);
        }
      },
      value.value);
  w.end_object();
}

Read<AttributeValue> Codec<AttributeValue>::read(Source& src) {
  return read_record(src, records::attribute_value_form());
}

void Codec<AttributeValue>::write(Writer& w, const AttributeValue& value) {
  write_record(w, records::attribute_value_form(), value);
}

}  // namespace kestrabel::json

namespace kestrabel::records {

json::Read<AttrValue> read_attr_value_text(std::string_view text) {
  WrittenForm in(text);
  std::string value;
  // Tries the exact spelling of a plain text value first, with no space between the tokens.
  // {"type":"text","value":"red"} gives a Text of "red" here. The first step that fails ends the
  // chain, and done() refuses input that goes on after the closing brace.
  if (in.literal("{\"type\":\"text\",\"value\":") && in.string(value) && in.literal("}") && in.done()) {
    return AttrValue{AttrValue::Text{std::move(value)}};
  }
  // Starts again from the whole text, so nothing the short path took in is carried over. Other
  // types, the array form and other key orders are read here, and errors come from here too.
  return json::read_body<AttrValue>(text);
}

}  // namespace kestrabel::records
