// Suite acquisition by exact name and version, and the suites and utility
// callbacks the host serves: pixel format, parameter UI and the tables of the
// other groups.
#include <cstring>
#include <optional>

#include "standin/host_impl.h"

namespace standin {
namespace {

// The signature carries no effect reference, so the command comes from currentCommand and may be
// null. The format is then worked out from the world alone.
PF_Err PF_CALL getPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  Command::Impl* c = currentCommand();
  return serveAnywhere(
      Op::GetPixelFormat, c, [](Call&) {},
      [&](Call& call, const Hit&) -> PF_Err {
        if (world == nullptr || pixel_format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        // A PixelFormat behaviour replaces the answer given to the effect, while call.depth still
        // records the world's real depth. The two can therefore disagree in one call.
        std::optional<PF_PixelFormat> reported;
        if (c != nullptr) {
          std::lock_guard lock(c->h.mu);
          if (const Fault* f = c->h.behaviourLocked(Fault::Kind::PixelFormat)) reported = f->format;
        }
        call.depth = depthOf(*world);
        call.data = world->data;
        *pixel_format = reported.value_or(pixelFormat(call.depth));
        call.format = *pixel_format;
        return PF_Err_NONE;
      });
}

// Copies ui_flags and flags into the stored control under the lock. An index outside the list
// changes nothing and returns PF_Err_INVALID_INDEX.
PF_Err PF_CALL updateParamUI(PF_ProgPtr ref, PF_ParamIndex index, const PF_ParamDef* def) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::UpdateParamUI, c,
      [&](Call& call) {
        call.index = index;
        if (def != nullptr) call.def = *def;
      },
      [&](Call&, const Hit&) -> PF_Err {
        if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        std::lock_guard lock(c->h.mu);
        if (index < 0 || static_cast<std::size_t>(index) >= c->h.controls.size())
          return PF_Err_INVALID_INDEX;
        // Only the control's UI state changes; its value stays the host's.
        PF_ParamDef& stored = c->h.controls[static_cast<std::size_t>(index)].def;
        stored.ui_flags = def->ui_flags;
        stored.flags = def->flags;
        return PF_Err_NONE;
      });
}

// Filled by position: getPixelFormat is the third slot, and the first two are null.
const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, &getPixelFormat};
const PF_ParamUtilsSuite1 kParamUtilsSuite = [] {
  PF_ParamUtilsSuite1 suite{};  // the slots the effect never calls stay null
  suite.PF_UpdateParamUI = &updateParamUI;
  return suite;
}();

struct Served {
  const char* name;
  std::int32_t version;
  const void* suite;
};
// The sampling and iterate tables come from functions that build them on first use, so this array
// does not depend on the order in which files initialise their globals.
const std::array<Served, 8> kServed{{
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &kParamUtilsSuite},
    {kPFSampling8Suite, kPFSamplingSuiteVersion1, &samplingSuite<PF_Pixel8>()},
    {kPFSampling16Suite, kPFSamplingSuiteVersion1, &samplingSuite<PF_Pixel16>()},
    {kPFSamplingFloatSuite, kPFSamplingSuiteVersion1, &samplingSuite<PF_PixelFloat>()},
    {kPFIterate8Suite, kPFIterateSuiteVersion1, &iterateSuite<PF_Pixel8>()},
    {kPFIterate16Suite, kPFIterateSuiteVersion1, &iterateSuite<PF_Pixel16>()},
    {kPFIterateFloatSuite, kPFIterateSuiteVersion1, &iterateSuite<PF_PixelFloat>()},
}};

SPErr PF_CALL acquireSuite(const char* name, std::int32_t version, const void** suite) {
  // Done before serve is entered, so the caller sees null even if the handler below never runs.
  if (suite != nullptr) *suite = nullptr;  // what every refusal hands out
  Command::Impl* c = currentCommand();
  return serve(
      Op::AcquireSuite, c,
      [&](Call& call) {
        call.suite = name != nullptr ? name : "";
        call.version = version;
      },
      [&](Call& call, const Hit&) -> PF_Err {
        if (suite == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        // Asked before the lookup, so a suite can be withheld although the table has it.
        // Withhold::Error reports it as not found; otherwise the call succeeds but *suite stays
        // null, which the effect has to test for.
        if (const auto how = c->h.withheld(name, version))
          return *how == Withhold::Error ? kSPSuiteNotFound : PF_Err_NONE;
        const void* s = servedSuite(name, version);
        if (s == nullptr) return kSPSuiteNotFound;
        *suite = s;
        call.data = s;
        // name cannot be null here, since servedSuite finds nothing for a null name. Suites are
        // counted by name and version together.
        book(*c, [&](Ledger& l) { ++l.suites[{name, version}]; });
        return PF_Err_NONE;
      },
      kSPSuiteNotFound);
}

SPErr PF_CALL releaseSuite(const char* name, std::int32_t version) {
  Command::Impl* c = currentCommand();
  return serve(
      Op::ReleaseSuite, c,
      [&](Call& call) {
        call.suite = name != nullptr ? name : "";
        call.version = version;
      },
      [&](Call&, const Hit&) -> PF_Err {
        // Tests only whether the host serves such a suite, not whether it was acquired. A release
        // too many of a served suite therefore lowers its count and is not booked as a stray.
        if (servedSuite(name, version) == nullptr) {
          book(*c, [](Ledger& l) { ++l.strayReleases; });
          return kSPSuiteNotFound;
        }
        book(*c, [&](Ledger& l) { --l.suites[{name, version}]; });
        return PF_Err_NONE;
      },
      kSPSuiteNotFound);
}

// Callbacks that are not assigned here stay null.
PF_UtilCallbacks makeUtilCallbacks() {
  PF_UtilCallbacks u{};
  u.copy = &copyWorld;
  u.fill = &fillWorld;
  u.ansi.sprintf = &ansiSprintf;
  u.ansi.sqrt = &ansiSqrt;
  return u;
}

}  // namespace

// Both the version and the full name, case included, have to match; there is no fallback to
// another version. The pointer refers to a static table and stays valid while the program runs.
const void* servedSuite(const char* name, std::int32_t version) {
  if (name == nullptr) return nullptr;
  for (const Served& s : kServed) {
    if (s.version == version && std::strcmp(s.name, name) == 0) return s.suite;
  }
  return nullptr;
}

const SPBasicSuite& basicSuite() {
  // Only acquire and release are provided; the remaining slots are null.
  static const SPBasicSuite kTable{&acquireSuite, &releaseSuite, nullptr, nullptr,
                                   nullptr,       nullptr,       nullptr};
  return kTable;
}

const PF_UtilCallbacks& utilCallbacks() {
  static const PF_UtilCallbacks kTable = makeUtilCallbacks();
  return kTable;
}

}  // namespace standin
