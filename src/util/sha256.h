// SHA-256 digests in lower-case hexadecimal (project keys, content hashes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace ostrel {

// Incremental hasher over any number of byte runs.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::array<uint8_t, 32> digest();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> ctx_;
};

std::string sha256_hex(std::string_view bytes);
std::string to_hex(const uint8_t* bytes, size_t n);

}  // namespace ostrel
