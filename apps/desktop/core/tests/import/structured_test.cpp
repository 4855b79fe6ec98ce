/*
 * Checks how CSV and JSON record files are read, refused, and turned into candidates and evidence
 * blocks. Tests either write bytes into an ImportFolder and read them with read_structured_file,
 * or hand text straight to csv_records_of_text. The records that come back then go to
 * records_to_candidates, block_of_record or blocks_of_records. Offsets tie the stages together: a
 * record's start and end index the decoded text of the file, while its field spans index the
 * record's own source. Most refusals are compared as whole sentences, so rewording one fails a
 * test here.
 */
#include "kestrabel/core/import/structured.hpp"

#include <sys/stat.h>

#include "import/import_files.hpp"

namespace kestrabel::core::testing {
namespace {

using namespace importing;

// Names run from n0 to n(n-1), so none repeat. The CSV form has a heading line that is not one of
// the n records.
std::string many_records(std::size_t n, bool json) {
  std::string out = json ? "[" : "name\n";
  for (std::size_t i = 0; i < n; ++i) {
    if (json) {
      // The comma goes before each record but the first, which keeps the array valid for any n,
      // including 0.
      out += (i ? "," : "") + std::string("{\"name\":\"n") + std::to_string(i) + "\"}";
    } else {
      out += "n" + std::to_string(i) + "\n";
    }
  }
  return json ? out + "]" : out;
}

// Builds a one-record array of exactly size bytes. The fixed text takes 20 bytes in front and 3
// behind, so size must be at least 23; below that the unsigned subtraction wraps round.
std::string sized_json(std::size_t size) {
  std::string out = "[{\"name\":\"a\",\"pad\":\"";
  std::string end = "\"}]";
  out.append(size - out.size() - end.size(), 'x');
  return out + end;
}

// A block's contexts are the characters nearest its record, however many
// bytes each takes and wherever the count ends.
TEST(StructuredFiles, ContextsAreTheNearestCharacters) {
  // Gives the byte offset at which each UTF-8 character begins. Continuation bytes have the form
  // 10xxxxxx and are passed over, so "\xC3\xA9" adds one offset, not two.
  auto starts = [](std::string_view text) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) at.push_back(i);
    }
    return at;
  };
  auto repeat = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // The fillers put one-, two- and four-byte characters near and far from the record, so a count
  // of bytes or a cut inside a character gives a different context. With "short" there is little
  // text on either side to take.
  const std::string fillers[] = {
      repeat("a", 200),
      repeat("\xC3\xA9", 170),
      repeat("a", 150) + repeat("\xF0\x9F\x98\x80", 20),
      repeat("\xF0\x9F\x98\x80", 20) + repeat("a", 150),
      repeat("a", 147) + "\xC3\xA9",
      "\xC3\xA9" + repeat("a", 147),
      "short",
  };
  for (const auto& filler : fillers) {
    const std::string text = "name,note\na," + filler + "\nb,x\nc," + filler + "\n";
    auto records = csv_records_of_text("t.csv", text);
    ASSERT_TRUE(records.ok()) << records.error();
    // The heading row is not among the records, so index 1 is the row b,x, with a filler row on
    // each side.
    const StructuredRecord& middle = records.value().records[1];
    const std::string_view before = std::string_view(text).substr(0, middle.start);
    const std::string_view after = std::string_view(text).substr(middle.end);
    const auto b = starts(before);
    const auto a = starts(after);
    // The window before the record is counted back from its end and starts at the CONTEXT_CHARS-th
    // character from last. The window after it stops at a[CONTEXT_CHARS], the offset of the first
    // character left out. A side with no more characters than that is expected whole.
    const std::string expected_before(before.substr(b.size() > CONTEXT_CHARS ? b[b.size() - CONTEXT_CHARS] : 0));
    const std::string expected_after(after.substr(0, a.size() > CONTEXT_CHARS ? a[CONTEXT_CHARS] : after.size()));
    auto block = block_of_record(records.value(), 1, "d");
    ASSERT_TRUE(block.provenance.has_value());
    EXPECT_EQ(block.provenance->span.before, expected_before) << filler;
    EXPECT_EQ(block.provenance->span.after, expected_after) << filler;
  }
}

