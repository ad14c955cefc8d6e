// File-mask expansion: the sorted list of the plain files that match a mask.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellamy {

using TFileList = std::vector<std::string>;

// POSIX wildcard match of a bare file name: '*' matches any run of characters (a leading '.'
// included), '?' any one character (a whole UTF-8 sequence; an undecodable byte counts as one
// character); every other character, '[' included, stands for itself, case-sensitive.
bool WildcardMatch(std::string_view mask, std::string_view name);

// Appends to list the plain files (no directories, no "." or "..") of directory that match mask.
// Names keep the directory part unless directory is ".". A search that cannot run adds nothing.
void AddMatchingFiles(const std::string& directory, const std::string& mask, TFileList& list);

// The files matching mask (which may carry a directory part: "logs/*.log", on Windows also
// "logs\\*.log"), ordered by their UTF-16 code units. Raises Exception "No files found matching
// %s" when nothing matches.
TFileList GetFileList(const std::string& mask);

}  // namespace pellamy
