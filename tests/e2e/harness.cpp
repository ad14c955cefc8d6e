#include "e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

const char* ProgramPath(Program program) {
  switch (program) {
    case Program::Skeinor:
      return PELLAMY_SKEINOR;
    case Program::Tolvane:
      return PELLAMY_TOLVANE;
    case Program::Veskel:
      return PELLAMY_VESKEL;
  }
  return "";
}

bool IsWindowsBuild() {
  const std::string path = ProgramPath(Program::Skeinor);
  return path.size() > 4 && path.substr(path.size() - 4) == ".exe";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    chmod(path.c_str(), 0700);
    if (DIR* dir = opendir(path.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

}  // namespace

std::string ExecutableName(Program program) {
  const std::string path = ProgramPath(program);
  return path.substr(path.find_last_of('/') + 1);
}

std::string LineBreak() { return IsWindowsBuild() ? "\r\n" : "\n"; }

bool MasksIgnoreCase() { return IsWindowsBuild(); }

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + LineBreak();
  return text;
}

std::string Description(Program program) {
  const std::string name = ExecutableName(program);
  std::string text;
  switch (program) {
    case Program::Skeinor:
      text = name +
             " concatenates an unlimited number of text files to one single file. It processes "
             "all files in alphabetical order by reading all files line by line and writing it "
             "to a target file using Unix line breaks.";
      break;
    case Program::Tolvane:
      text = name +
             " accepts a file mask of a set of files containing numbers. These files are read "
             "and renamed in reverse order of their numbers in preparation of UNIX style "
             "archived logfiles for use with Pellamy Skeinor.";
      break;
    case Program::Veskel:
      text = name + " anonymizes a logfile by replacing all IP addresses with a hash value";
      break;
  }
  // ASCII texts: cut at the last space up to column 70 while more than 78 characters remain.
  std::string lines;
  while (text.size() > 78) {
    const size_t space = text.find_last_of(' ', 69);
    const size_t cut = space == std::string::npos || space == 0 ? 70 : space + 1;
    std::string line = text.substr(0, cut);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines += line + LineBreak();
    text.erase(0, cut);
  }
  return lines + text + LineBreak();
}

std::string SystemText(int error) { return std::strerror(error); }

std::string TextFile(std::initializer_list<std::string> lines) {
  std::string bytes = "\xEF\xBB\xBF";
  for (const std::string& line : lines) bytes += line + "\n";
  return bytes;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pellamy-e2e-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { RemoveTree(path_); }

void TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(*this / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(*this / name); }

bool TempDir::Exists(const std::string& name) const {
  struct stat info;
  return lstat((*this / name).c_str(), &info) == 0;
}

void TempDir::MakeDirectory(const std::string& name) const {
  if (mkdir((*this / name).c_str(), 0755) != 0) throw std::runtime_error("mkdir " + name);
}

std::vector<std::string> TempDir::List(const std::string& name) const {
  std::vector<std::string> names;
  if (DIR* dir = opendir((*this / name).c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string entryName = entry->d_name;
      if (entryName != "." && entryName != "..") names.push_back(entryName);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

RunResult RunTool(Program program, const std::vector<std::string>& arguments, const TempDir& cwd,
                  const RunOptions& options) {
  // Standard streams go through files, so a large output never blocks the child.
  TempDir streams;
  streams.Write("in", options.input);
  std::vector<std::string> command;
  const std::string launcher = PELLAMY_LAUNCHER;
  if (!launcher.empty()) command.push_back(launcher);
  command.push_back(ProgramPath(program));
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open((streams / "in").c_str(), O_RDONLY);
    const int out = open((streams / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open((streams / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.Path().c_str()) != 0) {
      _exit(127);
    }
    if (options.fileSizeLimit) {
      // A full disk, cheaply: writes beyond the limit fail with EFBIG.
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(*options.fileSizeLimit),
                         static_cast<rlim_t>(*options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    alarm(120);  // a hanging program fails its test instead of the whole run
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
  }
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.out = streams.Read("out");
  result.err = streams.Read("err");
  return result;
}

}  // namespace e2e
