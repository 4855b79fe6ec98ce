#include "kestrabel/network/join/ask_client.hpp"

#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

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

// Blob texts at least this long are decoded a piece at a time, each piece
// hashed while the next is decoded.
constexpr std::size_t kHashedBehind = 4 << 20;
constexpr std::size_t kDecodedPiece = 1 << 20;  // of text: whole groups
constexpr std::string_view kMaterial = "\"base64\":\"";
// How far into an opened blob answer its text is looked for.
constexpr std::size_t kFrameLook = 4'096;

// The length of what the text of a sealed body opens to, if it is sound.
std::optional<std::size_t> opened_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  const std::size_t decoded = text.size() / 4 * 3;
  if (decoded < padding + kTagBytes) return std::nullopt;
  return decoded - padding - kTagBytes;
}

// Canonical base64 decoded a piece at a time, each piece hashed on a thread
// of its own while the next is decoded. Only the last piece may end in
// padding, as only the whole text's last group may. The room for the bytes
// is reserved whole first, so that what is lent to the hash never moves.
class ContentPieces {
 public:
  explicit ContentPieces(std::size_t text_size) { reserve_present(bytes_, text_size / 4 * 3); }

  // Whether `part` (whole groups) decoded; nothing more may be added after
  // a part that did not.
  bool add(std::string_view part, bool last) {
    if ((!last && part.back() == '=') || !detail::decode_base64_fast(part, piece_) ||
        piece_.size() > bytes_.capacity() - bytes_.size()) {
      return false;
    }
    const std::size_t at = bytes_.size();
    bytes_.insert(bytes_.end(), piece_.begin(), piece_.end());
    hash_.lend(std::span<const std::uint8_t>(bytes_.data() + at, piece_.size()));
    return true;
  }
  DecodedContent finish() {
    DecodedContent out;
    out.digest = hash_.finish();
    out.bytes = std::move(bytes_);
    return out;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> piece_;
  // Declared after the bytes, so that it is done with them before they go.
  Sha256Behind hash_;
};

// A long blob's base64 decoded and hashed on a thread of its own while the
// answer around it is opened, a piece behind the opening, so that a blob is
// checked in about the time it takes to open. It reads only plaintext
// already in place, and stops before a failed opening overwrites it. What it
// finds counts only once the answer has opened and been read as this
// network's hosts write a blob, its text the one decoded here.
class ContentBehind {
 public:
  ContentBehind(const char* plaintext, std::size_t total)
      : plaintext_(plaintext), total_(total), thread_([this] { run(); }) {}
  ~ContentBehind() { stop(); }
  ContentBehind(const ContentBehind&) = delete;
  ContentBehind& operator=(const ContentBehind&) = delete;

  // The first `n` bytes of plaintext lie in place.
  void opened(std::size_t n) {
    {
      std::lock_guard hold(lock_);
      in_place_ = n;
    }
    changed_.notify_one();
  }
  // Ends the work at once: the plaintext is not read after this returns.
  void stop() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  // Once the whole plaintext is in place: the content of its text, when the
  // text is plaintext[open, end) and canonical base64.
  std::optional<DecodedContent> finish(std::size_t open, std::size_t end) {
    if (thread_.joinable()) thread_.join();
    if (!decoded_ || open != open_ || end != end_) return std::nullopt;
    return std::move(content_);
  }

 private:
  // Whether `n` bytes lie in place before the work is stopped.
  bool wait_for(std::size_t n) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return stopping_ || in_place_ >= n; });
    return !stopping_;
  }

  // The text begins after the first "base64":" and ends before the
  // answer's last three bytes, as read_answering_taking takes it; only the
  // last piece may end in padding, as only the whole text's last group may.
  void run() {
    try {
      decode();
    } catch (...) {
      decoded_ = false;  // no room for the bytes: they are decoded afterwards, as without this
    }
  }

  void decode() {
    const std::size_t look = std::min(total_, kFrameLook);
    if (total_ < 3 || !wait_for(look)) return;
    const std::size_t named = std::string_view(plaintext_, look).find(kMaterial);
    if (named == std::string_view::npos) return;
    open_ = named + kMaterial.size();
    end_ = total_ - 3;
    if (open_ >= end_ || (end_ - open_) % 4 != 0) return;
    const std::size_t length = end_ - open_;
    ContentPieces pieces(length);
    for (std::size_t at = 0; at < length; at += kDecodedPiece) {
      const std::size_t n = std::min(kDecodedPiece, length - at);
      if (!wait_for(open_ + at + n)) return;
      if (!pieces.add(std::string_view(plaintext_ + open_ + at, n), at + n == length)) return;
    }
    content_ = pieces.finish();
    decoded_ = true;
  }

  const char* const plaintext_;
  const std::size_t total_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t in_place_ = 0;
  bool stopping_ = false;
  // Written by the thread alone, read once it has been joined.
  std::size_t open_ = 0;
  std::size_t end_ = 0;
  bool decoded_ = false;
  DecodedContent content_;
  std::thread thread_;
};

