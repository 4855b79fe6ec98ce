/*
 * Checks how folder locations are worked out: data and state folders from environment variables,
 * library and resource folders from the path of the program. Both tests are tables over made-up
 * inputs, a map of variables and a set of folders that count as existing, so the expected paths
 * need not exist on the machine.
 */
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
  // A relative or empty XDG value is ignored in favour of the default under HOME. With no
  // variables set, both lookups must fail.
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
    // A failed lookup is turned into nullopt so that it can be compared with the table.
    EXPECT_EQ(data.ok() ? std::optional<fs::path>(*data) : std::nullopt, c.data);
    EXPECT_EQ(local.ok() ? std::optional<fs::path>(*local) : std::nullopt, c.local);
  }
}

TEST(ProgramFolders, KnowTheInstalledLayoutAndTheBuildTree) {
  const std::set<fs::path> folders = {"/opt/k/lib/kestrabel", "/opt/k/share/kestrabel", "/opt/half/share/kestrabel",
                                      "/src/build/share/kestrabel", "/share/kestrabel"};
  // Answers from the set above in place of the disk.
  auto is_folder = [&](const fs::path& p) { return folders.contains(p); };
  struct Case {
    fs::path executable;
    fs::path libraries;
    fs::path resources;
  };
  // Libraries and resources are looked up separately: /opt/half has only a share folder, so its
  // libraries fall back to the folder of the program. For /bin the parent is the root, which leads
  // to /share/kestrabel.
  const Case cases[] = {
      {"/opt/k/bin/kestrabel-desktop", "/opt/k/lib/kestrabel", "/opt/k/share/kestrabel"},
      {"/opt/half/bin/kestrabel-desktop", "/opt/half/bin", "/opt/half/share/kestrabel"},
      {"/opt/none/bin/kestrabel-desktop", "/opt/none/bin", "/opt/none/bin"},
      // Only a program in a bin folder looks beside it.
      {"/src/build/app/kestrabel-desktop", "/src/build/app", "/src/build/app"},
      {"/bin/kestrabel-desktop", "/bin", "/share/kestrabel"},
  };
  for (const Case& c : cases) {
    const ProgramFolders found = program_folders(c.executable, is_folder);
    EXPECT_EQ(found.libraries, c.libraries) << c.executable;
    EXPECT_EQ(found.resources, c.resources) << c.executable;
  }
}

}  // namespace
}  // namespace kestrabel::shell
