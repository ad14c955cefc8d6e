#include "e2e/run_case.h"

#include <filesystem>

#include "e2e/expectations.h"

namespace e2e {

namespace {

void AddFiles(const TempDir& dir, const std::string& name, Files& files) {
  namespace fs = std::filesystem;
  for (const std::string& entry : dir.List(name)) {
    const std::string path = name == "." ? entry : name + "/" + entry;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(dir / path, error);
    if (fs::is_directory(status)) {
      files[path + "/"] = "";
      AddFiles(dir, path, files);
    } else if (fs::is_regular_file(status)) {
      files[path] = dir.Read(path);
    } else {
      files[path] = fs::is_symlink(status) ? "<link>" : "<other>";
    }
  }
}

std::string WithFolder(const std::string& text, const TempDir& dir) {
  std::string result = text;
  for (size_t at = result.find("{dir}"); at != std::string::npos;
       at = result.find("{dir}", at + dir.Path().size())) {
    result.replace(at, 5, dir.Path());
  }
  return result;
}

}  // namespace

Files FilesIn(const TempDir& dir) {
  Files files;
  AddFiles(dir, ".", files);
  return files;
}

void PrintTo(const RunCase& c, std::ostream* os) {
  *os << c.name << ": " << ExecutableName(c.program);
  for (const std::string& argument : c.arguments) *os << " '" << argument << "'";
}

std::string RunCaseName(const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; }

TEST_P(Runs, ShowReturnAndLeaveWhatTheyMust) {
  const RunCase& c = GetParam();
  TempDir dir;
  for (const auto& [name, bytes] : c.before) {
    if (name.ends_with("/")) {
      dir.MakeDirectory(name.substr(0, name.size() - 1));
    } else {
      dir.Write(name, bytes);
    }
  }
  const RunResult result = RunTool(c.program, c.arguments, dir, {.input = c.input});
  EXPECT_EQ(result.out, Opening(c.program) + WithFolder(c.console, dir));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(FilesIn(dir), c.after);
}

}  // namespace e2e
