// Digests on libcrypto's EVP interface: the algorithm is fetched once per digest object, and its
// context is reset, not rebuilt, for every message. A short MD5 message skips EVP (see
// Md5OneBlock).
#define OPENSSL_SUPPRESS_DEPRECATED  // MD5_Transform, in Md5OneBlock only

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "PellamyUnit/digest.h"
#include "PellamyUnit/errors.h"

namespace pellamy {

namespace {

// The failure of a libcrypto call, with the library's own reason where it gives one.
[[noreturn]] void Fail(const char* algorithm, const char* what) {
  std::string message = Format("The %s digest failed: %s", algorithm, what);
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

}  // namespace

struct TDigest::State {
  const char* name = nullptr;  // as libcrypto and the messages call it
  EVP_MD* algorithm = nullptr;
  EVP_MD_CTX* context = nullptr;
  size_t size = 0;
  bool md5 = false;  // short messages take Md5OneBlock

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    EVP_MD_CTX_free(context);
    EVP_MD_free(algorithm);
  }
};

TDigest::TDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
TDigest::TDigest(TDigest&& other) noexcept = default;
TDigest& TDigest::operator=(TDigest&& other) noexcept = default;
TDigest::~TDigest() = default;

TDigest TDigest::Md5() {
  auto state = std::make_unique<State>();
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

size_t TDigest::Size() const { return state_->size; }

void TDigest::Compute(const void* data, size_t size, unsigned char* digest) {
  if (state_->md5 && size <= kOneBlockMd5) {
    Md5OneBlock(data, size, digest);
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

}  // namespace pellamy
