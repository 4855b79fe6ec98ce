#include "kestrabel/shell/folders.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrabel::shell {
namespace {

namespace fs = std::filesystem;

TEST(XdgFolders, MapTheDataAndStateHomes) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data;
    std::optional<fs::path> local;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ann"}},
       fs::path("/home/ann/.local/share/com.kestrabel.desktop"),
       fs::path("/home/ann/.local/state/com.kestrabel.desktop")},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}},
       fs::path("/d/com.kestrabel.desktop"),
       fs::path("/s/com.kestrabel.desktop")},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative"}, {"XDG_STATE_HOME", ""}},
       fs::path("/home/ann/.local/share/com.kestrabel.desktop"),
       fs::path("/home/ann/.local/state/com.kestrabel.desktop")},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeEnvironment env(c.env);
    XdgFolders folders(env);
    auto data = folders.application_data();
    auto local = folders.local_data();
    EXPECT_EQ(data.ok() ? std::optional<fs::path>(*data) : std::nullopt, c.data);
    EXPECT_EQ(local.ok() ? std::optional<fs::path>(*local) : std::nullopt, c.local);
  }
}

TEST(ModelFolder, TakesTheFirstRuleThatApplies) {
  const std::set<fs::path> folders = {"/opt/k/bin/models", "/opt/k/Resources/models", "/opt/j/Resources/models"};
  auto is_folder = [&](const fs::path& p) { return folders.contains(p); };
  struct Case {
    ModelSearch search;
    fs::path want;
  };
  const Case cases[] = {
      {{"/env/models", fs::path("/rec/models"), fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/env/models"},
      {{"/nowhere", std::nullopt, fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/nowhere"},
      {{"", fs::path("/rec/models"), fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/rec/models"},
      {{std::nullopt, std::nullopt, fs::path("/opt/k/bin/kestrabel-desktop"), is_folder}, "/opt/k/bin/models"},
      {{std::nullopt, std::nullopt, fs::path("/opt/j/bin/kestrabel-desktop"), is_folder}, "/opt/j/Resources/models"},
      {{std::nullopt, std::nullopt, fs::path("/opt/x/bin/kestrabel-desktop"), is_folder}, "models"},
      {{std::nullopt, std::nullopt, std::nullopt, is_folder}, "models"},
  };
  for (const Case& c : cases) EXPECT_EQ(model_folder(c.search), c.want) << c.want;
}

}  // namespace
}  // namespace kestrabel::shell
