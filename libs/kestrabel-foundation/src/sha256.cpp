/*
 * Computes SHA-256 through an OpenSSL context owned by each object, and writes bytes as lowercase
 * hex. Input goes to update in pieces of any size, then finish ends the digest; the static helpers
 * do both for one buffer. A failing digest call aborts the process, while a failed context
 * allocation throws.
 */
#include "kestrabel/foundation/sha256.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

namespace kestrabel {

namespace {

// SHA-256 is part of OpenSSL's default provider; failing to set it up is a
// broken installation, not a condition any caller could handle.
[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "OpenSSL SHA-256: %s failed\n", what);
  std::abort();
}

// Fetched once: an explicit fetch spares every digest the name lookup of
// EVP_sha256().
const EVP_MD* sha256_method() {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (method == nullptr) broken("fetch");
  return method;
}

}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(context_, sha256_method(), nullptr) != 1) broken("init");
}

Sha256::~Sha256() { EVP_MD_CTX_free(context_); }

// The source keeps a null context: it may be destroyed or assigned to, but not updated or
// finished.
Sha256::Sha256(Sha256&& other) noexcept : context_(std::exchange(other.context_, nullptr)) {}

Sha256& Sha256::operator=(Sha256&& other) noexcept {
  // Swapping leaves the old context with other, whose destructor frees it, and makes
  // self-assignment harmless.
  std::swap(context_, other.context_);
  return *this;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) broken("update");
}

void Sha256::update(std::string_view bytes) {
  if (bytes.empty()) return;
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) broken("update");
}

// Finalizing ends the context's run, and nothing here starts it again, so no update or second
// finish may follow.
Sha256::Digest Sha256::finish() {
  Digest out{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != out.size()) broken("final");
  return out;
}

Sha256::Digest Sha256::of(std::span<const std::uint8_t> bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

Sha256::Digest Sha256::of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.finish();
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half goes first: 0xA5 becomes "a5".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace kestrabel
