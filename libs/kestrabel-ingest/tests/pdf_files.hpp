#pragma once

// PDF files written byte by byte for the PDF reader's tests, with computed
// offsets, and the zlib data they carry (their pictures come from
// picture_files.hpp).

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::ingest::testing {

// zlib data of `head` followed by `count` copies of `fill`, deflated as it
// streams so that gigabytes of zeros cost megabytes.
inline std::string zlib_of(std::string_view head, std::uint64_t count = 0, char fill = '\0') {
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::string out;
  std::vector<unsigned char> buffer(1 << 20);
  std::string chunk(1 << 20, fill);
  auto run = [&](const char* data, std::size_t size, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = static_cast<uInt>(size);
    do {
      z.next_out = buffer.data();
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  run(head.data(), head.size(), Z_NO_FLUSH);
  while (count > 0) {
    auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk.size()));
    run(chunk.data(), piece, Z_NO_FLUSH);
    count -= piece;
  }
  run(nullptr, 0, Z_FINISH);
  deflateEnd(&z);
  return out;
}

// Objects numbered from 1 in the order they are added; `finish` writes the
// cross-reference table and trailer. Object 1 is the catalog and 2 the page
// tree when `pages` is used.
class PdfWriter {
 public:
  PdfWriter() : bytes_("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") {}

  int reserve() { return next_++; }
  int add(const std::string& body) { return put(reserve(), body); }
  int put(int number, const std::string& body) {
    offsets_[number] = bytes_.size();
    bytes_ += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    return number;
  }
  // A stream object: `dict` holds the entries apart from /Length.
  int add_stream(const std::string& dict, std::string_view data) { return put_stream(reserve(), dict, data); }
  int put_stream(int number, const std::string& dict, std::string_view data) {
    std::string body = "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n";
    body += data;
    body += "\nendstream";
    return put(number, body);
  }
  void raw(std::string_view text) { bytes_ += text; }

  std::string finish(int root, const std::string& extra_trailer = "") {
    std::size_t xref = bytes_.size();
    bytes_ += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
    for (int n = 1; n < next_; ++n) {
      char line[32];
      auto found = offsets_.find(n);
      if (found == offsets_.end()) {
        std::snprintf(line, sizeof line, "0000000000 00000 f \n");
      } else {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", found->second);
      }
      bytes_ += line;
    }
    bytes_ += "trailer\n<< /Size " + std::to_string(next_) + " /Root " + std::to_string(root) + " 0 R " +
              extra_trailer + " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return bytes_;
  }

  std::size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
  std::map<int, std::size_t> offsets_;
  int next_ = 1;
};

// One page: its content stream and its resources dictionary's entries.
struct PageParts {
  std::string content;    // content stream; empty for none
  std::string resources;  // e.g. "/XObject << /Im1 5 0 R >>"
  std::string media_box = "[0 0 612 792]";  // empty for none
  bool missing = false;  // the page tree names an object the file lacks instead
};

// A document of the given pages (objects 1: catalog, 2: page tree, then
// the font as 3); `before` adds objects (pictures) first and returns the
// pages, so that they can name those objects.
template <class Fill>
std::string pdf_with_pages(Fill before) {
  PdfWriter pdf;
  int catalog = pdf.reserve();
  int tree = pdf.reserve();
  int font = pdf.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::vector<PageParts> pages = before(pdf);
  std::string kids;
  for (const auto& page : pages) {
    if (page.missing) {
      kids += std::to_string(pdf.reserve()) + " 0 R ";
      continue;
    }
    int content = page.content.empty() ? 0 : pdf.add_stream("", page.content);
    std::string dict = "<< /Type /Page /Parent " + std::to_string(tree) + " 0 R";
    if (!page.media_box.empty()) dict += " /MediaBox " + page.media_box;
    dict += " /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> " + page.resources + " >>";
    if (content != 0) dict += " /Contents " + std::to_string(content) + " 0 R";
    dict += " >>";
    kids += std::to_string(pdf.add(dict)) + " 0 R ";
  }
  pdf.put(tree, "<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  pdf.put(catalog, "<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  return pdf.finish(catalog);
}

// A content stream that writes each line of text at 12 points, top down.
inline std::string text_content(const std::vector<std::string>& lines) {
  std::string content = "BT /F1 12 Tf 72 720 Td 14 TL\n";
  for (const auto& line : lines) content += "(" + line + ") Tj T*\n";
  return content + "ET";
}

// A document of text pages, one string of words each, written six words
// a line so that every line stays on the page.
inline std::string text_pdf(const std::vector<std::string>& pages) {
  return pdf_with_pages([&](PdfWriter&) {
    std::vector<PageParts> parts;
    for (const auto& text : pages) {
      std::vector<std::string> lines{""};
      int in_line = 0;
      for (std::size_t at = 0; at < text.size();) {
        std::size_t space = text.find(' ', at);
        if (space == std::string::npos) space = text.size();
        if (in_line == 6) {
          lines.emplace_back();
          in_line = 0;
        }
        lines.back() += (in_line > 0 ? " " : "") + text.substr(at, space - at);
        ++in_line;
        at = space + 1;
      }
      parts.push_back({text_content(lines), ""});
    }
    return parts;
  });
}

// `count` words "w1 w2 ...".
inline std::string words(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += (i > 1 ? " w" : "w") + std::to_string(i);
  return text;
}

}  // namespace kestrabel::ingest::testing
