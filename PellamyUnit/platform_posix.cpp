// POSIX implementation of the platform layer (Linux first; nothing here is Linux-only but the
// renameat2 call, which falls back to link and unlink).
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#define OPENSSL_SUPPRESS_DEPRECATED  // the one-shot MD5 call is the fastest path for short input

#include <dirent.h>
#include <fcntl.h>
#include <openssl/md5.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "PellamyUnit/file_list.h"
#include "PellamyUnit/platform.h"

namespace pellamy::platform {

namespace {

std::string g_argv0;

std::string LastComponent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void Initialize(int argc, char** argv) {
  if (argc > 0 && argv[0] != nullptr) g_argv0 = argv[0];
  // A standard stream started closed (`skeinor ... >&-`) is taken by /dev/null, so that no file
  // of the run can get its number and console text never ends up in an output file. Output goes
  // to it opened the other way round, so writing still fails as on a closed stream; input reads
  // it as it is, so a closed standard input is at its end.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      const int placeholder = open("/dev/null", O_RDONLY);
      if (placeholder >= 0 && placeholder != fd) close(placeholder);
    }
  }
  // A reader that went away (`veskel ... | head`) must not kill the run before the output file
  // has been written out: the failed write is reported like any other.
  signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::string ExecutableFileName() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return LastComponent(std::string(buffer, static_cast<size_t>(length)));
  return LastComponent(g_argv0);
}

std::string_view ConsoleLineBreak() { return "\n"; }

std::string_view DirectorySeparators() { return "/"; }

bool SlashAlwaysStartsSwitch() { return false; }

std::string ErrorText(int error) { return std::strerror(error); }

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

namespace {

// Writes every byte of the pieces, retrying partial writes: 0 or an error code.
int WriteFd(int fd, iovec* pieces, int count) {
  while (count > 0) {
    const ssize_t written = writev(fd, pieces, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Skip what went out.
    auto rest = static_cast<size_t>(written);
    while (count > 0 && rest >= pieces->iov_len) {
      rest -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + rest;
      pieces->iov_len -= rest;
    }
  }
  return 0;
}

int WriteFd(int fd, const void* data, size_t size) {
  iovec piece{const_cast<void*>(data), size};
  return WriteFd(fd, &piece, 1);
}

}  // namespace

int WriteStdout(const char* data, size_t size) { return WriteFd(STDOUT_FILENO, data, size); }

bool ReadStdinLine(std::string& line, int& error) {
  line.clear();
  error = 0;
  for (;;) {
    char c;
    const ssize_t count = read(STDIN_FILENO, &c, 1);
    if (count < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (count == 0) return false;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int File::OpenForReading(const std::string& name) {
  Close();
  const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);
    return EISDIR;
  }
  handle_ = fd;
  return 0;
}

int File::CreateExclusive(const std::string& name) {
  Close();
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  handle_ = fd;
  return 0;
}

ptrdiff_t File::Read(void* buffer, size_t size, int& error) {
  for (;;) {
    const ssize_t count = read(static_cast<int>(handle_), buffer, size);
    if (count >= 0) return count;
    if (errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

int File::WriteAll(const void* data, size_t size) {
  return WriteFd(static_cast<int>(handle_), data, size);
}

int File::WriteAll(const void* first, size_t firstSize, const void* second, size_t secondSize) {
  iovec pieces[2] = {{const_cast<void*>(first), firstSize},
                     {const_cast<void*>(second), secondSize}};
  return WriteFd(static_cast<int>(handle_), pieces, 2);
}

bool File::IsRegular() const {
  struct stat info;
  return fstat(static_cast<int>(handle_), &info) == 0 && S_ISREG(info.st_mode);
}

int File::Close() {
  if (handle_ == -1) return 0;
  const int result = close(static_cast<int>(handle_));
  handle_ = -1;
  return result == 0 ? 0 : errno;
}

bool FileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string AbsolutePath(const std::string& name) {
  std::string path;
  if (name.empty() || name[0] != '/') {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) path = buffer;
  }
  // Join lexically, dropping "." and resolving ".." as a shell user reads the path.
  std::vector<std::string> parts;
  auto add = [&parts](const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      const std::string part = text.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
  };
  add(path);
  add(name);
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

bool FindFiles(const std::string& directory, const std::string& mask,
               std::vector<DirectoryEntry>& entries) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!WildcardMatch(mask, name)) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link counts by what it leads to; one that leads nowhere is no file at all.
      struct stat info;
      if (fstatat(dirFd, entry->d_name, &info, 0) != 0) continue;
      isDirectory = S_ISDIR(info.st_mode);
    }
    entries.push_back({name, isDirectory});
  }
  closedir(dir);
  return true;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (from == to) {
    struct stat info;
    return lstat(from.c_str(), &info) == 0 ? 0 : errno;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // The file system refuses the flag: a hard link never replaces a file either.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  if (unlink(from.c_str()) != 0) {
    const int error = errno;
    unlink(to.c_str());
    return error;
  }
  return 0;
}

void Md5(const void* data, size_t size, unsigned char digest[16]) {
  // Up to 55 bytes fit one padded block: one compression step, without the context set-up,
  // finalisation and clean-up of the general call (most of the cost for short input).
  if (size > 55) {
    MD5(static_cast<const unsigned char*>(data), size, digest);
    return;
  }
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

}  // namespace pellamy::platform
