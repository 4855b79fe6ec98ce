#include "serve.hpp"

#include <cstdio>

namespace kestrabel::invoke {

int serve(core::WorkspaceState&, core::Launcher&, const std::filesystem::path&,
          const std::optional<std::filesystem::path>&) {
  std::fputs("kestrabel-invoke: --serve is not built yet\n", stderr);
  return 1;
}

}  // namespace kestrabel::invoke