// The reply of an opened answer whose plaintext lies in held[from, from +
// size), taking held's text for its material where the host's form allows;
// the blob's content too when it was decoded behind the opening.
Result<Reply, JoinError> taken_reply(std::uint64_t counter, std::string_view kind, std::string& held, std::size_t from,
                                     std::size_t size, std::unique_ptr<ContentBehind> behind,
                                     std::optional<DecodedContent>* content) {
  const std::string_view plaintext(held.data() + from, size);
  std::optional<DecodedContent> decoded;
  std::size_t open = 0;
  const std::size_t end = size >= 3 ? size - 3 : 0;
  if (behind) {
    const std::size_t named = plaintext.find(kMaterial);
    open = named == std::string_view::npos ? 0 : named + kMaterial.size();
    decoded = behind->finish(open, end);
    behind.reset();
  }
  const char* const held_at = held.data();
  // Text decoded behind is canonical base64, which JSON takes as it is.
  auto reply = check_answering(counter, kind, read_answering_taking(held, from, size, decoded.has_value()));
  // The text decoded is the blob's only when the answer's own buffer
  // became it, as read_answering_taking takes the host's form.
  if (reply && decoded) {
    const auto* blob = std::get_if<Reply::Blob>(&reply->value);
    if (blob != nullptr && blob->base64.data() == held_at && blob->base64.size() == end - open) {
      *content = std::move(decoded);
    }
  }
  return reply;
}

