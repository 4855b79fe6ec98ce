/*
 * Maps senses and verdicts to names and back. A sense has two spellings, an upper case one held in
 * an enum form and a lower case key held in an array, and the two are not interchangeable.
 */
#include "kestrabel/records/senses.hpp"

#include <iterator>

namespace kestrabel::records {

namespace {

// Indexed by the number of a Sense, so it must keep the order of the enum, counted from 0.
constexpr std::string_view kKeyNames[] = {"text", "image", "audio", "video", "figures", "files"};

}  // namespace

const json::EnumForm<Sense>& sense_form() {
  static const json::EnumForm<Sense> form{
      {"TEXT", Sense::Text},       {"IMAGE", Sense::Image},     {"AUDIO", Sense::Audio},
      {"VIDEO", Sense::Video},     {"FIGURES", Sense::Figures}, {"FILES", Sense::Files},
  };
  return form;
}

const json::EnumForm<Verdict>& verdict_form() {
  static const json::EnumForm<Verdict> form{
      {"LEFT", Verdict::Left},
      {"RIGHT", Verdict::Right},
      {"EQUAL", Verdict::Equal},
      {"SKIP", Verdict::Skip},
  };
  return form;
}

std::string_view sense_name(Sense s) { return sense_form().name_of(s); }

// The index is unchecked: s must be one of the six senses.
std::string_view sense_key_name(Sense s) { return kKeyNames[static_cast<std::size_t>(s)]; }

// Matches exactly: "image" is found at index 1 and becomes the Sense numbered 1, while "IMAGE"
// gives nullopt.
std::optional<Sense> sense_of_key_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kKeyNames); ++i) {
    if (kKeyNames[i] == name) return static_cast<Sense>(i);
  }
  return std::nullopt;
}

std::string_view verdict_name(Verdict v) { return verdict_form().name_of(v); }

// An unknown name becomes an error that lists the accepted names, where sense_of_key_name gives
// just an empty optional.
json::Read<Verdict> verdict_tag(std::string_view name) {
  if (auto v = verdict_form().find(name)) return *v;
  return fail(json::Error::unknown_variant(name, verdict_form().names()));
}

}  // namespace kestrabel::records
