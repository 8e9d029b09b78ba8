// The built module file, loaded as the host loads it: its entry points, its
// registration, and its renders, which must be the same bits on every platform.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "params/param_ids.h"
#include "params/removal_styles.h"
#include "resources/pipl.h"
#include "standin/host.h"
#include "standin/module.h"
#include "tests/golden_renders.h"
#include "tests/pipl_support.h"
#include "tests/test_paths.h"

#if defined(_WIN32)
#include "tests/pe_reader.h"
#else
#include "tests/elf_reader.h"
#endif

namespace {

TEST(ModuleFile, RegistersTheEffectThroughItsExportedEntryPoint) {
  const standin::Module module(modulePath());
  ASSERT_NE(module.mainEntry(), nullptr);
  ASSERT_NE(module.pluginDataEntry(), nullptr);
  const standin::RegistrationResult r = standin::registerModule(module.pluginDataEntry());
  EXPECT_EQ(r.error, PF_Err_NONE);
  // A second registration would fail here, even if the first one were right.
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].name, "Ferrowisp");
  EXPECT_EQ(r.calls[0].matchName, "Ferrowisp");
  EXPECT_EQ(r.calls[0].entryPoint, "MainEntry");
  EXPECT_EQ(r.calls[0].type, 0x65464B54);
}

// Inputs made from integer arithmetic only, so that no platform's maths
// library can change a single input bit.
PF_PixelFloat pattern(A_long x, A_long y) {
  // Keeps the low 8 bits and scales them to 0..1, so each channel is one of 256 levels.
  const auto level = [](A_long v) { return float((v & 255)) / 255.0f; };
  // The first channel, alpha, stays within 200..255 because the mask adds at most 55; the others
  // wrap around. Pixel (3, 2) gives the levels 206, 133, 36 and 61 before the division by 255.
  return {level(200 + ((x * y) & 55)), level(x * 37 + y * 11), level((x ^ y) * 29 + 7),
          level(x * 5 + y * 23 + ((x * y) >> 3))};
}

// Hashes the bytes of the pixels row by row and leaves out any padding at the end of a row, so
// neither the stride nor stray padding bytes can change the sum.
std::uint64_t checksum(const standin::World& w) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  const std::size_t rowBytes = std::size_t(w.width()) * standin::bytesPerPixel(w.depth());
  for (A_long y = 0; y < w.height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(w.data()) + std::size_t(y) * w.rowbytes();
    for (std::size_t i = 0; i < rowBytes; ++i) h = (h ^ row[i]) * 1099511628211ull;
  }
  return h;
}

std::string sceneName(const golden::Scene& s) {
  return std::string(optionName(RemovalStyle(s.style))) + " " + standin::depthName(s.depth) +
         (s.smart ? " smart" : " legacy") + " 1/" + std::to_string(s.downsample) + " par " +
         std::to_string(s.aspect);
}

TEST(ModuleFile, RendersTheSameBitsOnEveryPlatform) {
  const standin::Module module(modulePath());
  standin::Host host(module.mainEntry());
  standin::World layer(standin::Depth::F32, 48, 32);
  layer.paint(pattern);
  host.setLayer(std::move(layer));
  ASSERT_EQ(host.applyEffect(), PF_Err_NONE);
  // The fractions used for the controls are exact in binary, so setting them up involves no
  // rounding.
  host.setPoint(idValue(ParamId::PointA), 6.5, 27.0);
  host.setPoint(idValue(ParamId::PointB), 41.0, 3.25);
  host.setFixed(idValue(ParamId::Thickness), 3.5);
  host.setFixed(idValue(ParamId::MirrorBlend), 0.5);
  host.setSlider(idValue(ParamId::FrameOffset), -2);

  // With the variable set, each sum is printed as a line for the table of expected values, in
  // scene order. The comparison still runs, so outdated sums are reported as failures as well.
  const bool print = std::getenv("FERROWISP_PRINT_GOLDEN") != nullptr;
  for (const golden::Scene& s : golden::kScenes) {
    // One host serves all scenes; the style and the frame options change, while the other controls
    // keep the values set above.
    host.setPopup(idValue(ParamId::RemovalStyle), s.style);
    standin::FrameOptions o;
    o.depth = s.depth;
    o.smart = s.smart;
    o.downsampleX = o.downsampleY = {1, A_u_long(s.downsample)};
    o.pixelAspect = {s.aspect, 1};
    // Leaves room for the frame offset of -2: two steps of 100 back from 300 is 100, still not
    // negative.
    o.time = 300;
    o.timeStep = o.localTimeStep = 100;
    standin::World out;
    // A failed render ends the test, whereas a wrong checksum lets the remaining scenes run.
    ASSERT_EQ(host.renderFrame(o, out).error, PF_Err_NONE) << sceneName(s);
    const std::uint64_t sum = checksum(out);
    if (print)
      std::printf("    0x%016llxull,  // %s\n", static_cast<unsigned long long>(sum),
                  sceneName(s).c_str());
    EXPECT_EQ(sum, s.checksum) << sceneName(s);
  }
}

