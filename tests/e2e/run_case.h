// A run of a program as one row of a table: the files it starts from, its command line and
// standard input, and what it must show, return and leave behind. A case of this shape is added
// as one row to the table of its program:
//
//   INSTANTIATE_TEST_SUITE_P(Skeinor, Runs, ::testing::Values(RunCase{...}, ...), RunCaseName);
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// Names and contents of files; a name ending in "/" is a directory (its content "").
using Files = std::map<std::string, std::string>;

// Every file and directory below dir (links and other kinds by their kind).
Files FilesIn(const TempDir& dir);

struct RunCase {
  const char* name;
  Program program;
  Files before;
  std::vector<std::string> arguments;
  // The console text after Opening(program); "{dir}" stands for the folder's absolute path.
  std::string console;
  int status;
  Files after;  // every file afterwards
  std::string input = "";
};

void PrintTo(const RunCase& c, std::ostream* os);
std::string RunCaseName(const ::testing::TestParamInfo<RunCase>& info);

class Runs : public ::testing::TestWithParam<RunCase> {};

}  // namespace e2e
