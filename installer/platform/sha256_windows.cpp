// win32.h brings windows.h, which bcrypt.h needs first.
#include "platform/win32.h"

#include <bcrypt.h>

#include <cstdio>

#include "platform/sha256.h"

namespace pw {

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, /*dwFlags=*/0);
  }
};

namespace {

// BCrypt reports NTSTATUS values, which the Win32 message table does not
// know; the code in hexadecimal is what a support request needs.
Error bcryptError(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
  return Error(std::string("sha256: ") + call + ": " + code);
}

}  // namespace

Result<Sha256> Sha256::make() {
  StatePtr state(new State);
  NTSTATUS status = BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM,
                                                /*pszImplementation=*/nullptr, /*dwFlags=*/0);
  if (!BCRYPT_SUCCESS(status)) return fail(bcryptError("BCryptOpenAlgorithmProvider", status));
  // With a null object buffer CNG allocates the hash object itself.
  status = BCryptCreateHash(state->algorithm, &state->hash, /*pbHashObject=*/nullptr,
                            /*cbHashObject=*/0, /*pbSecret=*/nullptr, /*cbSecret=*/0,
                            /*dwFlags=*/0);
  if (!BCRYPT_SUCCESS(status)) return fail(bcryptError("BCryptCreateHash", status));
  return Sha256(std::move(state));
}

void Sha256::FreeState::operator()(State* state) const { delete state; }

Status Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
  while (size > 0) {
    // BCryptHashData takes a ULONG length.
    const ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
    NTSTATUS status = BCryptHashData(state_->hash, bytes, piece, /*dwFlags=*/0);
    if (!BCRYPT_SUCCESS(status)) return fail(bcryptError("BCryptHashData", status));
    bytes += piece;
    size -= piece;
  }
  return {};
}

Result<std::string> Sha256::finishHex() {
  unsigned char digest[32];
  NTSTATUS status = BCryptFinishHash(state_->hash, digest, sizeof digest, /*dwFlags=*/0);
  if (!BCRYPT_SUCCESS(status)) return fail(bcryptError("BCryptFinishHash", status));
  return hexDigits(digest, sizeof digest);
}

}  // namespace pw
