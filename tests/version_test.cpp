// The release's one version (cmake/version.cmake), as each place that shows
// it reads it from the built module: global set-up, the PiPL the host scans,
// the About text and, on Windows, the version resource.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ferrowisp_version.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/pipl_support.h"
#include "tests/test_paths.h"

#if defined(_WIN32)
#include "tests/pe_reader.h"
#endif

namespace {

// major.minor.patch of the host's packed version.
std::string dotted(std::uint32_t v) {
  // The major number is split: three low bits at bit 19, four more at bit 26. Major 9 is stored as
  // 1 in each field and read back as 1 | (1 << 3).
  const std::uint32_t major = ((v >> 19) & 7) | (((v >> 26) & 15) << 3);
  return std::to_string(major) + "." + std::to_string((v >> 15) & 15) + "." +
         std::to_string((v >> 11) & 15);
}

TEST(Version, TheModuleReportsTheReleaseAtGlobalSetupInItsPiplAndItsAbout) {
  const std::string release = version::kText;
  // Declared before the host, so it is destroyed after the host that calls its entry point.
  const standin::Module module(modulePath());
  standin::Host host(module.mainEntry());
  const standin::Outcome global = host.globalSetup();
  ASSERT_EQ(global.error, PF_Err_NONE);
  const std::uint32_t packed = std::uint32_t(global.out.my_version);
  EXPECT_EQ(dotted(packed), release);
  EXPECT_EQ((packed >> 9) & 3, 3u) << "not a release stage";

  // The host compares the scanned PiPL's version with global set-up's.
  const std::vector<PiplProperty> props =
      parsePipl(readBytes(besideTestProgram(FERROWISP_PIPL_BIN_FILE)));
  const auto ever = std::find_if(props.begin(), props.end(),
                                 [](const PiplProperty& p) { return p.key == "eVER"; });
  // Must stop the test here, since the iterator is dereferenced next.
  ASSERT_NE(ever, props.end());
  // Compares the whole packed word, so stage and build bits must agree too, not just the dotted
  // numbers.
  EXPECT_EQ(readU32(ever->data, 0), packed);

  const standin::Outcome about = host.about();
  ASSERT_EQ(about.error, PF_Err_NONE);
  // Cuts the patch number: "1.4.2" becomes "1.4". The space appended in the search below keeps
  // "1.4" from matching "1.42".
  const std::string majorMinor = release.substr(0, release.rfind('.'));
  EXPECT_NE(std::string(about.out.return_msg).find(", v" + majorMinor + " "), std::string::npos)
      << about.out.return_msg;
}

#if defined(_WIN32)

TEST(Version, TheWindowsModuleCarriesAVersionResourceOfTheRelease) {
  const PeFile pe(readBytes(modulePath()));
  ASSERT_TRUE(pe.valid());
  // 1033 is 0x0409, the language half of the "040904B0" table name below; 04B0 is code page 1200,
  // Unicode.
  const std::optional<PeVersionInfo> info = pe.versionInfo(1033);
  ASSERT_TRUE(info.has_value()) << "no VERSIONINFO 1/1033, or a malformed one";
  // Windows versions have four parts; the release has three, so the last is 0.
  const std::array<std::uint16_t, 4> release = {std::uint16_t(version::kMajor),
                                                std::uint16_t(version::kMinor),
                                                std::uint16_t(version::kPatch), 0};
  EXPECT_EQ(info->fileVersion, release);
  EXPECT_EQ(info->productVersion, release);
  EXPECT_EQ(info->fileOS, 0x40004u);                                       // Windows NT, 32-bit API
  EXPECT_EQ(info->fileType, 2u);                                           // a DLL
  EXPECT_EQ(info->translations, std::vector<std::uint32_t>{0x04B00409u});  // English, Unicode
  // Guards the at() below, which would throw on a missing table.
  ASSERT_EQ(info->strings.count("040904B0"), 1u);
  std::map<std::string, std::string> strings = info->strings.at("040904B0");
  const std::map<std::string, std::string> expected = {
      {"CompanyName", version::kCompany},      {"FileDescription", version::kDescription},
      {"FileVersion", version::kText},         {"InternalName", version::kProductName},
      {"LegalCopyright", version::kCopyright}, {"OriginalFilename", FERROWISP_MODULE_FILE},
      {"ProductName", version::kProductName},  {"ProductVersion", version::kText}};
  // Whole maps are compared, so an unexpected extra string fails as well as a missing or wrong
  // one.
  EXPECT_EQ(strings, expected);
}

#endif

}  // namespace