Result<Reply, JoinError> classify(const SessionKeys& keys, std::uint64_t counter, std::string_view kind,
                                  std::string& body, std::optional<DecodedContent>* content = nullptr) {
  // The host's own form is opened where it lies, the plaintext written over
  // the text it came from; a body that does not open so is read again the
  // general way, which gives its refusal.
  if (const auto text = sealed_as_written(body)) {
    const std::size_t at = static_cast<std::size_t>(text->body.data() - body.data());
    std::unique_ptr<ContentBehind> behind;
    std::function<void(std::size_t)> opened;
    std::function<void()> settle;
    if (const auto total = opened_size(text->body); content != nullptr && total && *total >= kHashedBehind) {
      try {
        behind = std::make_unique<ContentBehind>(body.data() + at, *total);
        opened = [&behind](std::size_t n) { behind->opened(n); };
        settle = [&behind] { behind->stop(); };
      } catch (const std::system_error&) {
        behind.reset();  // no thread to spare: the content is checked afterwards
      }
    }
    if (auto plaintext =
            open_sealed_in_place(keys, text->nonce, std::span(body.data() + at, text->body.size()), opened, settle)) {
      const std::size_t from = static_cast<std::size_t>(plaintext->data() - body.data());
      return taken_reply(counter, kind, body, from, plaintext->size(), std::move(behind), content);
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

// Answers at least this long are opened while they arrive.
constexpr std::size_t kOpenedArriving = 4 << 20;

// A long answer in the host's form opened while it arrives, a piece at a
// time on a thread of its own, into a text beside the body, the blob's
// content decoded and hashed behind that as when opened whole. The body
// stays as it came: when anything here does not open, or the body is not
// in the host's form after all, the body is read the ordinary way, which
// gives the same reply or the same refusal.
class OpenedArriving {
 public:
  OpenedArriving(const SessionKeys& keys, std::size_t length, bool content)
      : keys_(keys), length_(length), content_(content), thread_([this] { run(); }) {}
  ~OpenedArriving() { give_up(); }
  OpenedArriving(const OpenedArriving&) = delete;
  OpenedArriving& operator=(const OpenedArriving&) = delete;

  // As BodyArriving: once told the text is given up, this no longer reads it.
  void arrived(const char* text, std::size_t in_place) {
    if (text == nullptr) {
      give_up();
      return;
    }
    {
      std::lock_guard hold(lock_);
      text_ = text;
      in_place_ = in_place;
    }
    changed_.notify_one();
  }

  // Once the body's reading has ended: the reply, when the body is `body`
  // whole and opened here.
  std::optional<Result<Reply, JoinError>> reply(std::uint64_t counter, std::string_view kind, std::string& body,
                                                std::optional<DecodedContent>* content) {
    bool whole = false;
    {
      std::lock_guard hold(lock_);
      whole = text_ == body.data() && in_place_ == length_ && body.size() == length_;
    }
    if (!whole) give_up();
    if (thread_.joinable()) thread_.join();
    if (!size_ || !body.ends_with("\"}")) {
      forget();
      return std::nullopt;
    }
    // Decoding behind a guessed length that was not the answer's own would
    // wait for bytes that never come.
    if (behind_ && behind_total_ != *size_) behind_.reset();
    plaintext_.resize(*size_);
    return taken_reply(counter, kind, plaintext_, 0, *size_, std::move(behind_), content);
  }

 private:
  void give_up() {
    {
      std::lock_guard hold(lock_);
      gone_ = true;
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void forget() {
    if (behind_) behind_->stop();
    behind_.reset();
    std::fill(plaintext_.begin(), plaintext_.end(), '\0');
    plaintext_ = std::string();
  }

  // The text's first `n` bytes, once they are in place.
  const char* wait_for(std::size_t n) {
    std::unique_lock hold(lock_);
    changed_.wait(hold, [&] { return gone_ || in_place_ >= n; });
    return gone_ ? nullptr : text_;
  }

  void run() {
    try {
      open();
    } catch (...) {
      size_.reset();  // no room: the body is opened afterwards, as without this
    }
    if (!size_) forget();
  }

  // The body's form is {"nonce":"…","body":"…"} with nothing after it, as
  // sealed_as_written reads it; the text's end is known from the length.
  void open() {
    constexpr std::string_view kOpen = "{\"nonce\":\"";
    constexpr std::string_view kBetween = "\",\"body\":\"";
    constexpr std::size_t kLook = 256;
    const char* const text = wait_for(kLook);
    if (text == nullptr || length_ < kLook) return;
    const std::string_view head(text, kLook);
    if (!head.starts_with(kOpen)) return;
    const std::size_t nonce_end = head.find('"', kOpen.size());
    if (nonce_end == std::string_view::npos || !head.substr(nonce_end).starts_with(kBetween)) return;
    const std::size_t at = nonce_end + kBetween.size();
    const std::size_t size = length_ - at - 2;
    if (size % 4 != 0 || size / 4 * 3 < kTagBytes + 2) return;
    plaintext_ = present_zeros(size / 4 * 3);
    const std::string_view nonce = head.substr(kOpen.size(), nonce_end - kOpen.size());
    auto* const out = reinterpret_cast<std::uint8_t*>(plaintext_.data());
    const auto arrived = [&](std::size_t n) { return wait_for(at + n) != nullptr; };
    const auto opened = [&](std::size_t n) {
      if (content_ && !behind_ && !looked_) look_for_blob(size, n);
      if (behind_) behind_->opened(n);
    };
    size_ = open_sealed_arriving(keys_, nonce, text + at, size, out, arrived, opened);
  }

  // Starts the blob's decoding behind the opening once its text's start is
  // in place; the plaintext's length, which the padding at the very end
  // settles, is taken as the one that leaves the blob's text whole groups
  // (a wrong guess only leaves the content to be decoded afterwards).
  void look_for_blob(std::size_t size, std::size_t in_place) {
    const std::size_t look = std::min(in_place, kFrameLook);
    if (look < kFrameLook && in_place < size / 4 * 3 - kTagBytes - 2) return;
    looked_ = true;
    const std::size_t named = std::string_view(plaintext_.data(), look).find(kMaterial);
    if (named == std::string_view::npos) return;
    const std::size_t open = named + kMaterial.size();
    for (std::size_t padding = 0; padding <= 2; ++padding) {
      const std::size_t total = size / 4 * 3 - padding - kTagBytes;
      if (total < kHashedBehind || total < open + 3 || (total - 3 - open) % 4 != 0) continue;
      try {
        behind_ = std::make_unique<ContentBehind>(plaintext_.data(), total);
        behind_total_ = total;
      } catch (const std::system_error&) {
        behind_.reset();
      }
      return;
    }
  }

  const SessionKeys& keys_;
  const std::size_t length_;
  const bool content_;
  std::mutex lock_;
  std::condition_variable changed_;
  const char* text_ = nullptr;
  std::size_t in_place_ = 0;
  bool gone_ = false;
  // The thread's alone until it is joined.
  std::string plaintext_;
  std::optional<std::size_t> size_;
  std::unique_ptr<ContentBehind> behind_;
  std::size_t behind_total_ = 0;
  bool looked_ = false;
  std::thread thread_;
};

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
  std::unique_ptr<OpenedArriving> arriving;
  if (answer->content_length && *answer->content_length >= kOpenedArriving &&
      *answer->content_length <= ASK_ANSWER_CAP) {
    try {
      arriving = std::make_unique<OpenedArriving>(keys, static_cast<std::size_t>(*answer->content_length),
                                                  std::holds_alternative<Ask::Blob>(ask.value));
    } catch (const std::system_error&) {
      arriving.reset();  // no thread to spare: opened once it has arrived
    }
  }
  OpenedArriving* const opening = arriving.get();
  const BodyArriving told =
      opening == nullptr ? BodyArriving()
                         : BodyArriving([opening](const char* text, std::size_t n) { opening->arrived(text, n); });
  auto text = co_await read_answer_body(client, *answer, client.short_allowance, ASK_ANSWER_CAP, told);
  if (!text) co_return fail(text.error());
  // Opening a large answer is work for the pool: the loop keeps reading
  // other answers meanwhile.
  const std::string_view kind = ask_tag_text(ask);
  std::string& body_text = *text;
  std::optional<DecodedContent> content;
  std::optional<DecodedContent>* decoded = std::holds_alternative<Ask::Blob>(ask.value) ? &content : nullptr;
  const auto open = [&keys, counter, kind, &body_text, decoded, opening] {
    if (opening != nullptr) {
      if (auto reply = opening->reply(counter, kind, body_text, decoded)) return reply;
    }
    return std::optional<Result<Reply, JoinError>>(classify(keys, counter, kind, body_text, decoded));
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
  co_return CountedReply{counter, std::move(*reply), std::move(content)};
}

asio::awaitable<Result<Reply, JoinError>> send_ask(std::string base, std::string token, HostClient& client,
                                                   const SessionKeys& keys, Ask ask) {
  auto answered = co_await send_counted_ask(std::move(base), std::move(token), client, keys, std::move(ask));
  if (!answered) co_return fail(answered.error());
  co_return std::move(answered->reply);
}

namespace {

JoinError sent_another(std::string_view asked, std::string_view named) {
  return JoinError::unexpected("asked for " + std::string(asked) + " and was sent " + std::string(named));
}

JoinError not_that_content(std::string_view asked) {
  return JoinError::unexpected("the bytes sent as " + std::string(asked) + " are not that content");
}

// The bytes of a canonical base64 text and their digest, or nothing for
// any other text (decode_base64_content then describes its fault).
std::optional<DecodedContent> decode_and_hash(std::string_view text) {
  if (text.size() % 4 != 0 || text.empty()) return std::nullopt;
  ContentPieces pieces(text.size());
  for (std::size_t at = 0; at < text.size(); at += kDecodedPiece) {
    const std::string_view part = text.substr(at, kDecodedPiece);
    if (!pieces.add(part, at + part.size() == text.size())) return std::nullopt;
  }
  return pieces.finish();
}

}  // namespace

Result<std::vector<std::uint8_t>, JoinError> check_blob_content(std::string_view asked, std::string_view named,
                                                                std::string_view base64,
                                                                std::optional<DecodedContent> decoded) {
  if (asked != named) return fail(sent_another(asked, named));
  if (!decoded && base64.size() >= kHashedBehind) decoded = decode_and_hash(base64);
  if (decoded) {
    if (hex_lower(decoded->digest) != asked) return fail(not_that_content(asked));
    return std::move(decoded->bytes);
  }
  auto bytes = decode_base64_content(base64);
  if (!bytes) return fail(bytes.error());
  if (hex_lower(Sha256::of(*bytes)) != asked) return fail(not_that_content(asked));
  return std::move(*bytes);
}

Result<std::vector<std::uint8_t>, JoinError> check_blob_content(std::string_view asked, std::string_view named,
                                                                std::string_view base64) {
  return check_blob_content(asked, named, base64, std::nullopt);
}

asio::awaitable<Result<void, JoinError>> send_ask_and_map(HostClient& client, const JoinedSession& session,
                                                          std::string lease) {
  Ask give_up{Ask::GiveUp{session.decision, std::move(lease)}};
  auto reply = co_await send_ask(session.base, session.token, client, session.keys, std::move(give_up));
  if (!reply) co_return fail(reply.error());
  co_return Result<void, JoinError>{};
}

}  // namespace kestrabel::network
