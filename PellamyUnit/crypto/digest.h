// Message digests and the AES block cipher from the system's cryptographic library: libcrypto on
// POSIX (digest_posix.cpp), BCrypt on Windows (digest_windows.cpp), and the keeping of the secrets
// that keyed ones take.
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
  // The longest digest of those below, in bytes.
  static constexpr size_t kLongestSize = 32;

  // MD5 (RFC 1321): 16 bytes.
  static TDigest Md5();
  // HMAC (RFC 2104) on SHA-256 with the keySize bytes at key, any number of them: 32 bytes. The
  // object keeps what it derives from the key, and wipes that when it goes; the key itself may
  // be wiped as soon as this returns. No message names the key.
  static TDigest HmacSha256(const void* key, size_t keySize);

  TDigest(TDigest&& other) noexcept;
  TDigest& operator=(TDigest&& other) noexcept;
  TDigest(const TDigest&) = delete;
  TDigest& operator=(const TDigest&) = delete;
  ~TDigest();

  // An independent digest of the same function and key, for another thread: the same messages
  // give the same digests.
  TDigest Copy() const;

  // The length of a digest in bytes.
  size_t Size() const;

  // Writes the digest of size bytes at data to digest (Size() bytes). Raises Exception when the
  // system's implementation fails; it never hands out a digest it did not compute.
  void Compute(const void* data, size_t size, unsigned char* digest);

  // The same for a message given in pieces, for one too long to be held whole: Start, then Add
  // for each piece in order, then Finish writes the digest of them all, as Compute would of their
  // concatenation. A Start begins a new message, also after a failure.
  void Start();
  void Add(const void* data, size_t size);
  void Finish(unsigned char* digest);

 private:
  struct TState;  // of the system's library
  explicit TDigest(std::unique_ptr<TState> state);
  std::unique_ptr<TState> state_;
};

// AES-128 (FIPS 197) on single 16-byte blocks, with one key: the key schedule is computed once,
// so a block costs little more than its rounds (AES-NI where the processor has it). The object
// keeps the schedule and wipes it when it goes; the key may be wiped as soon as this returns. Not
// for two threads at once; each thread makes its own.
class TAes128 {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kBlockSize = 16;

  explicit TAes128(const unsigned char key[kKeySize]);
  TAes128(TAes128&& other) noexcept;
  TAes128& operator=(TAes128&& other) noexcept;
  TAes128(const TAes128&) = delete;
  TAes128& operator=(const TAes128&) = delete;
  ~TAes128();

  // Writes the encryption (decryption) of the block at in to out; in and out may be the same.
  // Raises Exception when the system's implementation fails.
  void Encrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]);
  void Decrypt(const unsigned char in[kBlockSize], unsigned char out[kBlockSize]);
  // Writes the encryption of each of the count blocks at in to out (count * kBlockSize bytes
  // each; ECB, the blocks independent): one library call for all of them, whose rounds overlap.
  // in and out may be the same.
  void EncryptBlocks(const unsigned char* in, unsigned char* out, size_t count);

 private:
  struct TState;  // of the system's library
  std::unique_ptr<TState> state_;
};

// Overwrites size bytes at data with zeros in a way the compiler does not drop as a dead store.
void WipeSecret(void* data, size_t size);

// Bytes to keep secret, a key: they are wiped before their memory is released, also when they
// move on (the source is left empty). Never copied.
class TSecretBytes {
 public:
  TSecretBytes() = default;
  explicit TSecretBytes(size_t size);  // size zero bytes
  TSecretBytes(TSecretBytes&& other) noexcept;
  TSecretBytes& operator=(TSecretBytes&& other) noexcept;
  TSecretBytes(const TSecretBytes&) = delete;
  TSecretBytes& operator=(const TSecretBytes&) = delete;
  ~TSecretBytes();

  unsigned char* Data() { return bytes_.get(); }
  const unsigned char* Data() const { return bytes_.get(); }
  size_t Size() const { return size_; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
  size_t size_ = 0;
};

}  // namespace pellamy
