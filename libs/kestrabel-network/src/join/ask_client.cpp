#include "kestrabel/network/join/ask_client.hpp"

#include <cmath>
#include <cstring>

#include "base64_codec.hpp"
#include "kestrabel/foundation/present_memory.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/foundation/sha256_behind.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/join/content.hpp"
#include "kestrabel/network/sealed.hpp"
#include "http_names.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::network {

namespace {

constexpr std::size_t kPlainAnswerCap = 65'536;
// Answers at least this long are opened and checked off the loop's thread.
constexpr std::size_t kOpenedAside = 1 << 20;

bool moves_material(const Ask& ask) {
  return std::holds_alternative<Ask::Evidence>(ask.value) || std::holds_alternative<Ask::Blob>(ask.value) ||
         std::holds_alternative<Ask::Pieces>(ask.value) || std::holds_alternative<Ask::Piece>(ask.value) ||
         std::holds_alternative<Ask::Listing>(ask.value) || std::holds_alternative<Ask::Surveyed>(ask.value);
}

Result<Reply, JoinError> check_answering(std::uint64_t counter, std::string_view kind,
                                         json::Read<Answering> answering) {
  if (!answering) return fail(JoinError::unexpected(answering.error().message()));
  if (answering->to != counter || answering->kind != kind) {
    return fail(JoinError::unexpected("that answer was sealed for a different question"));
  }
  return std::move(answering->message);
}

Result<Reply, JoinError> read_opened(std::uint64_t counter, std::string_view kind, std::string_view plaintext) {
  return check_answering(counter, kind, read_answering(plaintext));
}

Result<Reply, JoinError> classify(const SessionKeys& keys, std::uint64_t counter, std::string_view kind,
                                  std::string& body) {
  // The host's own form is opened where it lies, the plaintext written over
  // the text it came from; a body that does not open so is read again the
  // general way, which gives its refusal.
  if (const auto text = sealed_as_written(body)) {
    const std::size_t at = static_cast<std::size_t>(text->body.data() - body.data());
    if (auto plaintext = open_sealed_in_place(keys, text->nonce, std::span(body.data() + at, text->body.size()))) {
      const std::size_t from = static_cast<std::size_t>(plaintext->data() - body.data());
      return check_answering(counter, kind, read_answering_taking(body, from, plaintext->size()));
    }
  }
  auto sealed = read_sealed(body);
  if (sealed) {
    KESTRABEL_TRY(std::vector<std::uint8_t> plaintext, open_sealed(keys, *sealed));
    return read_opened(counter, kind,
                       std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  }
  if (body.size() > kPlainAnswerCap) return fail(JoinError::unexpected(sealed.error().message()));
  auto reply = read_reply_body(body);
  if (!reply) return fail(JoinError::unexpected(reply.error().message()));
  if (const auto* refused = std::get_if<Reply::Refused>(&reply->value)) return fail(refusal_kind_text(refused->because));
  return fail(JoinError::unexpected("an answer came back unsealed"));
}

}  // namespace

std::chrono::nanoseconds ask_time_allowance(std::chrono::nanoseconds short_allowance,
                                            std::chrono::nanoseconds long_allowance, const Ask& ask,
                                            std::uint64_t body_length) {
  const auto base = moves_material(ask) ? long_allowance : short_allowance;
  const double nanoseconds = std::round(static_cast<double>(body_length) / 16'384.0 * 1e9);
  return base + std::chrono::nanoseconds(static_cast<std::int64_t>(nanoseconds));
}

asio::awaitable<Result<CountedReply, JoinError>> send_counted_ask(std::string base, std::string token,
                                                                  HostClient& client, const SessionKeys& keys,
                                                                  Ask ask) {
  const std::uint64_t counter = keys.next_ask_counter();
  auto message = write_ask(ask);
  if (!message) co_return fail(JoinError::unexpected(message.error()));
  const std::string plaintext = "{\"counter\":" + std::to_string(counter) + ",\"message\":" + *message + "}";
  auto sealed = seal(keys, plaintext);
  if (!sealed) co_return fail(sealed.error());
  std::string body = write_sealed(*sealed);
  const auto deadline = ask_time_allowance(client.short_allowance, client.long_allowance, ask, body.size());
  // Temporaries stay out of co_await expressions: g++ 12 destroys some of
  // them twice.
  std::string target = "/ask";
  std::string authorization = "Bearer " + token;
  auto answer = co_await read_answer(client, std::move(base), std::move(target), std::move(body), deadline,
                                     std::move(authorization));
  if (!answer) co_return fail(answer.error());
  auto text = co_await read_answer_body(client, *answer, client.short_allowance, ASK_ANSWER_CAP);
  if (!text) co_return fail(text.error());
  // Opening a large answer is work for the pool: the loop keeps reading
  // other answers meanwhile.
  const std::string_view kind = ask_tag_text(ask);
  std::string& body_text = *text;
  const auto open = [&keys, counter, kind, &body_text] {
    return std::optional<Result<Reply, JoinError>>(classify(keys, counter, kind, body_text));
  };
  std::optional<Result<Reply, JoinError>> opened;
  if (body_text.size() < kOpenedAside) {
    opened = open();
  } else {
    auto aside = on_blocking_pool(open);
    opened = co_await std::move(aside);
  }
  auto& reply = *opened;
  if (!reply) co_return fail(reply.error());
  co_return CountedReply{counter, std::move(*reply)};
}

asio::awaitable<Result<Reply, JoinError>> send_ask(std::string base, std::string token, HostClient& client,
                                                   const SessionKeys& keys, Ask ask) {
  auto answered = co_await send_counted_ask(std::move(base), std::move(token), client, keys, std::move(ask));
  if (!answered) co_return fail(answered.error());
  co_return std::move(answered->reply);
}

namespace {

// Texts at least this long are decoded a piece at a time, each piece hashed
// on a thread of its own while the next is decoded.
constexpr std::size_t kHashedBehind = 4 << 20;
constexpr std::size_t kDecodedPiece = 1 << 20;  // of text: whole groups

struct Decoded {
  std::vector<std::uint8_t> bytes;
  Sha256::Digest digest;
};

// The bytes of a canonical base64 text and their digest, or nothing for
// any other text (decode_base64_content then describes its fault). Only the
// last piece may end in padding, as only the whole text's last group may.
std::optional<Decoded> decode_and_hash(std::string_view text) {
  if (text.size() % 4 != 0 || text.empty()) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  Decoded out;
  out.bytes = [&] {
    std::vector<std::uint8_t> bytes;
    reserve_present(bytes, text.size() / 4 * 3);
    bytes.resize(text.size() / 4 * 3 - padding);
    return bytes;
  }();
  std::vector<std::uint8_t> piece;
  Sha256Behind hash;
  std::size_t written = 0;
  for (std::size_t at = 0; at < text.size(); at += kDecodedPiece) {
    const std::string_view part = text.substr(at, kDecodedPiece);
    const bool last = at + part.size() == text.size();
    if ((!last && part.back() == '=') || !detail::decode_base64_fast(part, piece) ||
        piece.size() > out.bytes.size() - written) {
      hash.wait();  // nothing lent may go before the hashing is done with it
      return std::nullopt;
    }
    std::memcpy(out.bytes.data() + written, piece.data(), piece.size());
    hash.lend(std::span<const std::uint8_t>(out.bytes.data() + written, piece.size()));
    written += piece.size();
  }
  out.digest = hash.finish();
  if (written != out.bytes.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<std::vector<std::uint8_t>, JoinError> check_blob_content(std::string_view asked, std::string_view named,
                                                                std::string_view base64) {
  if (asked != named) {
    return fail(JoinError::unexpected("asked for " + std::string(asked) + " and was sent " + std::string(named)));
  }
  if (base64.size() >= kHashedBehind) {
    if (auto decoded = decode_and_hash(base64)) {
      if (hex_lower(decoded->digest) != asked) {
        return fail(JoinError::unexpected("the bytes sent as " + std::string(asked) + " are not that content"));
      }
      return std::move(decoded->bytes);
    }
  }
  auto bytes = decode_base64_content(base64);
  if (!bytes) return fail(bytes.error());
  if (hex_lower(Sha256::of(*bytes)) != asked) {
    return fail(JoinError::unexpected("the bytes sent as " + std::string(asked) + " are not that content"));
  }
  return std::move(*bytes);
}

asio::awaitable<Result<void, JoinError>> send_ask_and_map(HostClient& client, const JoinedSession& session,
                                                          std::string lease) {
  Ask give_up{Ask::GiveUp{session.decision, std::move(lease)}};
  auto reply = co_await send_ask(session.base, session.token, client, session.keys, std::move(give_up));
  if (!reply) co_return fail(reply.error());
  co_return Result<void, JoinError>{};
}

}  // namespace kestrabel::network
