#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace kestrabel {

// SHA-256, the one digest of the system (block ids, file hashes, key
// schedules). Incremental use: update() any number of times, then finish(),
// once. Movable, not copyable.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  Digest finish();

  static Digest of(std::span<const std::uint8_t> bytes);
  static Digest of(std::string_view bytes);

 private:
  evp_md_ctx_st* context_ = nullptr;  // OpenSSL's EVP_MD_CTX
};

// Lower-case hexadecimal text of any byte string.
std::string hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace kestrabel
