/*
 * Gives source blocks, their holders and their placements a JSON form. Three private field tables
 * name the members, and the codecs at the end pass them to the shared record reader and writer.
 * PlacedBy gets its names from a specialised enum form, which has to be visible outside this
 * source and so sits outside the unnamed namespace.
 */
#include "kestrabel/records/source_block.hpp"

namespace kestrabel::records {
namespace {

const json::RecordForm<SourceBlock>& source_block_form() {
  // provenance is the one field marked defaulted, so a block stored without it still reads. New
  // fields belong at the end and marked the same way, or older texts stop reading and arrays shift
  // their positions.
  static const auto form = json::RecordForm<SourceBlock>::record(
      "SourceBlock", {
                         json::field<&SourceBlock::id>("id"),
                         json::field<&SourceBlock::document>("document"),
                         json::field<&SourceBlock::position>("position"),
                         json::field<&SourceBlock::line_start>("line_start"),
                         json::field<&SourceBlock::line_end>("line_end"),
                         json::field<&SourceBlock::text>("text"),
                         json::field<&SourceBlock::provenance>("provenance", json::Presence::defaulted),
                     });
  return form;
}

const json::RecordForm<Holder>& holder_form() {
  // Neither field is marked defaulted, so a holder names both the candidate and who placed the
  // block there.
  static const auto form = json::RecordForm<Holder>::record(
      "Holder", {
                    json::field<&Holder::candidate>("candidate"),
                    json::field<&Holder::placed_by>("placed_by"),
                });
  return form;
}

const json::RecordForm<BlockPlacement>& placement_form() {
  // The strings are the stored member names; the C++ members may be renamed without touching
  // stored texts, the strings may not.
  static const auto form = json::RecordForm<BlockPlacement>::record(
      "BlockPlacement", {
                            json::field<&BlockPlacement::block>("block"),
                            json::field<&BlockPlacement::held_by>("held_by"),
                        });
  return form;
}

}  // namespace

template <>
const json::EnumForm<PlacedBy>& enum_form<PlacedBy>() {
  // The stored names are upper case and matched as they stand, so "reader" is not taken for
  // "READER".
  static const json::EnumForm<PlacedBy> form{
      {"READER", PlacedBy::Reader},
      {"USER", PlacedBy::User},
  };
  return form;
}

}  // namespace kestrabel::records

namespace kestrabel::json {

using records::BlockPlacement;
using records::Holder;
using records::SourceBlock;

// The table is a function's static and not a global, so a read made while other globals are being
// initialised still finds it built.
Read<SourceBlock> Codec<SourceBlock>::read(Source& src) {
  return read_record(src, records::source_block_form());
}

void Codec<SourceBlock>::write(Writer& w, const SourceBlock& value) {
  write_record(w, records::source_block_form(), value);
}

Read<Holder> Codec<Holder>::read(Source& src) { return read_record(src, records::holder_form()); }

void Codec<Holder>::write(Writer& w, const Holder& value) {
  write_record(w, records::holder_form(), value);
}

Read<BlockPlacement> Codec<BlockPlacement>::read(Source& src) {
  return read_record(src, records::placement_form());
}

void Codec<BlockPlacement>::write(Writer& w, const BlockPlacement& value) {
  write_record(w, records::placement_form(), value);
}

}  // namespace kestrabel::json
