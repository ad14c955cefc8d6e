// Digests on the system's BCrypt provider: the algorithm is opened once per digest object, and
// every message gets a hash object of its own (a keyed one takes the key as its secret).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/frame/errors.h"

namespace pellamy {

namespace {

// A BCrypt call that failed: an error, never a digest of zeros.
[[noreturn]] void Fail(const char* algorithm, const char* call, NTSTATUS status,
                       const char* kind = "digest") {
  throw Exception(Format("The %s %s failed: %s returned the status 0x%08lX", algorithm, kind, call,
                         static_cast<unsigned long>(status)));
}

void Check(const char* algorithm, const char* call, NTSTATUS status, const char* kind = "digest") {
  if (!BCRYPT_SUCCESS(status)) Fail(algorithm, call, status, kind);
}

}  // namespace

struct TDigest::TState {
  const char* name = nullptr;  // for the messages
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  size_t size = 0;
  TSecretBytes key;                     // of a keyed digest: the secret of every hash object
  BCRYPT_HASH_HANDLE pieces = nullptr;  // the hash object of a message given in pieces

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    if (pieces != nullptr) BCryptDestroyHash(pieces);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {

// Opens the algorithm (flags: BCRYPT_ALG_HANDLE_HMAC_FLAG for a keyed one) into handle and
// returns the length of its digests.
size_t Open(const char* name, LPCWSTR algorithm, ULONG flags, BCRYPT_ALG_HANDLE& handle) {
  Check(name, "BCryptOpenAlgorithmProvider",
        BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags));
  DWORD length = 0;
  ULONG written = 0;
  Check(name, "BCryptGetProperty",
        BCryptGetProperty(handle, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                          sizeof length, &written, 0));
  return length;
}

}  // namespace

TDigest::TDigest(std::unique_ptr<TState> state) : state_(std::move(state)) {}
TDigest::TDigest(TDigest&& other) noexcept = default;
TDigest& TDigest::operator=(TDigest&& other) noexcept = default;
TDigest::~TDigest() = default;

TDigest TDigest::Md5() {
  auto state = std::make_unique<TState>();
  state->name = "MD5";
  state->size = Open(state->name, BCRYPT_MD5_ALGORITHM, 0, state->algorithm);
  return TDigest(std::move(state));
}

TDigest TDigest::HmacSha256(const void* key, size_t keySize) {
  auto state = std::make_unique<TState>();
  state->name = "HMAC-SHA256";
  if (keySize > ULONG_MAX) {
    throw Exception(Format("The %s digest failed: BCrypt takes no key of more than %lu bytes",
                           state->name, static_cast<unsigned long>(ULONG_MAX)));
  }
  state->size =
      Open(state->name, BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, state->algorithm);
  state->key = TSecretBytes(keySize);
  if (keySize != 0) std::memcpy(state->key.Data(), key, keySize);
  return TDigest(std::move(state));
}

TDigest TDigest::Copy() const {
  if (std::strcmp(state_->name, "MD5") == 0) return Md5();
  return HmacSha256(state_->key.Data(), state_->key.Size());
}

size_t TDigest::Size() const { return state_->size; }

void TDigest::Compute(const void* data, size_t size, unsigned char* digest) {
  const char* const name = state_->name;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Check(name, "BCryptCreateHash",
        BCryptCreateHash(state_->algorithm, &hash, nullptr, 0, state_->key.Data(),
                         static_cast<ULONG>(state_->key.Size()), 0));
  // The hash object goes whatever happens; the first failure is the one reported.
  const char* failedCall = nullptr;
  NTSTATUS status = 0;
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (failedCall == nullptr && size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    status = BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0);
    if (!BCRYPT_SUCCESS(status)) failedCall = "BCryptHashData";
    bytes += piece;
    size -= piece;
  }
  if (failedCall == nullptr) {
    status = BCryptFinishHash(hash, digest, static_cast<ULONG>(state_->size), 0);
    if (!BCRYPT_SUCCESS(status)) failedCall = "BCryptFinishHash";
  }
  BCryptDestroyHash(hash);
  if (failedCall != nullptr) Fail(name, failedCall, status);
}

