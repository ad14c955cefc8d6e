// Every entry below a folder, links not followed: regular files with their bytes, folders, links
// and anything else by their kind and mode. Two snapshots show whether a run changed what it must
// not. Built on std::filesystem alone, for the unit tests and the end-to-end harness alike.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "tests/support/temp_directory.h"

namespace pellamy::testing {

// Relative path ("/"-separated) -> the bytes of a regular file, or the entry's kind and mode.
using DirSnapshot = std::map<std::string, std::string>;

// Folders that cannot be read count with their mode alone.
inline DirSnapshot TakeSnapshot(const std::string& folder) {
  namespace fs = std::filesystem;
  DirSnapshot snapshot;
  const fs::path root = PathOf(folder);
  std::error_code error;
  for (fs::recursive_directory_iterator
           it(root, fs::directory_options::skip_permission_denied, error),
       end;
       !error && it != end; it.increment(error)) {
    const std::u8string relative = it->path().lexically_relative(root).generic_u8string();
    const std::string name(relative.begin(), relative.end());
    const fs::file_status status = it->symlink_status(error);
    const std::string mode =
        " mode " + std::to_string(static_cast<unsigned>(status.permissions() & fs::perms::mask));
    if (fs::is_symlink(status)) {
      snapshot[name] = "<link> " + Utf8(fs::read_symlink(it->path()));
    } else if (fs::is_directory(status)) {
      snapshot[name] = "<directory>" + mode;
    } else if (fs::is_regular_file(status)) {
      snapshot[name] = ReadFile(Utf8(it->path()));
    } else {
      snapshot[name] = (fs::is_fifo(status) ? "<fifo>" : "<other>") + mode;
    }
  }
  return snapshot;
}

}  // namespace pellamy::testing