// Every refusal of the record files and of the candidates made from them.
TEST(StructuredFiles, RefusalsAreTheirSentences) {
  ImportFolder folder;
  struct Case {
    std::string name;
    std::string bytes;
    std::string sentence;  // empty: read
  };
  // The order of the checks shows in big.txt, which is refused for its size and not for its
  // extension. The size limit is inclusive: 16777216 bytes are read and one more is refused. The
  // record limit is too, and cap.csv shows that rows holding only commas or spaces do not count
  // towards it. Headings are compared trimmed and without case, so " Name " clashes with name,
  // while a heading row without records still reads.
  const Case cases[] = {
      {"big.json", sized_json(16777216), ""},
      {"big2.json", sized_json(16777217), "That structured file is too large to import safely."},
      {"big.txt", std::string(16777217, 'x'), "That structured file is too large to import safely."},
      {".json", "[{\"a\":1}]", "Choose a .csv or .json file."},
      {"x.json.bak", "[{\"a\":1}]", "Choose a .csv or .json file."},
      {"x", "[{\"a\":1}]", "Choose a .csv or .json file."},
      {"DATA.JSON", "[{\"a\":1}]", ""},
      {"one.json", "{\"name\":\"x\"}", "JSON must contain one top-level array of candidate objects."},
      {"num.json", "[1,{\"name\":\"x\"}]", "Every item in the JSON array must be an object."},
      {"str.json", "[{\"name\":\"x\"},\"s\"]", "Every item in the JSON array must be an object."},
      {"empty.json", "[]", "No fields were found in that file."},
      {"nulls.json", "[{\"a\":null}]", "No fields were found in that file."},
      {"case.json", "[{\"Name\":\"a\"},{\"name\":\"b\"}]", "Field names must be unique."},
      {"cap.json", many_records(10000, true), ""},
      {"over.json", many_records(10001, true), "This file has more than 10000 records."},
      {"cap.csv", many_records(10000, false) + ",\n \n", ""},
      {"over.csv", many_records(10001, false), "This file has more than 10000 records."},
      {"trail.csv", "name,price,\nOak,1,\n", "Every CSV column needs a heading."},
      {"dup.csv", " Name ,name\n", "Field names must be unique."},
      {"fine.csv", "Name,Naming\n", ""},
      {"empty.csv", "", "No fields were found in that file."},
      {"breaks.csv", "\n\r\n\n", "No fields were found in that file."},
      {"open.csv", "name\n\"Oak\n", "The quoted field that starts on line 2 is never closed."},
      {"syntax.json", "[{\"a\":1}] x", ""},  // filled below with the reader's own sentence
  };
  for (const auto& c : cases) {
    auto path = folder.write(c.name, c.bytes);
    auto read = read_structured_file(path);
    // This case has an empty sentence, so it must be caught before the next branch, which would
    // expect the file to be read.
    if (c.name == "syntax.json") {
      ASSERT_FALSE(read.ok());
      // Only the position is checked, which leaves the rest of the JSON reader's wording free to
      // change.
      EXPECT_NE(read.error().find("line 1 column"), std::string::npos) << read.error();
    } else if (c.sentence.empty()) {
      EXPECT_TRUE(read.ok()) << c.name << ": " << (read.ok() ? "" : read.error());
    } else {
      ASSERT_FALSE(read.ok()) << c.name;
      EXPECT_EQ(read.error(), c.sentence) << c.name;
    }
  }
  // A file that cannot be opened reports the system's own error text and number, not one of the
  // import sentences.
  auto missing = read_structured_file(folder.root() / "absent.csv");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

// These files all read well; the refusal comes only when their records are made into candidates.
TEST(StructuredFiles, CandidateRefusalsAreTheirSentences) {
  ImportFolder folder;
  struct Case {
    std::string name;
    std::string bytes;
    std::string field;
    std::size_t minimum;
    std::string sentence;
  };
  // JSON records are numbered from 1, but CSV numbers count the heading as row 1, so the blank
  // name in the second data row of c.csv is in record 3. The chosen field matches without regard
  // to case or outer spaces, and the sentence uses the heading's spelling. Names are compared the
  // same way, and the later one is quoted, trimmed. With no records at all, f.csv is refused even
  // at a minimum of 1.
  const Case cases[] = {
      {"a.csv", "name,price\nOak,1\nPine,2\n", "colour", 2, "Choose the field that contains candidate names."},
      {"b.json", "[{\"name\":\"a\"},{\"name\":\"b\"},{\"price\":1}]", "name", 2, "Record 3 has no value in name."},
      {"c.csv", "Name,x\na,1\n  ,2\n", " NAME ", 2, "Record 3 has no value in Name."},
      {"d.csv", "name\nOak\noak \n", "name", 2, "The candidate name oak appears more than once."},
      {"e.csv", "name\nOak\n", "name", 2, "A comparison needs at least two named records."},
      {"f.csv", "name\n", "name", 1, "A comparison needs at least two named records."},
  };
  for (const auto& c : cases) {
    auto records = read_structured_file(folder.write(c.name, c.bytes));
    ASSERT_TRUE(records.ok()) << c.name << ": " << records.error();
    auto made = records_to_candidates(records.value(), c.field, c.minimum);
    ASSERT_FALSE(made.ok()) << c.name;
    EXPECT_EQ(made.error(), c.sentence);
  }
  EXPECT_EQ(pick_name_field({}).error(), "No fields were found in that file.");
}

TEST(StructuredFiles, JsonRecordsKeepTheirTextPlacesAndValues) {
  ImportFolder folder;
  // The price 1.50, the padded name and the blank note each make the stored value differ from the
  // written text.
  auto read = read_structured_file(
      folder.write("a.json", R"([{"price":1.50,"name":" Oak ","tags":["a","b"],"ok":true,"note":"  "}])"));
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& r = read.value();
  EXPECT_EQ(r.fields, (std::vector<std::string>{"name", "note", "ok", "price", "tags"}));
  ASSERT_EQ(r.records.size(), 1u);
  const auto& one = r.records[0];
  // Values are normalised: strings are trimmed, numbers rewritten and arrays made compact. The
  // blank note stays in the list of fields but gets neither a value nor a span.
  EXPECT_EQ(one.values, (std::map<std::string, std::string>{
                            {"name", "Oak"}, {"ok", "true"}, {"price", "1.5"}, {"tags", R"(["a","b"])"}}));
  EXPECT_EQ(one.spans.count("note"), 0u);
  // The source is the untouched slice of the file, so 1.50 and the spaces around Oak survive
  // there.
  EXPECT_EQ(one.source, r.text.substr(one.start, one.end - one.start));
  // A span counts from the start of the record: the name's value begins at 21 here, though it is
  // at 22 in the file. It starts at the opening quote, ahead of the trimmed value.
  EXPECT_EQ(one.source.substr(one.spans.at("name").first), R"(" Oak ","tags":["a","b"],"ok":true,"note":"  "})");

  // Lines 3 to 7; a key first written inside a nested object; keys with
  // spaces; a repeated key keeps its last value.
  std::string text = "[\n{\"name\":\"a\"},\n{\n \"x\": {\"name\": 1},\n \"name\": \"b\",\n \" k \": 2, \"  \": 3, \"d\": 1, \"d\": 2\n}\n]";
  auto nested = read_structured_file(folder.write("n.json", text));
  ASSERT_TRUE(nested.ok()) << nested.error();
  const auto& second = nested.value().records[1];
  EXPECT_EQ(second.line_start, 3u);
  EXPECT_EQ(second.line_end, 7u);
  EXPECT_EQ(second.values.at("k"), "2");
  EXPECT_EQ(second.values.at("d"), "2");
  // The span begins right after the colon, so it takes in the space before the 1.
  EXPECT_EQ(second.source.substr(second.spans.at("name").first, 4), " 1},");
  // Keys go by their bytes as written: " k " before "d".
  EXPECT_EQ(nested.value().fields, (std::vector<std::string>{"name", "k", "d", "x"}));
}

TEST(StructuredFiles, DeepJsonGetsTheReadersSentence) {
  ImportFolder folder;
  // There are 200 opening and 200 closing brackets, so the text is balanced and its depth is the
  // only thing left to refuse.
  std::string deep = "[" + std::string(199, '[') + std::string(200, ']');
  auto read = read_structured_file(folder.write("deep.json", deep));
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().find("line 1 column"), std::string::npos) << read.error();
}

