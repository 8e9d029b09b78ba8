#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "params/style_controls.h"
#include "render/render_context.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

// Both values index the host's parameters and also the before vector below, which holds indices 0
// to 7.
constexpr A_long kMirror = idValue(ParamId::MirrorBlend);
constexpr A_long kOffset = idValue(ParamId::FrameOffset);

class StyleControlsTest : public test_support::AppliedEffectTest {
 protected:
  // The host's records carry flags of their own, so that "exactly the
  // host's flags" and "collapse added" can be told apart. The host keeps
  // what each change pushes, so later commands hand those flags back.
  void giveHostFlags(PF_ParamFlags mirrorFlags, PF_ParamFlags offsetFlags) {
    PF_ParamDef mirror = host.param(kMirror);
    mirror.flags = mirrorFlags;
    host.setParam(kMirror, mirror);
    PF_ParamDef offset = host.param(kOffset);
    offset.flags = offsetFlags;
    host.setParam(kOffset, offset);
  }
};

struct StyleCase {
  A_long style;
  bool mirrorEnabled;
  bool offsetEnabled;
};

TEST_F(StyleControlsTest, EachStyleEnablesOnlyTheControlsItUses) {
  const StyleCase cases[] = {
      {1, false, false}, {2, false, true}, {3, true, false}, {4, true, false}};
  // Two different bits, so flags taken from the wrong control would show.
  giveHostFlags(0x1000, 0x2000);
  for (PF_Cmd cmd : {PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI}) {
    for (const StyleCase& c : cases) {
      host.setPopup(idValue(ParamId::RemovalStyle), c.style);
      host.clearLog();
      standin::Command command(host);
      std::vector<PF_ParamDef> before;
      for (A_long i = 0; i < 8; ++i) before.push_back(command.param(i));

      ASSERT_EQ(command.run(cmd), PF_Err_NONE) << "style " << c.style;

      const std::vector<standin::Call> updates = host.log(standin::Op::UpdateParamUI);
      ASSERT_EQ(updates.size(), 2u) << "style " << c.style;
      const struct {
        const standin::Call& call;
        A_long index;
        bool enabled;
      } seen[] = {{updates[0], kMirror, c.mirrorEnabled}, {updates[1], kOffset, c.offsetEnabled}};
      for (const auto& s : seen) {
        EXPECT_EQ(s.call.index, s.index);
        EXPECT_EQ(s.call.def.ui_flags & PF_PUI_DISABLED, s.enabled ? 0 : PF_PUI_DISABLED)
            << "style " << c.style << " index " << s.index;
        // The expectation starts from the flags this command was given, not from the bare 0x1000
        // or 0x2000. Style 1 disables the mirror control and its collapse flag stays with the
        // host, so when style 3 enables the control that flag is still expected.
        const PF_ParamFlags hostFlags = before[s.index].flags;
        EXPECT_NE(hostFlags & (s.index == kMirror ? 0x1000 : 0x2000), 0);
        const PF_ParamFlags flags =
            s.enabled ? hostFlags : (hostFlags | PF_ParamFlag_COLLAPSE_TWIRLY);
        EXPECT_EQ(s.call.def.flags, flags) << "style " << c.style << " index " << s.index;
        // Apart from the two flag words, the copy is the host's record.
        PF_ParamDef copy = s.call.def;
        copy.ui_flags = before[s.index].ui_flags;
        copy.flags = before[s.index].flags;
        EXPECT_EQ(std::memcmp(&copy, &before[s.index], sizeof copy), 0);
      }
      // One acquisition serves both changes.
      const auto acquired = host.log(standin::Op::AcquireSuite);
      ASSERT_EQ(acquired.size(), 1u);
      EXPECT_EQ(acquired[0].suite, "PF Param Utils Suite");
      EXPECT_EQ(acquired[0].version, 2);
      EXPECT_EQ(host.log(standin::Op::ReleaseSuite).size(), 1u);
      for (A_long i = 0; i < 8; ++i)
        EXPECT_EQ(std::memcmp(&before[i], &command.param(i), sizeof(PF_ParamDef)), 0)
            << "the host's record " << i << " was written";
    }
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

TEST_F(StyleControlsTest, UnknownStylesChangeNothing) {
  // Values on both sides of the known range 1 to 4. The suite must not even be acquired, so the
  // style has to be recognised before any host call for an update.
  for (A_long style : {0, 5, -1, 1000}) {
    host.setPopup(idValue(ParamId::RemovalStyle), style);
    host.clearLog();
    standin::Command command(host);
    EXPECT_EQ(command.run(PF_Cmd_USER_CHANGED_PARAM), PF_Err_NONE);
    EXPECT_TRUE(host.log(standin::Op::UpdateParamUI).empty());
    EXPECT_TRUE(host.log(standin::Op::AcquireSuite).empty());
  }
}

TEST_F(StyleControlsTest, OnlyTheSecondChangesCodeReachesTheHost) {
  struct Case {
    std::uint64_t failingCall;
    // A failure of the first update is dropped and the second update still goes out, so two calls
    // are logged either way. A failure of the second becomes the command's result.
    PF_Err expected;
  } cases[] = {{1, PF_Err_NONE}, {2, 77}};
  host.setPopup(idValue(ParamId::RemovalStyle), 3);
  for (const Case& c : cases) {
    host.clearFaults();
    host.clearLog();
    host.failAt(standin::Op::UpdateParamUI, c.failingCall, 77);
    standin::Command command(host);
    EXPECT_EQ(command.run(PF_Cmd_UPDATE_PARAMS_UI), c.expected);
    EXPECT_EQ(host.log(standin::Op::UpdateParamUI).size(), 2u);
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

// Collapsing is meaningless for the types that show no twirly.
TEST_F(StyleControlsTest, DisableCollapsesOnlyTypesWithATwirly) {
  standin::Command command(host);
  // disableParamUI is called without command.run, so the test enters the command itself and holds
  // the scope for the whole loop.
  const auto scope = command.enter();
  RenderContext context(&command.in(), &command.out(), command.params().data(), nullptr);
  for (PF_ParamType type = -2; type <= 14; ++type) {
    PF_ParamDef& record = command.param(kMirror);
    record.param_type = type;
    record.flags = 0;
    host.clearLog();
    ASSERT_EQ(disableParamUI(context, kMirror), PF_Err_NONE);
    // Types 0, 4 to 7, 11 and 12 must keep their flags at 0. The others from -2 to 14, negative
    // ones included, get the collapse flag, so the exceptions are a fixed list and collapsing is
    // the default.
    const bool noTwirly = type == 0 || (type >= 4 && type <= 7) || type == 11 || type == 12;
    const auto updates = host.log(standin::Op::UpdateParamUI);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].def.flags, noTwirly ? 0 : PF_ParamFlag_COLLAPSE_TWIRLY) << type;
    EXPECT_EQ(record.flags, 0) << "the host's record was written";
  }
}

}  // namespace
