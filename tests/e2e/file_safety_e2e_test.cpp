// File safety end to end: an output grants no one more than its inputs do, and a symbolic link
// that another user planted among the inputs is not followed.
//
// POSIX permissions and owners only; the cases give files to other users, so they need the
// superuser (and skip themselves otherwise, as for Windows programs).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/expectations.h"
#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kDaemon = 1;
constexpr uid_t kNobody = 65534;
constexpr gid_t kRootGroup = 0;
constexpr gid_t kNoGroup = 65534;

mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void GiveTo(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  if (chown(path.c_str(), owner, group) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("chown/chmod " + path);
  }
}

// The cases change owners; a Windows program (run by Wine) has no POSIX rights at all.
bool CanGiveFilesAway() { return geteuid() == 0 && CanRunUnprivileged(); }

// ---------------------------------------------------------------------------------------------
// Permission bits and group of the output

struct Input {
  std::string name;
  mode_t mode;
  gid_t group;
  uid_t owner = kRoot;
};

struct RightsCase {
  const char* name;
  Program program;
  std::vector<Input> inputs;  // one line each: kLine1, kLine2, kLine1, ...
  bool unprivileged;
  mode_t mode;  // of the output, before the umask
  gid_t group;  // of the output
};

void PrintTo(const RightsCase& c, std::ostream* os) { *os << c.name; }

class OutputRights : public ::testing::TestWithParam<RightsCase> {};

