#include "kestrabel/shell/folders.hpp"

#include <gtest/gtest.h>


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

}  // namespace
}  // namespace kestrabel::shell