TEST(StructuredFiles, CsvRowsKeepTheirTextPlacesAndSpans) {
  ImportFolder folder;
  auto read = read_structured_file(folder.write("p.csv", "name,price,colour\nOak table, 120 ,,extra\n5\"screen,10\n"));
  ASSERT_TRUE(read.ok()) << read.error();
  const auto& rows = read.value().records;
  ASSERT_EQ(rows.size(), 2u);
  // The empty colour gets no value, and extra, which has no heading above it, is dropped.
  EXPECT_EQ(rows[0].values, (std::map<std::string, std::string>{{"name", "Oak table"}, {"price", "120"}}));
  using Span = std::pair<std::uint64_t, std::uint64_t>;
  // Spans keep what trimming removes: " 120 " covers 10 to 15, though its value is three
  // characters. An empty cell still has a place, here 16 to 16.
  EXPECT_EQ(rows[0].spans, (std::map<std::string, Span>{{"name", {0, 9}}, {"price", {10, 15}}, {"colour", {16, 16}}}));
  EXPECT_EQ(rows[1].values, (std::map<std::string, std::string>{{"name", "5\"screen"}, {"price", "10"}}));
  // A quote inside an unquoted cell is plain text to the values but not to the spans: the name's
  // span runs over the comma to the end of the row at 11, and price gets none.
  EXPECT_EQ(rows[1].spans, (std::map<std::string, Span>{{"name", {0, 11}}}));

  struct Case {
    std::string text;
    std::string source;  // of the last record
    std::uint64_t row, line_start, line_end;
    std::string name;
  };
  const Case cases[] = {
      {"name\nA\n\n\nB\n", "\nB", 3, 4, 5, "B"},
      {"name\nA\n\nB\n", "B", 3, 4, 4, "B"},
      {"name\r\nA\r\nB\r\n", "B", 3, 3, 3, "B"},
      {"name\n,\n   \nB", "B", 4, 4, 4, "B"},
      {"name,x\n\"two\nlines\",1\n", "\"two\nlines\",1", 2, 2, 3, "two\nlines"},
      {"name\n\"a\"\"b\"c\n", "\"a\"\"b\"c", 2, 2, 2, "a\"bc"},
      {"name,x\n\"Oak\" ,1\n", "\"Oak\" ,1", 2, 2, 2, "Oak"},
      {"name\n#x\\y\n", "#x\\y", 2, 2, 2, "#x\\y"},
  };
  for (const auto& c : cases) {
    auto r = csv_records_of_text("t.csv", c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    // Only the last record is checked, since its numbers depend on everything skipped before it.
    const auto& last = r.value().records.back();
    EXPECT_EQ(last.source, c.source) << c.text;
    EXPECT_EQ(last.row, c.row) << c.text;
    EXPECT_EQ(last.line_start, c.line_start) << c.text;
    EXPECT_EQ(last.line_end, c.line_end) << c.text;
    EXPECT_EQ(last.values.at("name"), c.name) << c.text;
    EXPECT_EQ(last.source, r.value().text.substr(last.start, last.end - last.start));
  }
}

TEST(StructuredFiles, EncodingsReadAsTheirPlainText) {
  std::string plain = "name\ncaf\xC3\xA9\n";
  std::string utf16le;
  for (char c : std::string("name\ncaf")) utf16le += std::string{c, '\0'};
  // The length is given because the literal holds zero bytes, at the first of which a plain
  // conversion would stop.
  utf16le += std::string("\xE9\0\n\0", 4);
  struct Case {
    std::string label;
    std::string bytes;
  };
  // Without a mark the encoding has to be told from the bytes. In the last case \xE9 followed by a
  // line break is not valid UTF-8, so it is read as windows-1252.
  const Case cases[] = {
      {"utf-16le without a mark", utf16le},
      {"utf-16le with a mark", "\xFF\xFE" + utf16le},
      {"utf-8 with a mark", "\xEF\xBB\xBF" + plain},
      {"windows-1252", "name\ncaf\xE9\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_record_text(c.bytes), plain) << c.label;
  // Windows-1252 maps 0x80 to the euro sign but assigns nothing to 0x81, which passes through as
  // the control character of the same number.
  EXPECT_EQ(decode_record_text("\x80\x81"), "\u20AC\u0081");
  // After the mark come the unit D800, half of a surrogate pair, and 0041. The half becomes one
  // replacement character and the A after it is kept.
  std::string lone_surrogate("\xFF\xFE\x00\xD8\x41\x00", 6);
  EXPECT_EQ(decode_record_text(lone_surrogate), "\uFFFDA");
}

TEST(StructuredFiles, RecordCandidatesQuoteTheirFactsAndBlocksKeepTheirIds) {
  ImportFolder folder;
  // Puts the working directory back even when an assertion ends the test early. It is declared
  // after folder and so destroyed first, which takes the process out of the folder before folder
  // itself goes.
  struct Back {
    std::filesystem::path was = std::filesystem::current_path();
    ~Back() { std::filesystem::current_path(was); }
  } back;
  std::filesystem::current_path(folder.root());
  folder.write("docs/p.csv", "name,price\nOak,1\n");
  auto pairs = read_folder_record_file("docs/p.csv", "dec-1");
  ASSERT_TRUE(pairs.ok()) << pairs.error();
  // The whole id is pinned, so any change to how ids are made fails here.
  EXPECT_EQ(pairs.value()[0].block.id, "structured:654c245a6a4bdb5d:0");

  std::string json = "[\n  {\"name\": \"A\", \"colour\": \"red\"},\n  {\n    \"colour\": \"Blue\",\n\n    \"name\": \"Blue\",\n"
                     "    \"tags\": [1, 2]\n\n  }\n]";
  folder.write("prices.json", json);
  auto records = read_structured_file("prices.json");
  ASSERT_TRUE(records.ok()) << records.error();
  auto made = records_to_candidates(records.value(), "name", 2);
  ASSERT_TRUE(made.ok()) << made.error();
  const auto& blue = made.value()[1];
  EXPECT_EQ(blue.title, "Blue");
  // The field used as the title is not repeated as an attribute, which leaves colour and tags.
  ASSERT_EQ(blue.attributes.size(), 2u);
  EXPECT_EQ(blue.attributes[0].source_ref, "prices.json:3-9");
  // The colour equals the name: it is quoted inside its own field's span.
  EXPECT_TRUE(blue.attributes[0].provenance->span.before.ends_with("\"colour\": \"")) << blue.attributes[0].provenance->span.before;
  // A compact array text is not found in the spaced record.
  EXPECT_EQ(blue.attributes[1].value, "[1,2]");
  // The quote falls back to the whole record, so the context is the text ahead of its opening
  // brace.
  EXPECT_EQ(blue.attributes[1].provenance->span.before, "[\n  {\"name\": \"A\", \"colour\": \"red\"},\n  ");

  auto first = block_of_record(records.value(), 0, "dec-1");
  auto last = block_of_record(records.value(), 1, "dec-1");
  EXPECT_EQ(first.provenance->span.before, "[\n  ");
  EXPECT_EQ(last.provenance->span.after, "\n]");
  // The same record gets another id under another decision.
  EXPECT_NE(block_of_record(records.value(), 0, "dec-2").id, first.id);

  auto twins = csv_records_of_text("t.csv", "name\nx\nx\n");
  ASSERT_TRUE(twins.ok());
  auto a = block_of_record(twins.value(), 0, "d");
  auto b = block_of_record(twins.value(), 1, "d");
  // Records with the same text share all of the id but its last part, a count of earlier equal
  // records. Cutting one character is enough while that count has one digit.
  EXPECT_EQ(a.id.substr(0, a.id.size() - 1), b.id.substr(0, b.id.size() - 1));
  EXPECT_TRUE(a.id.ends_with(":0") && b.id.ends_with(":1"));
  // All at once, each repeat counted among the records before it alone.
  auto repeats = csv_records_of_text("t.csv", "name\nx\ny\nx\ny\nx\n");
  ASSERT_TRUE(repeats.ok());
  auto all = blocks_of_records(repeats.value(), "d");
  ASSERT_EQ(all.size(), 5u);
  // The batch must give exactly the blocks that single calls give. For x, y, x, y, x the counts
  // are 0, 0, 1, 1, 2.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], block_of_record(repeats.value(), i, "d")) << i;
  EXPECT_TRUE(all[4].id.ends_with(":2") && all[3].id.ends_with(":1"));

  EXPECT_EQ(pick_name_field({"Title", "Price"}).value(), "Title");
  // With no familiar heading the first field is taken; below, candidate wins over name although it
  // is listed second.
  EXPECT_EQ(pick_name_field({"sku", "colour"}).value(), "sku");
  EXPECT_EQ(pick_name_field({"name", "candidate"}).value(), "candidate");
}

}  // namespace
}  // namespace kestrabel::core::testing
