// The program as the Debian package lays it out: PREFIX/bin/ferrowisp and its
// module in PREFIX/lib/ferrowisp. It finds the module from its own path,
// wherever PREFIX is unpacked, and --module still wins. (scripts/package.sh
// runs the package's own files, the demo's photograph among them, with the
// tree hidden.)
#include <cstdlib>
#include <sstream>

#include "ferrowisp_version.h"
#include "tests/cli/cli_support.h"

namespace cli_test {
namespace {

class InstalledLayout : public Cli {
 protected:
  // Runs the program at `program`; its output and exit code.
  Outcome run(const fs::path& program, const std::string& args) {
    const fs::path out = root / "logs" / "installed.txt";
    std::ostringstream command;
    command << "'" << program.string() << "' " << args << " >'" << out.string() << "' 2>&1";
    const int status = std::system(command.str().c_str());
    Outcome r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    return r;
  }
};

TEST_F(InstalledLayout, TheProgramFindsItsModuleBelowItsPrefix) {
  const fs::path prefix = fs::weakly_canonical(root / "usr");
  const fs::path program = prefix / "bin" / "ferrowisp";
  const fs::path moduleDir = prefix / "lib" / "ferrowisp";
  fs::create_directories(program.parent_path());
  fs::create_directories(moduleDir);
  fs::copy_file(besideTestProgram("ferrowisp"), program);
  fs::copy_file(besideTestProgram(FERROWISP_MODULE_FILE), moduleDir / FERROWISP_MODULE_FILE);

  const Outcome installed = run(program, "--version");
  ASSERT_EQ(installed.exitCode, 0) << installed.out;
  // Both lines name the release's one version: the program's and the module's.
  const std::string release = version::kText;
  EXPECT_EQ(installed.out.rfind("ferrowisp " + release + "\n", 0), 0u) << installed.out;
  EXPECT_NE(installed.out.find("\nmodule " + (moduleDir / FERROWISP_MODULE_FILE).string() + " " +
                               release + " release"),
            std::string::npos)
      << installed.out;

  const std::string built = besideTestProgram(FERROWISP_MODULE_FILE);
  const Outcome chosen = run(program, std::string("--version --module ").append(built));
  ASSERT_EQ(chosen.exitCode, 0) << chosen.out;
  EXPECT_NE(chosen.out.find(std::string("\nmodule ").append(built).append(" ")), std::string::npos)
      << chosen.out;

  // No module in either place: the program says so, exit 5.
  fs::remove(moduleDir / FERROWISP_MODULE_FILE);
  const Outcome missing = run(program, "--version");
  EXPECT_EQ(missing.exitCode, 5) << missing.out;
}

}  // namespace
}  // namespace cli_test