#if !defined(_WIN32)

TEST(LinuxModule, FileOffersTheEntryPointsAndNothingElse) {
  std::vector<std::string> names = elfDefinedDynamicSymbols(readBytes(modulePath()));
  // The order of a symbol table is up to the linker, so the names are sorted to match the
  // alphabetical list.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MainEntry", "PluginDataEntryFunction2"}));
}

#else

// What the host's own loader sees: the resource the scan reads and the file's
// export and import tables.
TEST(WindowsModule, PiplResourceIsTheGeneratorsBytes) {
  // Must stay alive for the whole test: GetModuleHandleA finds only a module that is already
  // loaded and adds no reference, and the resource bytes lie in the module's memory.
  const standin::Module module(modulePath());
  HMODULE handle = GetModuleHandleA(FERROWISP_MODULE_FILE);
  ASSERT_NE(handle, nullptr);
  HRSRC found =
      FindResourceExA(handle, "PIPL", MAKEINTRESOURCEA(pipl::kResourceId), pipl::kLanguage);
  ASSERT_NE(found, nullptr) << "no PIPL/16000/1033 resource";
  const DWORD size = SizeofResource(handle, found);
  const auto* data = static_cast<const std::uint8_t*>(LockResource(LoadResource(handle, found)));
  ASSERT_NE(data, nullptr);
  const std::vector<std::uint8_t> bytes(data, data + size);
  EXPECT_EQ(bytes, readBytes(besideTestProgram(FERROWISP_PIPL_BIN_FILE)));
  const std::vector<PiplProperty> props = parsePipl(bytes);
  ASSERT_EQ(props.size(), 13u);
  // Properties are picked by position, so their order matters. The name is stored with a length in
  // front, the entry point as text ending in a zero.
  EXPECT_EQ(pascalText(props[1].data), "Ferrowisp");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(props[3].data.data())), "MainEntry");
}

TEST(WindowsModule, FileExportsTheTwoEntryPointsAndImportsOnlySystemDlls) {
  const PeFile pe(readBytes(modulePath()));
  ASSERT_TRUE(pe.valid());
  EXPECT_EQ(pe.machine(), 0x8664);
  EXPECT_EQ(pe.exportNames(), (std::vector<std::string>{"MainEntry", "PluginDataEntryFunction2"}));
  // Windows ignores case in DLL names, so they are compared in lower case. The cast is needed
  // because std::tolower is undefined for negative char values.
  const auto lower = [](std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  const std::vector<std::string> system = {"kernel32.dll", "ntdll.dll",  "user32.dll",
                                           "advapi32.dll", "msvcrt.dll", "ucrtbase.dll"};
  for (const std::string& dll : pe.importedDlls()) {
    const std::string name = lower(dll);
    // Passes a listed DLL or a name that starts with the API set prefix; rfind from position 0 can
    // match only at the start.
    const bool ok = std::find(system.begin(), system.end(), name) != system.end() ||
                    name.rfind("api-ms-win-", 0) == 0;
    EXPECT_TRUE(ok) << "imports " << dll;
  }
  // Looks the resource up in the raw file, without the Windows loader, and compares it with the
  // bytes the generator returns in memory.
  const auto resource = pe.resource(u"PIPL", pipl::kResourceId, pipl::kLanguage);
  ASSERT_TRUE(resource.has_value());
  EXPECT_EQ(*resource, pipl::piplBytes());
}

#endif

}  // namespace
