/*
 * Checks MD5 digests around the padding limit, lexical cleaning of absolute paths, and start-up
 * with the standard streams closed. The path and stream tests are built only outside Windows. The
 * stream test works in a forked child, so the test runner keeps its own descriptors 0 to 2; the
 * parent judges the child by its exit status and by the files it leaves.
 */
#include "PellamyUnit/platform.h"

#include <gtest/gtest.h>

#include <string>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#endif

namespace pellamy::platform {
namespace {

std::string HexMd5(const std::string& data) {
  unsigned char digest[16];
  Md5(data.data(), data.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    // High nibble first: 0xd4 gives 13 and 4, hence "d4".
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  return hex;
}

TEST(Platform, Md5AroundTheOneBlockLimit) {
  // Up to 55 bytes take the single-block path, longer input the general one.
  EXPECT_EQ(HexMd5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexMd5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(HexMd5(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
  // Padding needs one marker byte and an 8-byte length: 55 + 9 fills 64 exactly, 56 + 9 = 65
  // spills into a second block.
  EXPECT_EQ(HexMd5(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
  EXPECT_EQ(HexMd5(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
}

#ifndef _WIN32
TEST(Platform, AbsolutePathIsLexicallyClean) {
  EXPECT_EQ(AbsolutePath("/var/log/../tmp/./x.log"), "/var/tmp/x.log");
  EXPECT_EQ(AbsolutePath("/"), "/");
  const std::string relative = AbsolutePath("x.log");
  EXPECT_EQ(relative.front(), '/');
  EXPECT_EQ(relative.substr(relative.size() - 6), "/x.log");
}

TEST(Platform, ClosedStandardStreamsNeverPassToTheRunsFiles) {
  // As `skeinor ... <&- >&- 2>&-`: three files created after start-up would otherwise get the
  // standard numbers, and console text would go into the second one.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/platform.XXXXXX";
  // The X's are replaced in place, so the names below can only be built afterwards.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string names[] = {dir + "/0", dir + "/1", dir + "/2"};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Closed before Initialize, which has to find the three numbers free as at a real start.
    for (int fd = 0; fd <= 2; ++fd) close(fd);
    Initialize(0, nullptr);
    File files[3];
    for (int i = 0; i < 3; ++i) {
      const char digit = static_cast<char>('0' + i);
      if (files[i].CreateExclusive(names[i]) != 0 || files[i].WriteAll(&digit, 1) != 0) {
        // Statuses 10 to 12 tell which file failed and stay clear of the 0 to 3 that the last
        // check combines.
        _exit(10 + i);
      }
    }
    std::string line;
    int error = 0;
    const bool read = ReadStdinLine(line, error);
    // Output still fails as on a closed stream; a closed input is at its end.
    _exit((WriteStdout("console", 7) == EBADF ? 0 : 1) |
          (!read && error == 0 && line.empty() ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: console text was written, 2: standard input was not at its end";
  for (int i = 0; i < 3; ++i) {
    std::ostringstream bytes;
    bytes << std::ifstream(names[i], std::ios::binary).rdbuf();
    EXPECT_EQ(bytes.str(), std::to_string(i))
        << "file " << i << " holds only what was written to it";
  }
  std::filesystem::remove_all(dir);
}
#endif

}  // namespace
}  // namespace pellamy::platform
