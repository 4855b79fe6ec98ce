/*
 * Lets a workspace share decisions over the network: it starts the server, opens and closes
 * offers, renews the join code, settles join requests and reports how things stand. All of this
 * works on one hosting record per workspace, guarded by the hosting mutex. A command takes a
 * HostingHold, changes the record and answers with a snapshot of it, while slow work such as
 * hashing media and starting the server is done before the hold. The rows at the end read the
 * command arguments, find the registered states and turn each result into an answer.
 */
#include "kestrabel/core/hosting/hosting.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <system_error>

#include "kestrabel/core/hosting/seats.hpp"
#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/ingest/files/file_access.hpp"
#include "kestrabel/ingest/files/hashes.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"
#include "kestrabel/store/candidates.hpp"
#include "kestrabel/store/decisions.hpp"
#include "kestrabel/store/events.hpp"
#include "kestrabel/store/media.hpp"

namespace kestrabel::core::hosting {

namespace {

// Counts completed seconds, so 2.9 seconds give 2. A "now" that is not later than "then" gives 0,
// because a negative difference would wrap to a huge number in the unsigned result.
std::uint64_t whole_seconds_since(Monotonic then, Monotonic now) {
  if (now <= then) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - then).count());
}

// Fills every media file of the decision's active candidates with its
// content hash in the store, reading each new or changed file once, with no
// lock held while reading. Skipped when "store" is poisoned.
void hash_media(WorkspaceState& workspace, const std::string& decision) {
  std::map<std::string, std::string> wanted;  // fingerprint -> path (the one met last)
  {
    // The first pass only collects what needs hashing. The scope ends the store lock before any
    // file content is read.
    auto store = workspace.lock();
    if (!store) return;
    auto ids = store::load_active_candidate_ids(store->store(), decision);
    // A failed load counts as an empty list, so hashing is best effort and does not stop the start
    // of hosting.
    for (const auto& id : ids ? *ids : std::vector<std::string>{}) {
      auto candidate = store::load_candidate(store->store(), id);
      if (!candidate) continue;
      for (const auto& item : candidate->media) {
        auto fingerprint = ingest::file_fingerprint(item.path);
        if (!fingerprint) continue;
        auto stored = store::load_content_hash(store->store(), *fingerprint);
        if (stored && *stored) continue;
        // Keyed by fingerprint, so two paths with the same fingerprint lead to one read.
        wanted.insert_or_assign(*fingerprint, item.path);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> hashed;
  for (const auto& [fingerprint, path] : wanted) {
    // A file that cannot be opened or hashed is left out. Its hash stays absent from the store, so
    // the next start tries it again.
    auto file = ingest::open_ordinary_file(path);
    if (!file) continue;
    auto hash = ingest::file_sha256(*file);
    if (hash) hashed.emplace_back(fingerprint, *hash);
  }
  if (hashed.empty()) return;
  auto store = workspace.lock();
  if (!store) return;
  for (const auto& [fingerprint, hash] : hashed) (void)store::store_content_hash(store->store(), fingerprint, hash);
}

// Runs the body with the hosting lock held. The catch sits inside the lifetime of the hold, so a
// PoisonedLock is already handled when the hold is destroyed and does not mark the hosting lock as
// poisoned. Any other exception leaves through the hold and does mark it.
template <class F>
Result<HostingStatus> under_hosting_lock(WorkspaceState& workspace, F body) {
  KESTRABEL_TRY(HostingHold held, hosting_hold(workspace));
  // A named lock found poisoned stops the command with its name; nothing
  // unwinds through the hosting lock, which stays sound.
  try {
    return body(held);
  } catch (const network::PoisonedLock& poisoned) {
    return fail(std::string(poisoned.what()));
  }
}

void write_judge(json::Writer& w, const network::Judge& judge) { json::Codec<network::Judge>::write(w, judge); }

// Brings the announcement in line with the record's offers (list_offers,
// before "presence" is taken) and leaves the outcome in the record's
// advertised and handle.
void advertise_host(HostingRecord& record, presence::PresenceState& presence, const std::string& installation_id) {
  const bool has_offers = !record.desk->list_offers().empty();
  const auto outcome = presence::advertise_host(presence, has_offers, record.address.port(), installation_id);
  record.advertised = outcome.advertised;
  record.handle = outcome.handle;
}

}  // namespace

// ---------------------------------------------------------------------------

HostingRuntime::HostingRuntime(ServerStarter starter_in, const Clock& clock_in, network::HostConfig config_in)
    : starter(std::move(starter_in)), clock(clock_in), config(config_in) {}

// The threads use the io_context through a raw pointer, so they are stopped and joined before the
// members go. It must not run on one of those threads, since a thread cannot join itself. If
// executor() was never called there is nothing to stop.
HostingRuntime::~HostingRuntime() {
  std::lock_guard hold(mutex_);
  if (!io_) return;
  io_->stop();
  for (auto& t : threads_) t.join();
}

// The context and its threads are made on the first call, and later calls return the same
// executor. Four threads run one context, so handlers that are not otherwise serialised can run at
// the same time.
boost::asio::any_io_executor HostingRuntime::executor() {
  std::lock_guard hold(mutex_);
  if (!io_) {
    io_ = std::make_unique<boost::asio::io_context>();
    // The work guard keeps run() from returning while nothing is queued. Without it the threads
    // could end before the first server is started.
    work_.emplace(io_->get_executor());
    for (int i = 0; i < 4; ++i) threads_.emplace_back([io = io_.get()] { io->run(); });
  }
  return io_->get_executor();
}

// Remembers how many exceptions were in flight at entry, so a hold taken during some other
// unwinding is not mistaken for a failed one. With 1 at entry and 1 at exit nothing is marked;
// with 0 at entry and 1 at exit the lock is poisoned.
HostingHold::HostingHold(WorkspaceState& workspace, std::unique_lock<std::mutex> hold)
    : workspace_(&workspace), hold_(std::move(hold)), unwinding_at_entry_(std::uncaught_exceptions()) {}

HostingHold::~HostingHold() {
  // A hold whose lock was moved into another hold has nothing to report.
  if (!hold_.owns_lock()) return;
  // The flag is set in the destructor body, before the member hold_ releases the mutex, so the
  // next holder is sure to see it.
  if (std::uncaught_exceptions() > unwinding_at_entry_) workspace_->hosting_poisoned().store(true);
}

// The flag is read after the mutex is taken, so it reflects how the previous holder left. The
// mutex is not recursive: code already running under a hold must not call this again, directly or
// through hosted_port or mcp_setup, or it would block on itself.
Result<HostingHold> hosting_hold(WorkspaceState& workspace) {
  std::unique_lock hold(workspace.hosting_mutex());
  if (workspace.hosting_poisoned().load()) return fail(poisoned_lock_error());
  return HostingHold(workspace, std::move(hold));
}

// ---------------------------------------------------------------------------

std::string hosting_status_json(const HostingStatus& s) {
  // A missing optional value is written as null instead of being left out, so a reader finds the
  // same keys in every status.
  json::Writer w;
  w.begin_object();
  w.key("code");
  if (s.code) w.string(*s.code); else w.null();
  w.key("expires");
  if (s.expires) w.unsigned_integer(*s.expires); else w.null();
  w.key("port");
  if (s.port) w.unsigned_integer(*s.port); else w.null();
  w.key("address");
  if (s.address) w.string(*s.address); else w.null();
  w.key("advertised");
  w.boolean(s.advertised);
  w.key("handle");
  if (s.handle) w.string(*s.handle); else w.null();
  w.key("offers");
  w.begin_array();
  for (const auto& o : s.offers) {
    w.begin_object();
    w.member("decision", o.decision);
    w.member("name", o.name);
    w.key("candidates");
    w.unsigned_integer(o.candidates);
    w.end_object();
  }
  w.end_array();
  w.key("judges");
  w.begin_array();
  for (const auto& j : s.judges) {
    w.begin_object();
    w.member("decision", j.decision);
    w.member("layer", j.layer);
    w.member("id", j.id);
    w.member("identity", j.identity);
    w.key("kind");
    json::Codec<network::JudgeKind>::write(w, j.kind);
    w.key("holding");
    w.unsigned_integer(j.holding);
    w.key("answered");
    w.unsigned_integer(j.answered);
    w.end_object();
  }
  w.end_array();
  w.key("requests");
  w.begin_array();
  for (const auto& r : s.requests) {
    w.begin_object();
    w.member("request", r.request);
    w.member("decision", r.decision);
    w.key("judge");
    write_judge(w, r.judge);
    w.member("digits", r.digits);
    w.key("waiting");
    w.unsigned_integer(r.waiting);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// A null record means nothing is hosted and gives the default status. With a record, the caller
// must hold the hosting lock, because advertised, handle and the shared state are read from it
// here. The desk and admission locks are taken inside, and one found poisoned ends the command
// through under_hosting_lock.
HostingStatus hosting_snapshot(const HostingRecord* record) {
  HostingStatus status;
  if (record == nullptr) return status;
  network::HostingState& state = *record->state;
  DeskSide& desk = *record->desk;
  const network::CodeView code = network::current_code(state);
  status.code = code.code;
  // Negative times become 0 before the cast; -1 would otherwise turn into 18446744073709551615.
  status.expires = static_cast<std::uint64_t>(std::max<std::int64_t>(code.expires_at, 0));
  status.port = record->address.port();
  status.address = presence::local_address();
  status.advertised = record->advertised;
  status.handle = record->handle;
  status.offers = desk.list_offers();
  status.judges = with_store(desk.workspace, [&](store::Connection& db) {
    std::vector<AtTheDesk> judges;
    std::vector<std::string> offered;
    {
      // The offered decisions are copied out so that the desks lock is not held during the store
      // reads below.
      std::lock_guard hold(desk.desks_lock);
      for (const auto& [decision, name] : desk.desks.offered) offered.push_back(decision);
    }
    // The tallies the host keeps, read again only when the store changed.
    std::map<std::pair<std::string, std::string>, std::uint64_t> answered;  // (decision, judge text)
    for (const auto& decision : offered) {
      // No counts means the graphs could not be read. The events are then counted directly, which
      // needs no valid graph. If that fails too, the judges of this decision show 0 answers.
      auto counts = desk.graphs.answered(db, decision);
      if (!counts) {
        auto events = store::load_preference_events(db, decision);
        if (!events) continue;
        counts.emplace();
        for (const auto& e : *events) {
          if (e.judged_by) ++(*counts)[e.judged_by->judge];
        }
      }
      for (const auto& [judge, n] : *counts) answered[{decision, judge}] = n;
    }
    // The desks may have changed since the offers were copied. A judge whose decision was not
    // among them is still listed, with 0 answers.
    std::lock_guard hold(desk.desks_lock);
    for (const auto& [key, d] : desk.desks.desks) {
      for (const auto& [id, judge] : d.judges) {
        AtTheDesk at{key.first, key.second, id, judge.identity, judge.kind, 0, 0};
        // Holding counts the leases of this desk alone, while answered is a total for the whole
        // decision. A judge with 5 answers in one layer and 2 in another shows 7 at both desks.
        for (const auto& [internal, lease] : d.leases) {
          if (lease.first.judge == id) ++at.holding;
        }
        // Tallies are keyed by the judge text stored with each answer, so the same text has to be
        // built from identity and id for the lookup.
        if (auto n = answered.find({key.first, attributed_name(judge.identity, id)}); n != answered.end()) {
          at.answered = n->second;
        }
        judges.push_back(std::move(at));
      }
    }
    return judges;
  });
  {
    std::lock_guard hold(state.admissions_lock);
    // Expiry runs first under the same lock, so requests that have run out do not reach the list.
    network::expire_exchanges(state.admissions, state.now());
    const Monotonic now = state.now();
    std::vector<std::pair<Monotonic, Pending>> waiting;
    for (const auto& [id, exchange] : state.admissions.exchanges) {
      if (const auto* r = std::get_if<network::Requested>(&exchange.phase)) {
        waiting.push_back({r->requested_at, Pending{id, exchange.decision, r->judge, r->digits,
                                                    whole_seconds_since(r->requested_at, now)}});
      }
    }
    // The longest waiting request comes first, and requests made at the same instant keep the
    // order of the table.
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [at, p] : waiting) status.requests.push_back(std::move(p));
  }
  return status;
}

// ---------------------------------------------------------------------------

Result<HostingStatus> start_hosting(HostingContext c, const std::string& decision) {
  // The hosting lock is taken twice, briefly to look for a record and again to fill it in. Between
  // the two, the server starts without the lock, so other hosting commands are not held up.
  // Whatever the first look found must therefore be checked again in the second hold.
  const Instance self = current_instance(c.named);
  hash_media(c.workspace, decision);
  bool existed = false;
  {
    KESTRABEL_TRY(HostingHold held, hosting_hold(c.workspace));
    existed = held.record() != nullptr;
  }
  std::optional<network::HostServer> started;
  if (!existed) {
    auto desk = std::make_shared<DeskSide>(c.workspace, c.gathering);
    auto server = c.runtime.starter(c.runtime.executor(), desk, c.runtime.config, c.runtime.clock);
    if (!server) return fail(std::move(server).error());
    started = std::move(*server);
  }
  return under_hosting_lock(c.workspace, [&](HostingHold& held) -> Result<HostingStatus> {
    auto& record = held.record();
    if (started && record == nullptr) {
      // The desk is taken from the server's state, not from the one made above, because after a
      // race that state carries the winner's desk. A state with some other kind of hosting object
      // leaves the record empty and ends in the error below.
      auto desk = std::dynamic_pointer_cast<DeskSide>(started->state->hosting);
      if (desk != nullptr) {
        // The server is the process's one: a racing start got the winner's
        // state and records it once.
        if (!c.workspace.seats_path().empty()) {
          // Saved seats are pruned and merged before the record is published, so the first
          // snapshot already sees them.
          merge_seats(*started->state, prune_seats(c.workspace, load_seats(c.workspace.seats_path())));
        }
        record = std::make_shared<HostingRecord>(
            HostingRecord{std::nullopt, started->address, started->state, std::move(desk), false});
      }
    }
    // Also reached when the first look found a record that is gone by now, since no server was
    // started in that case.
    if (record == nullptr) return fail(std::string("could not start hosting"));
    std::string name;
    {
      auto store = c.workspace.lock();
      if (!store) return fail(poisoned_lock_error());
      // A failure here returns with the record already set. The server stays up, and the next
      // start finds the record and reuses it.
      auto names = store::load_decision_names(store->store(), decision);
      if (!names) return fail(names.error().display());
      name = names->first;
    }
    // The order matters: the announcement depends on the list of offers, and the snapshot reports
    // the outcome of the announcement.
    record->desk->open_offer(decision, name);
    advertise_host(*record, c.presence, self.id);
    return hosting_snapshot(record.get());
  });
}

// Ends the offer of one decision. The server and the record stay, so other offers go on and a
// later start needs no new server. With no record it answers with the empty status, not with an
// error.
Result<HostingStatus> stop_hosting(HostingContext c, const std::string& decision) {
  return under_hosting_lock(c.workspace, [&](HostingHold& held) -> Result<HostingStatus> {
    auto& record = held.record();
    if (record == nullptr) return hosting_snapshot(nullptr);
    const std::vector<std::string> machines = record->desk->close_offer(decision);
    // The gathering side is told only when closing the offer returned machines.
    if (!machines.empty()) c.gathering.offer_closed(decision, machines);
    advertise_host(*record, c.presence, current_instance(c.named).id);
    // Saved after the offer is closed, so the file matches the state that is left.
    save_seats(c.workspace, *record->state);
    return hosting_snapshot(record.get());
  });
}

// Without a record there is no code to renew, and the empty status is returned.
Result<HostingStatus> new_code(WorkspaceState& workspace) {
  return under_hosting_lock(workspace, [&](HostingHold& held) -> Result<HostingStatus> {
    if (held.record() != nullptr) network::new_code(*held.record()->state);
    return hosting_snapshot(held.record().get());
  });
}

Result<HostingStatus> confirm_request(WorkspaceState& workspace, const std::string& request) {
  return under_hosting_lock(workspace, [&](HostingHold& held) -> Result<HostingStatus> {
    if (held.record() == nullptr) return hosting_snapshot(nullptr);
    network::confirm_request(*held.record()->state, request);
    // Written at once, because start_hosting fills a new server's state from this file; a
    // confirmation that was not saved would be absent there.
    save_seats(workspace, *held.record()->state);
    return hosting_snapshot(held.record().get());
  });
}

Result<HostingStatus> refuse_request(WorkspaceState& workspace, const std::string& request) {
  return under_hosting_lock(workspace, [&](HostingHold& held) -> Result<HostingStatus> {
    if (held.record() != nullptr) network::refuse_request(*held.record()->state, request);
    return hosting_snapshot(held.record().get());
  });
}

Result<HostingStatus> hosting_status(WorkspaceState& workspace) {
  return under_hosting_lock(workspace,
                            [&](HostingHold& held) -> Result<HostingStatus> { return hosting_snapshot(held.record().get()); });
}

// An absent port covers a poisoned lock, no hosting and any exception alike. The call still waits
// for the mutex, so it can block while another hosting command runs.
std::optional<std::uint16_t> hosted_port(WorkspaceState& workspace) {
  try {
    auto hold = hosting_hold(workspace);
    if (!hold) return std::nullopt;
    const auto& record = hold->record();
    if (!record) return std::nullopt;
    return record->address.port();
  } catch (...) {
    return std::nullopt;
  }
}

Result<std::string> mcp_setup(WorkspaceState& workspace, const std::string& decision, const std::string& program) {
  std::error_code error;
  // On Linux this link names the running executable. It is resolved before the lock is taken, as
  // it needs nothing from the record.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  // The hold is taken directly because under_hosting_lock returns a HostingStatus and this returns
  // text. The try block has the same role as there: a PoisonedLock is caught before the hold is
  // destroyed.
  KESTRABEL_TRY(HostingHold held, hosting_hold(workspace));
  try {
    auto& record = held.record();
    if (record == nullptr) return fail(std::string(kShareFirst));
    const auto offers = record->desk->list_offers();
    // Hosting some other decision is not enough. This one must be on offer, or the answer is the
    // same as with no hosting at all.
    if (std::none_of(offers.begin(), offers.end(), [&](const auto& o) { return o.decision == decision; })) {
      return fail(std::string(kShareFirst));
    }
    const network::CodeView code = network::current_code(*record->state);
    // The bridge program is expected beside this executable: for /opt/app/main and the program
    // "bridge" the command is /opt/app/bridge. An absolute program path would replace the folder,
    // as the path operator does.
    const std::filesystem::path folder = self.has_parent_path() ? self.parent_path() : std::filesystem::path(".");
    json::Writer w;
    w.begin_object();
    w.member("command", (folder / program).string());
    w.key("env");
    w.begin_object();
    // The code is the one current at this moment, so a setup made before new_code still carries
    // the earlier code.
    w.member("KESTRABEL_MCP_CODE", code.code);
    // The bridge joins this decision when the model names none.
    w.member("KESTRABEL_MCP_DECISION", decision);
    w.member("KESTRABEL_MCP_HOST", "127.0.0.1");
    w.member("KESTRABEL_MCP_PORT", std::to_string(record->address.port()));
    w.end_object();
    w.end_object();
    return w.take();
  } catch (const network::PoisonedLock& poisoned) {
    return fail(std::string(poisoned.what()));
  }
}

// ---------------------------------------------------------------------------

namespace {

Answer status_answer(Result<HostingStatus> status) {
  if (!status) return Answer::error(std::move(status).error());
  return Answer::value(hosting_status_json(*status));
}

// Turns a state that was never registered into an error naming the state and the command, so
// callers do not have to test for null.
template <class T>
Result<T*> registered(AppStates& states, std::string_view name, const Args& args) {
  T* found = states.state<T>();
  if (found == nullptr) return fail(unregistered_state(name, args.command()));
  return found;
}

// The first missing state ends the lookup, so the order here decides which error is reported.
Result<HostingContext> context_of(AppStates& states, const Args& args) {
  KESTRABEL_TRY(WorkspaceState * workspace, take_workspace(states, args));
  KESTRABEL_TRY(HostingRuntime * runtime, registered<HostingRuntime>(states, "runtime", args));
  KESTRABEL_TRY(GatheringSide * gathering, registered<GatheringSide>(states, "gathered", args));
  KESTRABEL_TRY(presence::PresenceState * presence, registered<presence::PresenceState>(states, "presence", args));
  KESTRABEL_TRY(Named * named, registered<Named>(states, "named", args));
  return HostingContext{*workspace, *runtime, *gathering, *presence, *named};
}

// The argument is checked before the states, so a missing decision is reported even when a state
// is missing too.
Answer with_decision(AppStates& states, const Args& args,
                     Result<HostingStatus> (*run)(HostingContext, const std::string&)) {
  auto decision = args.text("decision");
  if (!decision) return Answer::error(decision.error());
  auto context = context_of(states, args);
  if (!context) return Answer::error(context.error());
  return status_answer(run(*context, *decision));
}

Answer with_request(AppStates& states, const Args& args,
                    Result<HostingStatus> (*run)(WorkspaceState&, const std::string&)) {
  auto request = args.text("request");
  if (!request) return Answer::error(request.error());
  auto workspace = take_workspace(states, args);
  if (!workspace) return Answer::error(workspace.error());
  return status_answer(run(**workspace, *request));
}

}  // namespace

// start_hosting is the one row marked Runs::task; it is also the one that reads media files and
// may start the server. The others are marked Runs::main.
std::vector<CommandRow> hosting_rows() {
  std::vector<CommandRow> rows;
  rows.push_back({"start_hosting", Runs::task,
                  [](AppStates& s, const Args& a) { return with_decision(s, a, start_hosting); }});
  rows.push_back({"stop_hosting", Runs::main, [](AppStates& s, const Args& a) { return with_decision(s, a, stop_hosting); }});
  rows.push_back({"new_code", Runs::main, [](AppStates& s, const Args& a) {
                    auto workspace = take_workspace(s, a);
                    if (!workspace) return Answer::error(workspace.error());
                    return status_answer(new_code(**workspace));
                  }});
  rows.push_back({"confirm_request", Runs::main,
                  [](AppStates& s, const Args& a) { return with_request(s, a, confirm_request); }});
  rows.push_back({"refuse_request", Runs::main,
                  [](AppStates& s, const Args& a) { return with_request(s, a, refuse_request); }});
  rows.push_back({"hosting_status", Runs::main, [](AppStates& s, const Args& a) {
                    auto workspace = take_workspace(s, a);
                    if (!workspace) return Answer::error(workspace.error());
                    return status_answer(hosting_status(**workspace));
                  }});
  rows.push_back({"mcp_setup", Runs::main, [](AppStates& s, const Args& a) {
                    auto decision = a.text("decision");
                    if (!decision) return Answer::error(decision.error());
                    auto workspace = take_workspace(s, a);
                    if (!workspace) return Answer::error(workspace.error());
                    // The runtime is optional here, unlike in context_of: without it the default
                    // program name is used.
                    HostingRuntime* runtime = s.state<HostingRuntime>();
                    auto setup = mcp_setup(**workspace, *decision, runtime ? runtime->mcp_program : "kestrabel-mcp");
                    if (!setup) return Answer::error(std::move(setup).error());
                    return Answer::value(std::move(*setup));
                  }});
  return rows;
}

}  // namespace kestrabel::core::hosting
