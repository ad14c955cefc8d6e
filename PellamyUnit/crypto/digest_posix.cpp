// Digests on libcrypto's EVP interface: the algorithm is fetched once per digest object, and its
// context is reset, not rebuilt, for every message. A short message skips EVP (see Md5OneBlock
// and HmacSha256Short).
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_Transform and the SHA256_* calls, on the short paths

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/params.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "PellamyUnit/crypto/digest.h"
#include "PellamyUnit/frame/errors.h"

namespace pellamy {

namespace {

// The failure of a libcrypto call, with the library's own reason where it gives one.
[[noreturn]] void Fail(const char* algorithm, const char* what, const char* kind = "digest") {
  std::string message = Format("The %s %s failed: %s", algorithm, kind, what);
  if (const unsigned long error = ERR_get_error(); error != 0) {
    char reason[256];
    ERR_error_string_n(error, reason, sizeof reason);
    message += Format(" (%s)", reason);
  }
  ERR_clear_error();
  throw Exception(message);
}

// The longest message whose padding and bit count still fit its one 64-byte block.
constexpr size_t kOneBlockMd5 = 55;

// MD5 of a message of up to kOneBlockMd5 bytes: the padded block and one compression step. Client
// addresses, what veskel digests, are that short, and EVP's set-up, dispatch and finalisation
// would cost more than the compression itself (measured: about 1.6 times the time of a digest,
// a tenth more for a whole veskel run). libcrypto keeps MD5_Transform, deprecated, for exactly
// this use; it runs the same assembly code as EVP's MD5.
void Md5OneBlock(const void* data, size_t size, unsigned char digest[16]) {
  unsigned char block[64] = {};
  if (size != 0) std::memcpy(block, data, size);
  block[size] = 0x80;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
  MD5_CTX context;
  context.A = 0x67452301;
  context.B = 0xefcdab89;
  context.C = 0x98badcfe;
  context.D = 0x10325476;
  MD5_Transform(&context, block);
  const MD5_LONG words[4] = {context.A, context.B, context.C, context.D};
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<unsigned char>(words[w] >> (8 * i));
  }
}

// The longest message that HmacSha256Short takes: its inner hash, after the key's block, needs
// at most two blocks with the padding. Every client address is shorter, IPv6 ones included.
constexpr size_t kShortHmacSha256 = 2 * 64 - 9;

// SHA-256 state after the one block of the key XOR pad (RFC 2104: K' is the key itself, or its
// SHA-256 digest when it is longer than the block, padded with zeros to the block).
void AfterKeyBlock(const unsigned char keyBlock[64], unsigned char pad, SHA256_CTX& context) {
  unsigned char block[64];
  for (int i = 0; i < 64; ++i) block[i] = keyBlock[i] ^ pad;
  SHA256_Init(&context);
  SHA256_Update(&context, block, sizeof block);
  OPENSSL_cleanse(block, sizeof block);
}

}  // namespace

struct TDigest::TState {
  const char* name = nullptr;  // as libcrypto and the messages call it
  EVP_MD* algorithm = nullptr;
  EVP_MD_CTX* context = nullptr;
  size_t size = 0;
  bool md5 = false;  // short messages take Md5OneBlock
  // HMAC-SHA256: EVP's MAC holds the key, for long messages. Short ones start from the states
  // after the key's inner and outer block, computed once; the key blocks themselves are worked
  // in by then, which is what makes a short message cost no more than its own blocks and the
  // outer one (measured: EVP_MAC_init, update and final on the same messages cost 2.4 times as
  // much for an IPv4 address, 1.8 times for an IPv6 one).
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* macContext = nullptr;
  bool hmacSha256 = false;
  SHA256_CTX inner{};
  SHA256_CTX outer{};

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
    EVP_MAC_CTX_free(macContext);  // wipes its key
    EVP_MAC_free(mac);
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
  }
};

namespace {

// HMAC-SHA256 of a message of up to kShortHmacSha256 bytes, from the states after the key.
void HmacSha256Short(const SHA256_CTX& inner, const SHA256_CTX& outer, const void* data,
                     size_t size, unsigned char digest[32]) {
  SHA256_CTX context = inner;
  SHA256_Update(&context, data, size);
  unsigned char innerDigest[SHA256_DIGEST_LENGTH];
  SHA256_Final(innerDigest, &context);
  context = outer;
  SHA256_Update(&context, innerDigest, sizeof innerDigest);
  SHA256_Final(digest, &context);
}

}  // namespace

