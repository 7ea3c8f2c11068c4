// Sha256: the running digest of a file's bytes as they cross the link (OpenSSL EVP, so the CPU's
// SHA instructions are used where it has them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "transport/frame.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace transport {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* data, std::size_t n);
  // The digest of everything given; nullopt when OpenSSL failed at any point (no memory), which
  // the callers treat as a failed transfer rather than a digest that matches anything.
  std::optional<wire::Digest> Finish();

 private:
  EVP_MD_CTX* m_ctx;
  bool m_ok;
};

// Lower-case hexadecimal, 64 characters.
std::string DigestHex(const wire::Digest& d);

}  // namespace transport
