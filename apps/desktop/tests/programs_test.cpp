// Which program the shell runs for a system program's name: the stand-in beside the
// executable, else the name as given (a bare name for the search path, or a full path).
#include "src/main/programs.h"

#include <gtest/gtest.h>

#include "src/mac_install/cli_links.h"
#include "tests/core_test_support.h"
#include "tests/open_stub.h"

namespace vtl::desktop {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SystemProgram, TheStandinBesideTheExecutableElseTheProgramAsNamed) {
  TempDir with;
  TempDir without;
  testing::write_script(with / "standins" / "osascript", "exit 0\n");
  testing::write_script(with / "standins" / "open", "exit 0\n");
  ::chmod((with / "standins" / "open").c_str(), 0644);  // not executable: no stand-in
  const std::string standin = (with / "standins" / "osascript").string();
  struct Case {
    std::optional<fs::path> executable;
    std::string program;
    std::string chosen;
  };
  const Case cases[] = {
      {with / "vortle-desktop", "osascript", standin},
      {with / "vortle-desktop", "/usr/bin/osascript", standin},
      {with / "vortle-desktop", "open", "open"},
      {with / "vortle-desktop", "defaults", "defaults"},
      {without / "vortle-desktop", "osascript", "osascript"},
      {without / "vortle-desktop", "/usr/bin/osascript", "/usr/bin/osascript"},
      {std::nullopt, "/usr/bin/osascript", "/usr/bin/osascript"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_program_beside(c.executable, c.program), c.chosen)
        << (c.executable ? c.executable->string() : "none") << " " << c.program;
  }
  EXPECT_TRUE(is_standin(standin));
  EXPECT_FALSE(is_standin("/usr/bin/osascript"));
  EXPECT_FALSE(is_standin("osascript"));
}

// The administrator script never runs an osascript found on the search path.
TEST(SystemProgram, ThePrivilegedInstallRunsExactlyUsrBinOsascriptWithoutAStandin) {
  VTL_RUN_WITHOUT_STANDINS();
  EXPECT_EQ(default_install_places().osascript, "/usr/bin/osascript");
}

}  // namespace
}  // namespace vtl::desktop
