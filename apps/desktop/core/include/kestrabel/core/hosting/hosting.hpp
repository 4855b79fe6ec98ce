#pragma once

// Hosting a decision: the hosting record that the workspace keeps under the
// hosting lock, the commands that change what is hosted (start_hosting,
// stop_hosting, new_code, confirm_request, refuse_request) and the one
// picture every one of them answers with (HostingStatus, hosting_snapshot),
// and mcp_setup.
//
// The hosting lock is the outermost lock of the host: every command takes
// it first and holds it to its end (start_hosting lets it go once while the
// server binds). A poisoned hosting lock fails a command with "poisoned
// lock: another task failed inside"; one of the host's named locks found
// poisoned stops the command with "poisoned lock: {name}".

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/hosting/desk_side.hpp"
#include "kestrabel/core/hosting/gathering_side.hpp"
#include "kestrabel/core/instance.hpp"
#include "kestrabel/core/presence/presence.hpp"
#include "kestrabel/core/workspace_state.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/host/host_server.hpp"

namespace kestrabel::core::hosting {

// One per program run, from the first successful start_hosting on.
struct HostingRecord {
  std::optional<std::string> handle;  // present while advertised
  boost::asio::ip::tcp::endpoint address;
  std::shared_ptr<network::HostingState> state;
  std::shared_ptr<DeskSide> desk;  // the state's hosting part
  bool advertised = false;
};

// Starts the host server; the process's one server by default.
using ServerStarter = std::function<Result<network::HostServer>(
    boost::asio::any_io_executor, std::shared_ptr<network::HostingPart>, network::HostConfig, const Clock&)>;

// Where the host server runs: its own event loop on four threads, started
// on first use. Registered with the dispatcher's states.
class HostingRuntime {
 public:
  explicit HostingRuntime(ServerStarter starter = network::start_host_server, const Clock& clock = process_clock(),
                          network::HostConfig config = {});
  ~HostingRuntime();
  HostingRuntime(const HostingRuntime&) = delete;
  HostingRuntime& operator=(const HostingRuntime&) = delete;

  boost::asio::any_io_executor executor();
  const ServerStarter starter;
  const Clock& clock;
  const network::HostConfig config;
  // The console program that mcp_setup names: its file name beside the
  // running program's folder.
  std::string mcp_program = "kestrabel-mcp";

 private:
  std::mutex mutex_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
};

// The record under the hosting lock, through hosting_hold().
class HostingHold {
 public:
  HostingHold(HostingHold&&) noexcept = default;
  HostingHold& operator=(HostingHold&&) = delete;
  ~HostingHold();
  std::shared_ptr<HostingRecord>& record() { return workspace_->hosting_record(); }

 private:
  friend Result<HostingHold> hosting_hold(WorkspaceState& workspace);
  HostingHold(WorkspaceState& workspace, std::unique_lock<std::mutex> hold);
  WorkspaceState* workspace_;
  std::unique_lock<std::mutex> hold_;
  int unwinding_at_entry_;
};
Result<HostingHold> hosting_hold(WorkspaceState& workspace);

struct Pending {
  std::string request;
  std::string decision;
  network::Judge judge;
  std::string digits;
  std::uint64_t waiting = 0;
};

struct AtTheDesk {
  std::string decision;
  std::string layer;
  std::string id;
  std::string identity;
  network::JudgeKind kind = network::JudgeKind::Person;
  std::uint64_t holding = 0;
  std::uint64_t answered = 0;
};

struct HostingStatus {
  std::optional<std::string> code;
  std::optional<std::uint64_t> expires;
  std::optional<std::uint16_t> port;
  std::optional<std::string> address;
  bool advertised = false;
  std::optional<std::string> handle;
  std::vector<network::Offer> offers;
  std::vector<AtTheDesk> judges;
  std::vector<Pending> requests;
};
std::string hosting_status_json(const HostingStatus& status);

// The picture of everything hosting involves; the caller holds the hosting
// lock. Throws network::PoisonedLock when one of the host's locks is.
HostingStatus hosting_snapshot(const HostingRecord* record);

struct HostingContext {
  WorkspaceState& workspace;
  HostingRuntime& runtime;
  GatheringSide& gathering;
  presence::PresenceState& presence;
  const Named& named;
};

Result<HostingStatus> start_hosting(HostingContext context, const std::string& decision);
Result<HostingStatus> stop_hosting(HostingContext context, const std::string& decision);
Result<HostingStatus> new_code(WorkspaceState& workspace);
Result<HostingStatus> confirm_request(WorkspaceState& workspace, const std::string& request);
Result<HostingStatus> refuse_request(WorkspaceState& workspace, const std::string& request);
Result<HostingStatus> hosting_status(WorkspaceState& workspace);

inline constexpr std::string_view kShareFirst = "Share this comparison before connecting an MCP evaluator.";
// {"command":…,"env":{"KESTRABEL_MCP_CODE":…,"KESTRABEL_MCP_DECISION":…,"KESTRABEL_MCP_HOST":"127.0.0.1",
// "KESTRABEL_MCP_PORT":…}}
Result<std::string> mcp_setup(WorkspaceState& workspace, const std::string& decision,
                              const std::string& program = "kestrabel-mcp");

// The port of the host server while the workspace hosts; none when it does
// not, or when its hosting lock is poisoned.
std::optional<std::uint16_t> hosted_port(WorkspaceState& workspace);

// The seven hosting commands, for the dispatcher's table. They take the
// workspace and the registered HostingRuntime, GatheringSide (as
// "gathered"), PresenceState and Named.
std::vector<CommandRow> hosting_rows();

}  // namespace kestrabel::core::hosting