void TDigest::Start() {
  if (state_->pieces != nullptr) {
    BCryptDestroyHash(state_->pieces);
    state_->pieces = nullptr;
  }
  Check(state_->name, "BCryptCreateHash",
        BCryptCreateHash(state_->algorithm, &state_->pieces, nullptr, 0, state_->key.Data(),
                         static_cast<ULONG>(state_->key.Size()), 0));
}

void TDigest::Add(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    Check(state_->name, "BCryptHashData",
          BCryptHashData(state_->pieces, const_cast<PUCHAR>(bytes), piece, 0));
    bytes += piece;
    size -= piece;
  }
}

void TDigest::Finish(unsigned char* digest) {
  const NTSTATUS status =
      BCryptFinishHash(state_->pieces, digest, static_cast<ULONG>(state_->size), 0);
  BCryptDestroyHash(state_->pieces);
  state_->pieces = nullptr;
  Check(state_->name, "BCryptFinishHash", status);
}

// AES-128 in ECB mode without padding, which is one block cipher call a block, with a key
// object made once.
struct TAes128::TState {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    if (key != nullptr) BCryptDestroyKey(key);  // wipes its key schedule
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

TAes128::TAes128(const unsigned char key[kKeySize]) : state_(std::make_unique<TState>()) {
  Check("AES-128", "BCryptOpenAlgorithmProvider",
        BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0),
        "cipher");
  wchar_t ecb[] = BCRYPT_CHAIN_MODE_ECB;
  Check("AES-128", "BCryptSetProperty",
        BCryptSetProperty(state_->algorithm, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(ecb),
                          sizeof ecb, 0),
        "cipher");
  Check("AES-128", "BCryptGenerateSymmetricKey",
        BCryptGenerateSymmetricKey(state_->algorithm, &state_->key, nullptr, 0,
                                   const_cast<PUCHAR>(key), static_cast<ULONG>(kKeySize), 0),
        "cipher");
}

TAes128::TAes128(TAes128&& other) noexcept = default;
TAes128& TAes128::operator=(TAes128&& other) noexcept = default;
TAes128::~TAes128() = default;

namespace {

// One block through BCryptEncrypt or BCryptDecrypt, which take the same arguments. The input is
// copied first: BCrypt takes it as a writable buffer.
using TBlockCall = NTSTATUS(WINAPI*)(BCRYPT_KEY_HANDLE, PUCHAR, ULONG, VOID*, PUCHAR, ULONG, PUCHAR,
                                     ULONG, ULONG*, ULONG);

void CipherBlock(TBlockCall call, const char* name, BCRYPT_KEY_HANDLE key, const unsigned char* in,
                 unsigned char* out, size_t size) {
  unsigned char block[16];
  std::memcpy(block, in, size);
  ULONG written = 0;
  Check("AES-128", name,
        call(key, block, static_cast<ULONG>(size), nullptr, nullptr, 0, out,
             static_cast<ULONG>(size), &written, 0),
        "cipher");
}

}  // namespace

void TAes128::Encrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]) {
  CipherBlock(BCryptEncrypt, "BCryptEncrypt", state_->key, in, out, kBlockSize);
}

void TAes128::Decrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]) {
  CipherBlock(BCryptDecrypt, "BCryptDecrypt", state_->key, in, out, kBlockSize);
}

void TAes128::EncryptBlocks(const unsigned char* in, unsigned char* out, size_t count) {
  // BCrypt takes its input as a writable buffer: the blocks go through a copy, a part at a time.
  constexpr size_t kPartBlocks = 32;
  unsigned char part[kPartBlocks * kBlockSize];
  while (count != 0) {
    const size_t blocks = std::min(count, kPartBlocks);
    const ULONG size = static_cast<ULONG>(blocks * kBlockSize);
    std::memcpy(part, in, size);
    ULONG written = 0;
    Check("AES-128", "BCryptEncrypt",
          BCryptEncrypt(state_->key, part, size, nullptr, nullptr, 0, out, size, &written, 0),
          "cipher");
    in += size;
    out += size;
    count -= blocks;
  }
}

void WipeSecret(void* data, size_t size) { SecureZeroMemory(data, size); }

}  // namespace pellamy
