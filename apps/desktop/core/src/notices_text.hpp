#pragma once

// The third-party notices built into the program: the Debian libraries the
// core links, keys in alphabetical order at every level. Kept by hand until
// the build makes this text from the packages it compiles in; the licence
// texts are not reproduced yet.

namespace kestrabel::core::kit {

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

}  // namespace kestrabel::core::kit
