// Writing and reading stored commands: one import of many candidates, each
// with a read document, media and attributes, as a folder import makes it.

#include <benchmark/benchmark.h>

#include "kestrabel/records/block_id.hpp"
#include "kestrabel/records/command_read.hpp"

namespace kestrabel::records {
namespace {

// Builds the same command for the same count, without files or randomness, so runs can be
// compared. Each candidate has one reading of eight blocks, one media item and one attribute.
Command large_import(std::size_t candidates) {
  Command::Import import;
  for (std::size_t i = 0; i < candidates; ++i) {
    const std::string id = "cand-" + std::to_string(i);
    const std::string document = "/data/offers/offer-" + std::to_string(i) + ".pdf";
    ImportedReading reading{document, {}, {}};
    BlockIds ids(BlockIds::Form::Plain, "dec-1", document);
    for (std::uint64_t p = 0; p < 8; ++p) {
      const std::string text = "Paragraph " + std::to_string(p) + " of the offer, with a price of £1,200.";
      // The two numbers after the page are 1 and 2 for p = 0, 4 and 5 for p = 1, 22 and 23 for p =
      // 7, so none repeats within a document.
      SourceBlock block{ids.next(text), document, p, 3 * p + 1, 3 * p + 2, text, std::nullopt};
      Provenance where;
      where.document = document;
      where.page = p;
      where.span.quote = text;
      block.provenance = where;
      // Copies the block's id, so it must come before the block is moved away on the next line.
      reading.placements.push_back(BlockPlacement{block.id, {{id, PlacedBy::Reader}}});
      reading.blocks.push_back(std::move(block));
    }
    AttributeValue size{AttrValue{AttrValue::Number{1234.5}}, ValueSource::Imported, std::nullopt, std::nullopt,
                        std::nullopt, ReviewState::Confirmed, std::nullopt};
    import.created.push_back(Imported{id, "Offer " + std::to_string(i), std::nullopt, std::nullopt,
                                      {std::move(reading)},
                                      {ImportedMedia{"media-" + std::to_string(i), document, MediaKind::Document,
                                                     MediaRole::Primary, std::string(64, 'f')}},
                                      {{"file_size", size}}});
  }
  return Command{std::move(import)};
}

void BM_WriteImport(benchmark::State& state) {
  // Built ahead of the loop, so only the writing is timed.
  const Command command = large_import(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    Result<std::string> text = write_command_json(command);
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ReadImport(benchmark::State& state) {
  // Written once before timing; the dereference needs that write to succeed.
  const std::string text = *write_command_json(large_import(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) {
    json::Read<Command> read = read_command_json(text);
    benchmark::DoNotOptimize(read);
  }
  // Each round reads the same text, so the total is rounds times its size.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The argument is the candidate count: 10 gives 80 blocks, 1000 gives 8,000.
BENCHMARK(BM_WriteImport)->Arg(10)->Arg(1000);
BENCHMARK(BM_ReadImport)->Arg(10)->Arg(1000);

}  // namespace
}  // namespace kestrabel::records

BENCHMARK_MAIN();
