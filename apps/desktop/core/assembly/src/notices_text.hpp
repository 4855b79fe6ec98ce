#pragma once

// The third-party notices of a program that is given none (the desktop
// program is given the ones its build generates): the Debian libraries the
// core links, keys in alphabetical order at every level. Kept by hand; the
// licence texts are not reproduced.

namespace kestrabel::assembly {

inline constexpr const char* kThirdPartyNoticesText = R"json({
  "concerns": [],
  "core": [
    {"copyright": [], "gate": null, "licence": "BSL-1.0", "name": "boost", "url": "https://www.boost.org", "verdict": "permissive", "version": "1.74.0"},
    {"copyright": [], "gate": null, "licence": "Unicode-DFS-2016", "name": "icu", "url": "https://icu.unicode.org", "verdict": "permissive", "version": "72.1"},
    {"copyright": [], "gate": null, "licence": "blessing", "name": "sqlite", "url": "https://sqlite.org", "verdict": "permissive", "version": "3.40.1"}
  ],
  "features": [],
  "gated": [],
  "models": [],
  "page": [],
  "stale_models": [],
  "texts": {},
  "unbundled": [],
  "undeclared_features": []
})json";

}  // namespace kestrabel::assembly
