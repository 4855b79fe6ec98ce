/*
 * Answers one ask from its sealed body to its sealed reply. The token leads to an admission or a
 * pending peer exchange, whose session keys open the ask; the ask is checked against what that
 * connection may have, passed to the hosting part, and the reply is sealed with the same keys. The
 * shared maps are used only under admissions_lock, which is not held while the hosting part works,
 * so records are copied out and looked up again for changes. Large base64 texts are kept apart
 * from the JSON around them, both in sealing and in reading.
 */
#include "kestrabel/network/host/ask_route.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "kestrabel/foundation/json_write.hpp"
#include "kestrabel/network/counted.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

namespace {

constexpr std::string_view kBearer = "Bearer ";
constexpr std::string_view kJoinRefused = "joining goes through pairing, not through an ask";
constexpr std::string_view kNothingToServe = "this machine has nothing to serve for that decision";
constexpr std::string_view kNeverAdmitted = "this connection was never admitted to a decision";
constexpr std::string_view kAnotherJudge = "that ask is in another judge's name, and this connection is not theirs";
constexpr std::string_view kAnotherDecision = "this connection was admitted to a different decision";

// The message stands last, so a blob's or piece's base64 can end the record. The split in
// seal_answering and the shortcut in read_answering_taking both look for that ending and fall back
// to the whole record without it.
const json::RecordForm<Answering>& answering_form() {
  static const auto form = json::RecordForm<Answering>::record(
      "Answering", {json::field<&Answering::to>("to"), json::field<&Answering::kind>("kind"),
                    json::field<&Answering::message>("message")});
  return form;
}

bool same_text(std::string_view a, std::string_view b) {
  return equal_in_constant_time(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                                std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

AskOutcome plain(std::uint16_t status, std::string_view because) {
  return AskOutcome{status, Reply{Reply::Refused{std::string(because)}}};
}

// Shorter material is sealed from the written Answering.
constexpr std::size_t kSealedApart = 4'096;
// Longer material than this is sealed as it is sent, so that its sealed
// text is never held whole and the first of it leaves at once. Sent so, the
// text is held with a 1 MiB piece until its last byte leaves; sealed whole,
// only the sealed copy, a third longer than the text. Below about 3 MiB the
// whole copy is the smaller, so each connection sending one holds less.
constexpr std::size_t kSealedAsSent = 4 << 20;

using SealedAnswer = std::variant<Sealed, std::shared_ptr<SealingPieces>>;

// A blob's or a piece's base64 is sealed where it lies: the Answering is
// written around an empty text, then sealed with the text in its place.
// The text is this host's own encoding, which JSON takes as it is, so the
// plaintext is exactly what write_answering writes.
Result<SealedAnswer, JoinError> seal_answering(const SessionKeys& keys, Answering answering) {
  std::string* material = nullptr;
  if (auto* blob = std::get_if<Reply::Blob>(&answering.message.value)) material = &blob->base64;
  if (auto* piece = std::get_if<Reply::Piece>(&answering.message.value)) material = &piece->base64;
  if (material == nullptr || material->size() < kSealedApart) {
    KESTRABEL_TRY(Sealed sealed, seal(keys, write_answering(answering)));
    return SealedAnswer{std::move(sealed)};
  }
  // Moving the text out leaves an empty string behind, so the frame is written without copying a
  // text that may be megabytes long.
  std::string text = std::exchange(*material, std::string());
  std::string frame = write_answering(answering);
  constexpr std::string_view kEnd = "\"base64\":\"\"}}";
  // The cut below counts on this exact ending. For any other, the text goes back and the record is
  // sealed whole.
  if (!frame.ends_with(kEnd)) {
    *material = std::move(text);
    KESTRABEL_TRY(Sealed sealed, seal(keys, write_answering(answering)));
    return SealedAnswer{std::move(sealed)};
  }
  // The last three characters are the closing quote and two braces, so a frame of 100 characters
  // is cut into 97 and 3, and the text goes between them.
  const std::size_t open = frame.size() - 3;  // through the opening quote
  std::string end = frame.substr(open);
  frame.resize(open);
  const bool as_sent = text.size() >= kSealedAsSent;
  std::vector<std::string> owned;
  owned.reserve(3);
  owned.push_back(std::move(frame));
  owned.push_back(std::move(text));
  owned.push_back(std::move(end));
  // The views are taken only after the last push_back, because a short string keeps its characters
  // inside the string object, which a reallocation would move. Moving the vector into start hands
  // over its storage with the strings where they are, so the views still hold.
  const std::array<std::string_view, 3> parts{owned[0], owned[1], owned[2]};
  if (!as_sent) {
    KESTRABEL_TRY(Sealed sealed, seal(keys, parts));
    return SealedAnswer{std::move(sealed)};
  }
  KESTRABEL_TRY(std::unique_ptr<SealingPieces> pieces, SealingPieces::start(keys, parts, std::move(owned)));
  return SealedAnswer{std::shared_ptr<SealingPieces>(std::move(pieces))};
}

}  // namespace

std::string write_answering(const Answering& answering) {
  json::Writer w;
  // Room for the text and 512 more for the frame around it, so that the buffer need not grow and
  // copy a large text again.
  if (const auto* blob = std::get_if<Reply::Blob>(&answering.message.value)) w.reserve(blob->base64.size() + 512);
  if (const auto* piece = std::get_if<Reply::Piece>(&answering.message.value)) w.reserve(piece->base64.size() + 512);
  json::write_record(w, answering_form(), answering);
  return w.take();
}

json::Read<Answering> read_answering(std::string_view plaintext) {
  return json::read_body_with(plaintext, [](json::Source& src) { return json::read_record(src, answering_form()); });
}

// The frame around the text is read on its own and must be exactly what
// write_answering writes for it, so the text sits in the material's place;
// the text then reads as itself, so the whole reads as the frame with it.
json::Read<Answering> read_answering_taking(std::string& held, std::size_t at, std::size_t size,
                                            bool base64_known) {
  // This view points into held, so held must stay unchanged until the last fallback that reads
  // through the view has been passed.
  const std::string_view plaintext = std::string_view(held).substr(at, size);
  constexpr std::string_view kMaterial = "\"base64\":\"";
  constexpr std::string_view kEnd = "\"}}";
  const std::size_t named = plaintext.find(kMaterial);
  if (plaintext.size() < kSealedApart || !plaintext.ends_with(kEnd) || named == std::string_view::npos) {
    return read_answering(plaintext);
  }
  const std::size_t open = named + kMaterial.size();
  const std::size_t close = plaintext.size() - kEnd.size();
  // In a plaintext ending in "base64":"}} a single quote would serve both the marker and the
  // ending, putting open one past close; the first test keeps close - open from wrapping round.
  // The scan of the text is skipped when the caller already knows it to be base64.
  if (open > close || (!base64_known && !json::reads_as_written(plaintext.substr(open, close - open)))) {
    return read_answering(plaintext);
  }
  std::string frame;
  frame.reserve(open + kEnd.size());
  frame.append(plaintext.substr(0, open));
  frame.append(kEnd);
  auto read = read_answering(frame);
  std::string* material = nullptr;
  if (read) {
    if (auto* blob = std::get_if<Reply::Blob>(&read->message.value)) material = &blob->base64;
    if (auto* piece = std::get_if<Reply::Piece>(&read->message.value)) material = &piece->base64;
  }
  // Writing the frame again must give the same bytes, so other spacing or field order goes to the
  // full read. The material must be empty, which shows that the cut was made in its place.
  if (material == nullptr || !material->empty() || write_answering(*read) != frame) return read_answering(plaintext);
  const std::size_t length = close - open;
  // The text moves to the front of its own buffer, so no second one is needed: with at 0, open 50
  // and 5000 characters, bytes 50 to 5049 go to 0 to 4999. The ranges may overlap, hence memmove.
  std::memmove(held.data(), held.data() + at + open, length);
  held.resize(length);
  *material = std::move(held);
  return read;
}

std::string ask_token(std::optional<std::string_view> authorization) {
  if (!authorization) return {};
  for (const char c : *authorization) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the one control character let through. The cast matters where char is signed, since
    // bytes from 0x80 up would otherwise be negative and compare as below 0x20.
    if ((byte < 0x20 && byte != 0x09) || byte >= 0x7F) return {};
  }
  if (!authorization->starts_with(kBearer)) return {};
  return std::string(authorization->substr(kBearer.size()));
}

// Gives the refusal to send, or nothing when the ask may go on. Next is held to the judge's name;
// evidence, blobs and pieces pass without a check here; any other ask is refused only if it names
// a different decision, so one that names none passes.
std::optional<std::string_view> check_ask_admission(const Ask& ask, std::string_view judge, std::string_view decision) {
  if (const auto* next = std::get_if<Ask::Next>(&ask.value)) {
    if (!same_text(next->judge, judge)) return kAnotherJudge;
    return std::nullopt;
  }
  if (std::holds_alternative<Ask::Evidence>(ask.value) || std::holds_alternative<Ask::Blob>(ask.value) ||
      std::holds_alternative<Ask::Pieces>(ask.value) || std::holds_alternative<Ask::Piece>(ask.value)) {
    return std::nullopt;
  }
  const auto named = decision_of(ask);
  if (named && !same_text(*named, decision)) return kAnotherDecision;
  return std::nullopt;
}

boost::asio::awaitable<AskOutcome> answer_collected_ask(HostingState& state, const AddressKey& address,
                                                        const std::string& token, std::string_view body,
                                                        bool admitted_before) {
  auto sealed = read_sealed(body);
  if (!sealed) {
    // A readable ask sent unsealed is told that pairing is needed, while anything else is a 422.
    // The size is tested first, so a large body is not parsed merely to choose between refusals.
    if (body.size() <= SMALL_BODY_CAP && read_ask_body(body)) co_return plain(200, refusals::paired_only);
    co_return plain(422, refusals::not_an_ask);
  }

  std::optional<Admission> admission;
  std::optional<std::vector<PeerCandidate>> candidates;
  {
    std::lock_guard lock(state.admissions_lock);
    // Expiry comes before the lookup, or a stale peer exchange could be found and given a fresh
    // last_used.
    expire_exchanges(state.admissions, state.now());
    // When the token already matched before the upload, a plain map lookup is enough. It is still
    // looked up again, since the admission may have ended while the body was arriving.
    if (!admitted_before) {
      admission = find_admission(state.admissions, token);
    } else if (auto it = state.admissions.admissions_by_token.find(token);
               it != state.admissions.admissions_by_token.end()) {
      admission = it->second;
    }
    if (!admission) {
      // Exchange ids are not secret-bearing lookups: an ordinary find.
      if (auto it = state.admissions.peer_exchanges.find(token); it != state.admissions.peer_exchanges.end()) {
        it->second.last_used = state.now();
        candidates = it->second.candidate_keys;
      }
    }
  }

  std::optional<Counted<Ask>> opened;
  // Points into admission or candidates, which are this coroutine's own copies, so the keys last
  // across the co_await even if the maps change meanwhile.
  const SessionKeys* keys = nullptr;
  std::string winner;
  if (admission) {
    auto counted = open_counted<Ask>(admission->session, *sealed);
    if (!counted) co_return plain(200, refusals::not_this_connection);
    opened = std::move(*counted);
    keys = &admission->session;
    std::lock_guard lock(state.admissions_lock);
    // Done only once the ask has opened, so a token without the session keys does not move the
    // address. That address decides which uploads may displace others in take_upload_place. The
    // entry is found anew because the lock was free in between.
    if (auto it = state.admissions.admissions_by_token.find(token); it != state.admissions.admissions_by_token.end()) {
      it->second.last_seen = state.now();
      it->second.address = address;
    }
  } else if (candidates) {
    // The exchange may have several candidate sessions, and the one whose keys open the ask shows
    // which secret the peer holds.
    for (const auto& candidate : *candidates) {
      auto counted = open_counted<Ask>(candidate.session, *sealed);
      if (!counted) continue;
      opened = std::move(*counted);
      keys = &candidate.session;
      winner = candidate.secret_name;
      break;
    }
    if (!opened) co_return plain(200, refusals::pair_first);
    std::lock_guard lock(state.admissions_lock);
    if (auto it = state.admissions.peer_exchanges.find(token); it != state.admissions.peer_exchanges.end()) {
      // The choice is final: if the second of three candidates opened the ask, the other two go,
      // and later asks on this exchange are tried with that one alone.
      std::erase_if(it->second.candidate_keys,
                    [&](const PeerCandidate& c) { return c.secret_name != winner; });
    }
  } else {
    co_return plain(200, refusals::pair_first);
  }

  Ask& ask = opened->message;
  // Taken now because the ask itself is moved into the hosting call below, while the answer still
  // needs its kind.
  const std::string kind(ask_tag_text(ask));
  std::optional<std::string_view> refusal;
  if (std::holds_alternative<Ask::Join>(ask.value)) {
    refusal = kJoinRefused;
  } else if (const auto* peer = std::get_if<Ask::Peer>(&ask.value)) {
    // An admitted connection is not served as a peer, and a peer is served only for the decision
    // whose secret opened its ask.
    if (admission || !same_text(peer->decision, winner)) refusal = kNothingToServe;
  } else if (!admission) {
    refusal = kNeverAdmitted;
  } else {
    refusal = check_ask_admission(ask, admission->judge, admission->decision);
  }

  Reply reply;
  if (refusal) {
    // From here on a refusal is sealed like any other reply and carries the ask's counter and
    // kind; the earlier ones go out plain, as no session had opened the ask.
    reply = Reply{Reply::Refused{std::string(*refusal)}};
  } else {
    std::optional<AskIdentity> who;
    if (admission) who = AskIdentity{admission->judge, admission->decision};
    // Temporaries stay out of the co_await expression: g++ 12 destroys some
    // of them twice.
    auto answering = state.hosting->answer_ask_on(std::move(ask), std::move(who));
    reply = co_await std::move(answering);
  }
  auto answer = seal_answering(*keys, Answering{opened->counter, kind, std::move(reply)});
  if (!answer) co_return plain(200, show_join_error(answer.error()));
  if (auto* whole = std::get_if<Sealed>(&*answer)) co_return AskOutcome{200, std::move(*whole)};
  co_return AskOutcome{200, std::get<std::shared_ptr<SealingPieces>>(std::move(*answer))};
}

std::string write_ask_outcome(const AskOutcome& outcome) {
  if (const auto* sealed = std::get_if<Sealed>(&outcome.body)) return write_sealed(*sealed);
  if (const auto* sealing = std::get_if<std::shared_ptr<SealingPieces>>(&outcome.body)) {
    // Gathering the text uses up the pieces, although the outcome is const, so an outcome of this
    // kind can be written only once.
    SealingPieces& pieces = **sealing;
    std::string body;
    body.reserve(pieces.body_size());
    while (!pieces.done()) body.append(pieces.next(std::size_t{1} << 20));
    return write_sealed(Sealed{pieces.nonce(), std::move(body)});
  }
  return write_reply(std::get<Reply>(outcome.body));
}

}  // namespace kestrabel::network