TEST_P(OutputRights, GrantNoMoreThanTheInputs) {
  if (!CanGiveFilesAway()) GTEST_SKIP() << "needs the superuser and POSIX programs";
  const RightsCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);  // open to the unprivileged run
  std::vector<std::string> lines;
  std::string console = Opening(c.program);
  for (const Input& input : c.inputs) {
    const bool odd = lines.size() % 2 == 0;
    dir.Write(input.name, odd ? kLine1 : kLine2);
    GiveTo(dir / input.name, input.owner, input.group, input.mode);
    // skeinor's console text for each input of a line; veskel's for its input of a line.
    if (c.program == Program::Skeinor) {
      lines.push_back(odd ? kLine1 : kLine2);
      console += FileDone(input.name, 1);
    } else {
      lines.push_back(odd ? kAnon1 : kAnon2);
      console += Progress(input.name, 1);
    }
  }
  const std::vector<std::string> arguments =
      c.program == Program::Skeinor ? std::vector<std::string>{"*.log*", "out.txt"}
                                    : std::vector<std::string>{c.inputs[0].name, "out.txt"};

  const RunResult result = RunTool(c.program, arguments, dir, {.unprivileged = c.unprivileged});

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, console);
  std::string bytes = kBom;
  for (const std::string& line : lines) bytes += line + "\n";
  EXPECT_EQ(dir.Read("out.txt"), bytes);
  struct stat info;
  ASSERT_EQ(stat((dir / "out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, c.mode & ~CurrentUmask());
  EXPECT_EQ(info.st_gid, c.group);
  EXPECT_EQ(info.st_uid, c.unprivileged ? kNobody : kRoot);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, OutputRights,
    ::testing::Values(
        // A log kept 640 root:adm, as Debian keeps web-server logs, read by root and by a member
        // of its group.
        RightsCase{"SkeinorGroupLogAsRoot",
                   Program::Skeinor,
                   {{"access.log.1", 0640, kNoGroup}},
                   false,
                   0640,
                   kNoGroup},
        RightsCase{"SkeinorGroupLogAsGroupMember",
                   Program::Skeinor,
                   {{"access.log.1", 0640, kNoGroup}},
                   true,
                   0640,
                   kNoGroup},
        RightsCase{"VeskelGroupLogAsRoot",
                   Program::Veskel,
                   {{"access.log", 0640, kNoGroup}},
                   false,
                   0640,
                   kNoGroup},
        RightsCase{"VeskelGroupLogAsGroupMember",
                   Program::Veskel,
                   {{"access.log", 0640, kNoGroup}},
                   true,
                   0640,
                   kNoGroup},
        // Bits every input grants; the group and its bits only where all share one.
        RightsCase{
            "SkeinorMixedModes",
            Program::Skeinor,
            {{"a.log", 0644, kNoGroup}, {"b.log", 0660, kNoGroup}, {"c.log", 0604, kNoGroup}},
            false,
            0600,
            kNoGroup},
        RightsCase{"SkeinorMixedGroups",
                   Program::Skeinor,
                   {{"a.log", 0640, kNoGroup}, {"b.log", 0640, kRootGroup}},
                   false,
                   0600,
                   kRootGroup},
        // A group the user may not give: the output stays in the user's own, which gets nothing.
        RightsCase{"SkeinorGroupTheUserIsNoMemberOf",
                   Program::Skeinor,
                   {{"a.log", 0640, kRootGroup, kNobody}},
                   true,
                   0600,
                   kNoGroup},
        // Open inputs: the umask still applies, and no execute bit comes in.
        RightsCase{"SkeinorOpenInputs",
                   Program::Skeinor,
                   {{"a.log", 0777, kRootGroup}, {"b.log", 0666, kRootGroup}},
                   false,
                   0666,
                   kRootGroup}),
    [](const ::testing::TestParamInfo<RightsCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Symbolic links among the inputs

struct LinkCase {
  const char* name;
  Program program;
  uid_t linkOwner;
  uid_t targetOwner;
  mode_t targetMode;
  bool unprivileged;
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class InputLinks : public ::testing::TestWithParam<LinkCase> {};

// access.log.1 is a plain log; access.log.2 a link to "secret", outside the mask.
TEST_P(InputLinks, FollowedOnlyWhenTheLinkIsTrusted) {
  if (!CanGiveFilesAway()) GTEST_SKIP() << "needs the superuser and POSIX programs";
  const LinkCase& c = GetParam();
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
  dir.Write("access.log.1", kLine2);
  GiveTo(dir / "access.log.1", kRoot, kRootGroup, 0644);
  dir.Write("secret", kLine1);
  GiveTo(dir / "secret", c.targetOwner, kRootGroup, c.targetMode);
  ASSERT_EQ(symlink("secret", (dir / "access.log.2").c_str()), 0);
  ASSERT_EQ(lchown((dir / "access.log.2").c_str(), c.linkOwner, kRootGroup), 0);
  const bool skeinor = c.program == Program::Skeinor;
  const std::vector<std::string> arguments =
      skeinor ? std::vector<std::string>{"access.log.*", "out.txt"}
              : std::vector<std::string>{"access.log.2", "out.txt"};

  const RunResult result = RunTool(c.program, arguments, dir, {.unprivileged = c.unprivileged});

  if (c.followed) {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Opening(c.program) +
                              (skeinor ? FileDone("access.log.1", 1) + FileDone("access.log.2", 1)
                                       : Progress("access.log.2", 1)));
    EXPECT_EQ(dir.Read("out.txt"), skeinor ? TextFile({kLine2, kLine1}) : TextFile({kAnon1}));
  } else {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, Opening(c.program) + OpenError(dir, "access.log.2", EACCES));
    EXPECT_FALSE(dir.Exists("out.txt")) << "refused before the output is created";
  }
  EXPECT_EQ(dir.Read("secret"), kLine1);
}

INSTANTIATE_TEST_SUITE_P(
    FileSafety, InputLinks,
    ::testing::Values(
        // Planted by a user who may write to the log folder, leading to root's file.
        LinkCase{"SkeinorPlantedLink", Program::Skeinor, kNobody, kRoot, 0600, false, false},
        LinkCase{"VeskelPlantedLink", Program::Veskel, kNobody, kRoot, 0600, false, false},
        // Refused even when the user running the program could read the file itself.
        LinkCase{"SkeinorLinkOfAThirdUser", Program::Skeinor, kDaemon, kRoot, 0644, true, false},
        // Links of the running user, of the superuser, of the owner of the file.
        LinkCase{"SkeinorOwnLink", Program::Skeinor, kRoot, kRoot, 0600, false, true},
        LinkCase{"VeskelOwnLinkAsNobody", Program::Veskel, kNobody, kRoot, 0644, true, true},
        LinkCase{"SkeinorSuperusersLinkAsNobody", Program::Skeinor, kRoot, kRoot, 0644, true, true},
        LinkCase{"VeskelLinkOfTheFilesOwner", Program::Veskel, kNobody, kNobody, 0600, false,
                 true}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

TEST(FileSafety, FollowedLinkLendsTheRightsOfItsFile) {
  if (!CanGiveFilesAway()) GTEST_SKIP() << "needs the superuser and POSIX programs";
  TempDir dir;
  dir.Write("secret", kLine1);
  GiveTo(dir / "secret", kRoot, kNoGroup, 0640);
  ASSERT_EQ(symlink("secret", (dir / "access.log").c_str()), 0);
  const RunResult result = RunTool(Program::Veskel, {"access.log", "out.txt"}, dir);
  EXPECT_EQ(result.status, 0);
  struct stat info;
  ASSERT_EQ(stat((dir / "out.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640 & ~CurrentUmask());
  EXPECT_EQ(info.st_gid, kNoGroup);
}

}  // namespace
}  // namespace e2e