TDigest::TDigest(std::unique_ptr<TState> state) : state_(std::move(state)) {}
TDigest::TDigest(TDigest&& other) noexcept = default;
TDigest& TDigest::operator=(TDigest&& other) noexcept = default;
TDigest::~TDigest() = default;

TDigest TDigest::Md5() {
  auto state = std::make_unique<TState>();
  state->name = "MD5";
  state->md5 = true;
  // MD5 here makes pseudonyms, it protects nothing: a system whose libcrypto offers only
  // FIPS-approved algorithms by default still lends it from the default provider.
  state->algorithm = EVP_MD_fetch(nullptr, state->name, "-fips");
  if (state->algorithm == nullptr) Fail(state->name, "libcrypto does not offer it");
  state->context = EVP_MD_CTX_new();
  if (state->context == nullptr) Fail(state->name, "no memory for its context");
  state->size = static_cast<size_t>(EVP_MD_get_size(state->algorithm));
  return TDigest(std::move(state));
}

TDigest TDigest::HmacSha256(const void* key, size_t keySize) {
  auto state = std::make_unique<TState>();
  state->name = "HMAC-SHA256";
  state->hmacSha256 = true;
  state->size = SHA256_DIGEST_LENGTH;
  state->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (state->mac == nullptr) Fail(state->name, "libcrypto does not offer it");
  state->macContext = EVP_MAC_CTX_new(state->mac);
  if (state->macContext == nullptr) Fail(state->name, "no memory for its context");
  char sha256[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha256, 0), OSSL_PARAM_END};
  // A key of no bytes still needs an address: libcrypto takes a null one for "keep the key".
  const unsigned char none = 0;
  const auto* keyBytes = keySize != 0 ? static_cast<const unsigned char*>(key) : &none;
  if (EVP_MAC_init(state->macContext, keyBytes, keySize, parameters) != 1) {
    Fail(state->name, "libcrypto did not take the key");
  }
  unsigned char keyBlock[64] = {};
  if (keySize > sizeof keyBlock) {
    SHA256(keyBytes, keySize, keyBlock);
  } else if (keySize != 0) {
    std::memcpy(keyBlock, keyBytes, keySize);
  }
  AfterKeyBlock(keyBlock, 0x36, state->inner);
  AfterKeyBlock(keyBlock, 0x5c, state->outer);
  OPENSSL_cleanse(keyBlock, sizeof keyBlock);
  return TDigest(std::move(state));
}

TDigest TDigest::Copy() const {
  if (!state_->hmacSha256) return Md5();
  auto state = std::make_unique<TState>();
  state->name = state_->name;
  state->hmacSha256 = true;
  state->size = state_->size;
  // The MAC's context holds the key: its duplicate holds it as well.
  if (EVP_MAC_up_ref(state_->mac) != 1) Fail(state->name, "libcrypto did not share the MAC");
  state->mac = state_->mac;
  state->macContext = EVP_MAC_CTX_dup(state_->macContext);
  if (state->macContext == nullptr) Fail(state->name, "no memory for its context");
  state->inner = state_->inner;
  state->outer = state_->outer;
  return TDigest(std::move(state));
}

size_t TDigest::Size() const { return state_->size; }

void TDigest::Compute(const void* data, size_t size, unsigned char* digest) {
  if (state_->md5 && size <= kOneBlockMd5) {
    Md5OneBlock(data, size, digest);
    return;
  }
  if (state_->hmacSha256) {
    if (size <= kShortHmacSha256) {
      HmacSha256Short(state_->inner, state_->outer, data, size, digest);
      return;
    }
    // Initialising without a key starts the next message with the key already set.
    EVP_MAC_CTX* const context = state_->macContext;
    size_t length = 0;
    if (EVP_MAC_init(context, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(context, static_cast<const unsigned char*>(data), size) != 1 ||
        EVP_MAC_final(context, digest, &length, state_->size) != 1 || length != state_->size) {
      Fail(state_->name, "libcrypto reported an error");
    }
    return;
  }
  EVP_MD_CTX* const context = state_->context;
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context, state_->algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context, data, size) != 1 ||
      EVP_DigestFinal_ex(context, digest, &length) != 1 || length != state_->size) {
    Fail(state_->name, "libcrypto reported an error");
  }
}

