/*
 * Reads and writes an Instance as a JSON record of "name" then "id", both required, through one
 * table built on first use and shared by both directions of the codec.
 */
#include "kestrabel/records/instance.hpp"

namespace kestrabel::json {

namespace {

const RecordForm<records::Instance>& instance_form() {
  static const auto form = RecordForm<records::Instance>::record(
      "Instance", {field<&records::Instance::name>("name"), field<&records::Instance::id>("id")});
  return form;
}

}  // namespace

Read<records::Instance> Codec<records::Instance>::read(Source& src) { return read_record(src, instance_form()); }
void Codec<records::Instance>::write(Writer& w, const records::Instance& v) { write_record(w, instance_form(), v); }

}  // namespace kestrabel::json
