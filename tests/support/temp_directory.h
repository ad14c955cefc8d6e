// Directories for unit tests: a fresh one removed with everything in it at the end, and a
// change of the working directory undone at the end.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pellamy::testing {

class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix = "pellamy-test") {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    char resolved[PATH_MAX];  // messages show resolved absolute paths
    if (realpath(pattern.c_str(), resolved) == nullptr) throw std::runtime_error("realpath");
    path_ = resolved;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file of these bytes and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = *this / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
    return path;
  }
  void Directory(const std::string& name) const {
    if (mkdir((*this / name).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + name);
  }
  void Link(const std::string& target, const std::string& name) const {
    if (symlink(target.c_str(), (*this / name).c_str()) != 0) {
      throw std::runtime_error("symlink " + name);
    }
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// Runs a test inside a directory and returns to the previous one afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd");
    previous_ = buffer;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir " + path);
  }
  ~WorkingDirectory() { static_cast<void>(chdir(previous_.c_str())); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

}  // namespace pellamy::testing
