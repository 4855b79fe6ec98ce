#include "installation.hpp"

#include "kestrabel/foundation/random.hpp"
#include "kestrabel/shell/instance.hpp"

namespace kestrabel::invoke {

std::unique_ptr<Installation> load_installation(const std::filesystem::path& data) {
  auto installation = std::make_unique<Installation>();
  installation->named = shell::load_instance(installation->files, data, process_random());
  installation->updates = shell::load_update_preference(installation->files, data, installation->fetcher);
  return installation;
}

shell::Fetched OfflineFetcher::get(const std::string&) { return fail("kestrabel-invoke asks no update server"); }

Result<void> NamingLauncher::open_path(const std::string& path) {
  std::fprintf(stderr, "kestrabel-invoke: open %s\n", path.c_str());
  // Reports success, so a command that opens something carries on as if it had opened.
  return ok_result;
}

Result<void> NamingLauncher::open_uri(const std::string& uri) { return open_path(uri); }

}  // namespace kestrabel::invoke
