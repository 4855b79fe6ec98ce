/*
 * Checks the request rules and the path rules as plain functions, without a socket or a file on
 * disk. Each test is a table of inputs and expected results run through one function, so a new
 * rule usually needs just a new row. The rows for refused requests mostly change a single thing in
 * an accepted one, which shows which check turned it down.
 */
#include "serve_rules.hpp"

#include <gtest/gtest.h>

namespace kestrabel::invoke {
namespace {

constexpr unsigned short kPort = 4242;
// Has 32 hex digits, the same form as the tokens the server makes. The rows with a query repeat it
// as text, so both have to change together.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// Covers the order of the checks as well as their results. A foreign origin with the right token
// must give wrong_origin, and GET /invoke with the right token must give wrong_method, not an
// asset.
TEST(ServeRules, OnlyThisServersPageWithTheTokenReachesTheCore) {
  const std::string_view here = "127.0.0.1:4242";
  const std::string_view page = "http://127.0.0.1:4242";
  // The request holds views, which is fine here because they point at literals and constants that
  // outlive the table.
  struct Case {
    Incoming request;
    Route route;
  };
  // The wrong tokens differ in one last digit, are a 16-digit beginning of the right one, or are
  // empty, so neither a prefix nor a missing value passes. Origin "null" is what browsers send for
  // pages without an origin of their own, and it is refused like a foreign one. "/dialog/other" is
  // not a known door, so it is treated as an asset path, where POST is not allowed.
  const Case cases[] = {
      {{"POST", "/invoke", here, page, kToken}, Route::invoke},
      {{"POST", "/invoke", "localhost:4242", "http://localhost:4242", kToken}, Route::invoke},
      {{"POST", "/invoke?token=0123456789abcdef0123456789abcdef", here, std::nullopt, std::nullopt}, Route::invoke},
      {{"GET", "/events?x=1&token=0123456789abcdef0123456789abcdef", here, page, std::nullopt}, Route::events},
      {{"POST", "/invoke", here, page, std::nullopt}, Route::wrong_token},
      {{"POST", "/invoke", here, page, "0123456789abcdef0123456789abcdee"}, Route::wrong_token},
      {{"POST", "/invoke", here, page, "0123456789abcdef"}, Route::wrong_token},
      {{"POST", "/invoke?token=", here, page, std::nullopt}, Route::wrong_token},
      {{"POST", "/invoke", here, "http://evil.example", kToken}, Route::wrong_origin},
      {{"POST", "/invoke", here, "http://127.0.0.1:4243", kToken}, Route::wrong_origin},
      {{"POST", "/invoke", here, "null", kToken}, Route::wrong_origin},
      {{"POST", "/invoke", "evil.example:4242", std::nullopt, kToken}, Route::wrong_host},
      {{"POST", "/invoke", std::nullopt, std::nullopt, kToken}, Route::wrong_host},
      {{"GET", "/invoke", here, page, kToken}, Route::wrong_method},
      {{"POST", "/events", here, page, kToken}, Route::wrong_method},
      {{"GET", "/index.html", here, std::nullopt, std::nullopt}, Route::asset},
      {{"DELETE", "/index.html", here, std::nullopt, std::nullopt}, Route::wrong_method},
      {{"GET", "/index.html", "evil.example", std::nullopt, std::nullopt}, Route::wrong_host},
      {{"GET", "/asset/%2Fa.jpg?token=0123456789abcdef0123456789abcdef", here, std::nullopt, std::nullopt},
       Route::local_file},
      {{"HEAD", "/asset/%2Fa.jpg", here, page, kToken}, Route::local_file},
      {{"GET", "/asset/%2Fa.jpg", here, page, std::nullopt}, Route::wrong_token},
      {{"GET", "/asset/%2Fa.jpg?token=0123456789abcdef", here, page, std::nullopt}, Route::wrong_token},
      {{"POST", "/asset/%2Fa.jpg", here, page, kToken}, Route::wrong_method},
      {{"GET", "/asset/%2Fa.jpg", here, "http://evil.example", kToken}, Route::wrong_origin},
      // The test doors.
      {{"POST", "/dialog/open", here, page, kToken}, Route::dialog},
      {{"POST", "/dialog/save?token=0123456789abcdef0123456789abcdef", here, page, std::nullopt}, Route::dialog},
      {{"POST", "/dialog/message", here, page, kToken}, Route::dialog},
      {{"POST", "/dialog/confirm", here, page, kToken}, Route::dialog},
      {{"POST", "/emit", here, page, kToken}, Route::emit},
      {{"POST", "/dialog/open", here, page, std::nullopt}, Route::wrong_token},
      {{"POST", "/emit", here, page, "0123456789abcdef0123456789abcdee"}, Route::wrong_token},
      {{"POST", "/emit", here, "http://evil.example", kToken}, Route::wrong_origin},
      {{"GET", "/dialog/open", here, page, kToken}, Route::wrong_method},
      {{"GET", "/emit", here, page, kToken}, Route::wrong_method},
      {{"POST", "/dialog/other", here, page, kToken}, Route::wrong_method},
  };
  for (const Case& c : cases) {
    // A failure prints the request, since the row's position in the table would not show; "-"
    // stands for a header that was not sent.
    EXPECT_EQ(route(c.request, kPort, kToken), c.route)
        << c.request.method << " " << c.request.target << " host " << c.request.host.value_or("-") << " origin "
        << c.request.origin.value_or("-");
  }
}

// The folder does not need to exist, because asset_file works on the path text alone.
TEST(ServeRules, AssetsStayInsideTheirFolder) {
  const std::filesystem::path assets = "/srv/page";
  struct Case {
    std::string_view path;
    std::optional<std::filesystem::path> file;
  };
  // "/app/../index.html" stays inside and is accepted, while "/app/%2E%2E/%2e%2e/x" decodes to
  // "app/../../x", becomes "../x" and is refused. "//etc/passwd" and "/%2fetc/passwd" both leave
  // an absolute path after the first slash is removed. The last two rows are broken escapes: "zz"
  // is not hex, and "%4" lacks a digit.
  const Case cases[] = {
      {"/", assets / "index.html"},
      {"/app/main.js", assets / "app/main.js"},
      {"/a%20b.css", assets / "a b.css"},
      {"/app/../index.html", assets / "index.html"},
      {"/../etc/passwd", std::nullopt},
      {"/%2e%2e/etc/passwd", std::nullopt},
      {"/app/%2E%2E/%2e%2e/x", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/%2fetc/passwd", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/%zz", std::nullopt},
      {"/%4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_file(assets, c.path), c.file) << c.path;
}

// Local files are named as the window's asset channel names them.
TEST(ServeRules, LocalFileAddressesNameAbsolutePathsOnly) {
  struct Case {
    std::string_view path;
    std::optional<std::filesystem::path> file;
  };
  // The first two rows show that an encoded and a plain leading slash name the same kind of path.
  // "%C3%BC" must come out as the two bytes of one UTF-8 letter. Unlike page assets, paths with
  // "." or ".." are refused instead of being normalized, even when "/home/./a.jpg" would be
  // harmless. "/assets/" fails on the prefix alone.
  const Case cases[] = {
      {"/asset/%2Fhome%2Fme%2Fa%20b.jpg", "/home/me/a b.jpg"},
      {"/asset/home/me/a.jpg", "/home/me/a.jpg"},
      {"/asset/%2Fm%C3%BCsli%2F%E5%86%99%E7%9C%9F.jpg", "/m\xc3\xbcsli/\xe5\x86\x99\xe7\x9c\x9f.jpg"},
      {"/asset/%2Fhome%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"/asset/%2Fhome%2F.%2Fa.jpg", std::nullopt},
      {"/asset/%2Fa%00.jpg", std::nullopt},
      {"/asset/%zz", std::nullopt},
      {"/assets/%2Fa.jpg", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(local_file_path(c.path), c.file) << c.path;
}

}  // namespace
}  // namespace kestrabel::invoke