void TDigest::Start() {
  const bool started = state_->hmacSha256
                           ? EVP_MAC_init(state_->macContext, nullptr, 0, nullptr) == 1
                           : EVP_DigestInit_ex2(state_->context, state_->algorithm, nullptr) == 1;
  if (!started) Fail(state_->name, "libcrypto reported an error");
}

void TDigest::Add(const void* data, size_t size) {
  const bool added =
      state_->hmacSha256
          ? EVP_MAC_update(state_->macContext, static_cast<const unsigned char*>(data), size) == 1
          : EVP_DigestUpdate(state_->context, data, size) == 1;
  if (!added) Fail(state_->name, "libcrypto reported an error");
}

void TDigest::Finish(unsigned char* digest) {
  bool finished = false;
  if (state_->hmacSha256) {
    size_t length = 0;
    finished = EVP_MAC_final(state_->macContext, digest, &length, state_->size) == 1 &&
               length == state_->size;
  } else {
    unsigned int length = 0;
    finished = EVP_DigestFinal_ex(state_->context, digest, &length) == 1 && length == state_->size;
  }
  if (!finished) Fail(state_->name, "libcrypto reported an error");
}

// AES-128 through EVP in ECB mode without padding, which is one block cipher call a block: a
// context for each direction, keyed once and kept for every block.
struct TAes128::TState {
  EVP_CIPHER* cipher = nullptr;
  EVP_CIPHER_CTX* encryption = nullptr;
  EVP_CIPHER_CTX* decryption = nullptr;

  TState() = default;
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
  ~TState() {
    EVP_CIPHER_CTX_free(encryption);  // wipes its key schedule
    EVP_CIPHER_CTX_free(decryption);
    EVP_CIPHER_free(cipher);
  }
};

namespace {

EVP_CIPHER_CTX* KeyedContext(const EVP_CIPHER* cipher, const unsigned char* key, int encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) Fail("AES-128", "no memory for its context", "cipher");
  if (EVP_CipherInit_ex2(context, cipher, key, nullptr, encrypt, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
    EVP_CIPHER_CTX_free(context);
    Fail("AES-128", "libcrypto did not take the key", "cipher");
  }
  return context;
}

void CipherBlocks(EVP_CIPHER_CTX* context, const unsigned char* in, unsigned char* out,
                  size_t count) {
  const int size = static_cast<int>(count * TAes128::kBlockSize);
  int length = 0;
  if (EVP_CipherUpdate(context, out, &length, in, size) != 1 || length != size) {
    Fail("AES-128", "libcrypto reported an error", "cipher");
  }
}

}  // namespace

TAes128::TAes128(const unsigned char key[kKeySize]) : state_(std::make_unique<TState>()) {
  state_->cipher = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  if (state_->cipher == nullptr) Fail("AES-128", "libcrypto does not offer it", "cipher");
  state_->encryption = KeyedContext(state_->cipher, key, 1);
  state_->decryption = KeyedContext(state_->cipher, key, 0);
}

TAes128::TAes128(TAes128&& other) noexcept = default;
TAes128& TAes128::operator=(TAes128&& other) noexcept = default;
TAes128::~TAes128() = default;

void TAes128::Encrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]) {
  CipherBlocks(state_->encryption, in, out, 1);
}

void TAes128::Decrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]) {
  CipherBlocks(state_->decryption, in, out, 1);
}

void TAes128::EncryptBlocks(const unsigned char* in, unsigned char* out, size_t count) {
  // A call takes at most INT_MAX bytes: the blocks go in parts of a bounded size.
  constexpr size_t kMostBlocks = 1 << 20;
  while (count != 0) {
    const size_t blocks = std::min(count, kMostBlocks);
    CipherBlocks(state_->encryption, in, out, blocks);
    in += blocks * kBlockSize;
    out += blocks * kBlockSize;
    count -= blocks;
  }
}

void WipeSecret(void* data, size_t size) { OPENSSL_cleanse(data, size); }

}  // namespace pellamy
