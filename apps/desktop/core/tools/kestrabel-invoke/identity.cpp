/*
 * Loads an installation's identity from a data folder and lets a dispatcher read and rename it,
 * both commands working on the one Named object that load_identity made.
 */
#include "identity.hpp"

#include "kestrabel/foundation/random.hpp"

namespace kestrabel::invoke {

std::unique_ptr<Identity> load_identity(const std::filesystem::path& data) {
  auto identity = std::make_unique<Identity>();
  identity->named = shell::load_instance(identity->files, data, process_random());
  return identity;
}

// The dispatcher's state and both handlers refer to this identity without owning it, so it must
// outlive the dispatcher.
void add_identity_commands(core::Dispatcher& dispatcher, Identity& identity) {
  dispatcher.states().manage(*identity.named);
  dispatcher.add({
      {"this_instance", core::Runs::main,
       [&identity](core::AppStates&, const core::Args&) {
         return core::Answer::value(core::instance_json(core::current_instance(*identity.named)));
       }},
      {"name_this_instance", core::Runs::main,
       [&identity](core::AppStates&, const core::Args& args) {
         auto name = args.text("name");
         if (!name) return core::Answer::error(name.error());
         auto named = shell::name_this_instance(*identity.named, identity.files, *name);
         if (!named) return core::Answer::error(named.error());
         return core::Answer::value(core::instance_json(*named));
       }},
  });
}

}  // namespace kestrabel::invoke
