// The SHA-256 of transferred files.
#include "transport/sha256.h"

#include <openssl/evp.h>

namespace transport {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
  m_ok = m_ctx && EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() { EVP_MD_CTX_free(m_ctx); }

void Sha256::Update(const void* data, std::size_t n) {
  if (m_ok && n > 0) m_ok = EVP_DigestUpdate(m_ctx, data, n) == 1;
}

std::optional<wire::Digest> Sha256::Finish() {
  wire::Digest d{};
  unsigned int size = 0;
  if (!m_ok || EVP_DigestFinal_ex(m_ctx, d.data(), &size) != 1 || size != d.size()) return std::nullopt;
  m_ok = false;  // finished: a second Finish is a fault of the caller
  return d;
}

std::string DigestHex(const wire::Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * d.size());
  for (std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace transport
