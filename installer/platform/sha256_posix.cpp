/*
 * Computes SHA-256 through libcrypto's EVP interface: make starts a context, update feeds it, and
 * finishHex closes it and writes the digest as hexadecimal.
 */
#include <openssl/evp.h>

#include "platform/sha256.h"

namespace pw {

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // EVP_MD_CTX_free accepts null, so a State whose context was never made can be destroyed too.
  ~State() { EVP_MD_CTX_free(context); }
};

Result<Sha256> Sha256::make() {
  // Owned from the start, so the failing return below also frees the context.
  StatePtr state(new State);
  state->context = EVP_MD_CTX_new();
  if (state->context == nullptr || EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1)
    return fail("sha256: cannot start the hash");
  return Sha256(std::move(state));
}

void Sha256::FreeState::operator()(State* state) const { delete state; }

Status Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->context, data, size) != 1) return fail("sha256: hashing failed");
  return {};
}

Result<std::string> Sha256::finishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1)
    return fail("sha256: hashing failed");
  return hexDigits(digest, length);
}

}  // namespace pw
