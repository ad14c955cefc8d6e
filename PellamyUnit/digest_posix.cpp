// Digests on libcrypto's EVP interface: the algorithm is fetched once per digest object, and its
// context is reset, not rebuilt, for every message.
#include <openssl/err.h>
#include <openssl/evp.h>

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

}  // namespace

struct TDigest::State {
  const char* name = nullptr;  // as libcrypto and the messages call it
  EVP_MD* algorithm = nullptr;
  EVP_MD_CTX* context = nullptr;
  size_t size = 0;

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
  state->algorithm = EVP_MD_fetch(nullptr, state->name, nullptr);
  if (state->algorithm == nullptr) Fail(state->name, "libcrypto does not offer it");
  state->context = EVP_MD_CTX_new();
  if (state->context == nullptr) Fail(state->name, "no memory for its context");
  state->size = static_cast<size_t>(EVP_MD_get_size(state->algorithm));
  return TDigest(std::move(state));
}

size_t TDigest::Size() const { return state_->size; }

void TDigest::Compute(const void* data, size_t size, unsigned char* digest) {
  EVP_MD_CTX* const context = state_->context;
  unsigned int length = 0;
  if (EVP_DigestInit_ex2(context, state_->algorithm, nullptr) != 1 ||
      EVP_DigestUpdate(context, data, size) != 1 ||
      EVP_DigestFinal_ex(context, digest, &length) != 1 || length != state_->size) {
    Fail(state_->name, "libcrypto reported an error");
  }
}

}  // namespace pellamy
