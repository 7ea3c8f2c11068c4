// Secrets (the administrator's password, the texts that carry it) are overwritten before their
// memory is let go, so that no later dump or reuse of the heap shows them.
#pragma once

#include <openssl/crypto.h>

#include <string>

namespace agent {

inline void WipeText(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace agent
