/*
 * Checks that the effect describes itself the same way wherever the host looks. registerEffect
 * calls the plug-in's data entry point with recordRegistration as the callback, and the record
 * travels through the host's opaque pointer and comes back filled. expectTheEffectsPipl parses
 * resource bytes and compares them with literals, once for the generator's bytes and once for the
 * file the build wrote. The last test then compares the resource with what global setup and
 * registration report.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "entry/identity.h"
#include "entry/main_entry.h"
#include "entry/registration.h"
#include "resources/pipl.h"
#include "tests/pipl_support.h"
#include "tests/test_paths.h"

namespace {

// The host's opaque data pointer carries the record back to the test.
struct Registration {
  // Must be set before the call, because recordRegistration returns it; the other fields are
  // filled from what the callback receives.
  PF_Err answer = PF_Err_NONE;
  int calls = 0;
  PF_PluginDataPtr data = nullptr;
  std::string name, matchName, category, entryPoint, supportUrl;
  A_long kind = 0, major = 0, minor = 0, reserved = 0;
};

// Copies the strings, so the record does not depend on how long the caller's buffers live. Each
// pointer must be non-null and zero-terminated.
PF_Err PF_CALL recordRegistration(PF_PluginDataPtr inPtr, const A_u_char* name,
                                  const A_u_char* matchName, const A_u_char* category,
                                  const A_u_char* entryPoint, A_long kind, A_long major,
                                  A_long minor, A_long reserved, const A_u_char* url) {
  const auto str = [](const A_u_char* s) { return std::string(reinterpret_cast<const char*>(s)); };
  Registration& r = *static_cast<Registration*>(inPtr);
  // Counted rather than flagged, so a second call shows up even though it overwrites the fields.
  ++r.calls;
  r.data = inPtr;
  r.name = str(name);
  r.matchName = str(matchName);
  r.category = str(category);
  r.entryPoint = str(entryPoint);
  r.kind = kind;
  r.major = major;
  r.minor = minor;
  r.reserved = reserved;
  r.supportUrl = str(url);
  return r.answer;
}

Registration registerEffect(PF_Err answer) {
  Registration seen;
  seen.answer = answer;
  const PF_Err err = PluginDataEntryFunction2(&seen, recordRegistration, nullptr, "host", "1.0");
  EXPECT_EQ(err, answer);
  // Compared here because the returned record may be a copy at another address.
  EXPECT_EQ(seen.data, &seen);
  return seen;
}

TEST(Registration, OneCallWithTheTenArguments) {
  const Registration r = registerEffect(PF_Err_NONE);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.name, "Ferrowisp");
  EXPECT_EQ(r.matchName, "Ferrowisp");
  EXPECT_EQ(r.category, "$$$/MediaCore/FiltersAndEffects/Category/Keying=Keying");
  EXPECT_EQ(r.entryPoint, "MainEntry");
  EXPECT_EQ(r.kind, 0x65464B54);
  EXPECT_EQ(r.major, 13);
  EXPECT_EQ(r.minor, 28);
  EXPECT_EQ(r.reserved, 8);
  // Searching backwards from position 0 can only match a prefix, so any other result is npos.
  EXPECT_EQ(r.supportUrl.rfind("https://", 0), 0u);
}

TEST(Registration, CallbackResultPassesThrough) {
  // registerEffect itself compares the returned code; the count shows that a failure is not
  // retried.
  EXPECT_EQ(registerEffect(PF_Err_OUT_OF_MEMORY).calls, 1);
  EXPECT_EQ(registerEffect(12345).calls, 1);
}

std::uint32_t u32At(const std::vector<std::uint8_t>& d) { return readU32(d, 0); }

// The resource as the host's scan reads it, written out here property by
// property rather than taken from the generator.
void expectTheEffectsPipl(const std::vector<std::uint8_t>& bytes) {
  const std::vector<PiplProperty> props = parsePipl(bytes);
  const char* keys[] = {"kind", "name", "catg", "8664", "ePVR", "eSVR", "eVER",
                        "eINF", "eGLO", "eGL2", "eMNA", "aeFL", "eURL"};
  // Guards the fixed indices below, which rely on this key order. A failure leaves only this
  // helper, not the calling test.
  ASSERT_EQ(props.size(), std::size(keys));
  for (std::size_t i = 0; i < props.size(); ++i) {
    EXPECT_EQ(props[i].key, keys[i]);
    EXPECT_EQ(props[i].vendor, pipl::fourCC("8BIM"));
    EXPECT_EQ(props[i].id, 0u);
  }
  EXPECT_EQ(u32At(props[0].data), 0x65464B54u);
  EXPECT_EQ(pascalText(props[1].data), "Ferrowisp");
  // One length byte and 9 characters make 10, padded to 12; the padding counts towards the length.
  EXPECT_EQ(props[1].length, 12u);
  // 1 + 54 = 55 bytes, padded to 56.
  EXPECT_EQ(props[2].length, 56u);
  EXPECT_EQ(props[2].data[0], 54);
  EXPECT_EQ(pascalText(props[2].data), identity::kCategory);
  // A zero-terminated string, not a Pascal one: 9 characters and the terminator, padded from 10 to
  // 12.
  EXPECT_EQ(props[3].length, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(props[3].data.data())), "MainEntry");
  EXPECT_EQ(props[4].data, (std::vector<std::uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(props[5].data, (std::vector<std::uint8_t>{13, 0, 28, 0}));
  EXPECT_EQ(u32At(props[6].data), 0x000D0600u);
  // Here the length leaves the padding out; parsePipl skips two zero bytes to reach the next
  // property.
  EXPECT_EQ(props[7].length, 2u);
  EXPECT_EQ(props[7].data, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(u32At(props[8].data), 0x06000040u);
  EXPECT_EQ(u32At(props[9].data), 0x08001400u);
  EXPECT_EQ(pascalText(props[10].data), "Ferrowisp");
  EXPECT_EQ(u32At(props[11].data), 0u);
  EXPECT_EQ(pascalText(props[12].data), identity::kSupportUrl);
  EXPECT_EQ(props[12].length % 4, 0u);
}

TEST(Pipl, ThirteenPropertiesInOrderWithTheirValues) { expectTheEffectsPipl(pipl::piplBytes()); }

// What the build put into the module: the generator's file, read back.
TEST(Pipl, GeneratorOutputIsTheEffectsPipl) {
  expectTheEffectsPipl(readBytes(besideTestProgram(FERROWISP_PIPL_BIN_FILE)));
}

// The host reads the same facts from three places; they must never drift.
TEST(Pipl, AgreesWithGlobalSetupAndRegistration) {
  const std::vector<PiplProperty> props = parsePipl(pipl::piplBytes());
  ASSERT_EQ(props.size(), 13u);

  PF_OutData out{};
  // With every other pointer null, global setup has to manage with the output data alone.
  ASSERT_EQ(MainEntry(PF_Cmd_GLOBAL_SETUP, nullptr, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
  EXPECT_EQ(u32At(props[6].data), out.my_version);
  EXPECT_EQ(u32At(props[8].data), std::uint32_t(out.out_flags));
  EXPECT_EQ(u32At(props[9].data), std::uint32_t(out.out_flags2));

  const Registration r = registerEffect(PF_Err_NONE);
  EXPECT_EQ(pascalText(props[1].data), r.name);
  EXPECT_EQ(pascalText(props[10].data), r.matchName);
  EXPECT_EQ(pascalText(props[2].data), r.category);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(props[3].data.data())), r.entryPoint);
  EXPECT_EQ(pascalText(props[12].data), r.supportUrl);
  EXPECT_EQ(u32At(props[0].data), std::uint32_t(r.kind));
}

}  // namespace
