// Scratch folders for every test: a fresh folder removed with everything in it at the end, and a
// change of the working directory undone at the end.
//
// Built on std::filesystem alone, so that the unit tests of the Windows build, the unit tests
// here and the end-to-end harness share one. Names are UTF-8 on every platform.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace pellamy::testing {

// A UTF-8 name as a path, and back (Windows' narrow strings would be the ANSI code page).
inline std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The bytes of a file; "" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class TempDirectory {
 public:
  explicit TempDirectory(const std::string& prefix = "pellamy-test") {
    namespace fs = std::filesystem;
    const fs::path base = fs::temp_directory_path();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0;; ++attempt) {
      const fs::path path = base / (prefix + "-" + std::to_string(random() % 1000000000));
      std::error_code error;
      if (fs::create_directory(path, error)) {
        // Like mkdtemp: for this user alone. Messages show resolved absolute paths.
        fs::permissions(path, fs::perms::owner_all, error);
        path_ = Utf8(fs::canonical(path));
        return;
      }
      if (attempt == 100) throw std::runtime_error("cannot create a folder in " + Utf8(base));
    }
  }
  ~TempDirectory() {
    std::error_code ignored;
    MakeRemovable(PathOf(path_));
    std::filesystem::remove_all(PathOf(path_), ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes a file of these bytes and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = *this / name;
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
    return path;
  }
  std::string Read(const std::string& name) const { return ReadFile(*this / name); }
  // Whether the name exists, also as a dangling symbolic link.
  bool Exists(const std::string& name) const {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(PathOf(*this / name), error));
  }
  void MakeDirectory(const std::string& name) const {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::create_directory(PathOf(*this / name), error)) {
      throw std::runtime_error("cannot make the directory " + name);
    }
    // The mode mkdir(name, 0755) gives, whatever the umask.
    fs::permissions(PathOf(*this / name),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    error);
  }
  // A symbolic link `name` to `target` (as given: relative to the link's folder, or absolute).
  void Link(const std::string& target, const std::string& name) const {
    std::error_code error;
    std::filesystem::create_symlink(PathOf(target), PathOf(*this / name), error);
    if (error) throw std::runtime_error("cannot link " + name + ": " + error.message());
  }
  // The names in the directory (sorted), without "." and "..".
  std::vector<std::string> List(const std::string& name = ".") const {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(PathOf(*this / name), error), end; !error && it != end;
         it.increment(error)) {
      names.push_back(Utf8(it->path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Gives the owner every right on each directory below, so that folders a test made read-only
  // or unreadable can be emptied.
  static void MakeRemovable(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, error);
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      std::error_code ignored;
      if (fs::is_directory(it->symlink_status(ignored))) MakeRemovable(it->path());
    }
  }

  std::string path_;
};

// Runs a test inside a directory and returns to the previous one afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(PathOf(path));
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace pellamy::testing
