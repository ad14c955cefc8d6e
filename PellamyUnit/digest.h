// Message digests from the system's cryptographic library: libcrypto on POSIX (digest_posix.cpp),
// BCrypt on Windows (digest_windows.cpp).
#pragma once

#include <cstddef>
#include <memory>

namespace pellamy {

// One digest function, set up once and then used for any number of messages, one after the
// other: the set-up (finding the algorithm, later also taking a key) is paid once, so the digest
// of a short message costs little more than its compression steps. A keyed digest is made the
// same way, from its key. Not for two threads at once; each thread makes its own.
class TDigest {
 public:
  // MD5 (RFC 1321): 16 bytes.
  static TDigest Md5();

  TDigest(TDigest&& other) noexcept;
  TDigest& operator=(TDigest&& other) noexcept;
  TDigest(const TDigest&) = delete;
  TDigest& operator=(const TDigest&) = delete;
  ~TDigest();

  // The length of a digest in bytes.
  size_t Size() const;

  // Writes the digest of size bytes at data to digest (Size() bytes). Raises Exception when the
  // system's implementation fails; it never hands out a digest it did not compute.
  void Compute(const void* data, size_t size, unsigned char* digest);

 private:
  struct State;  // of the system's library
  explicit TDigest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellamy
