#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "params/param_ids.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

// 1.0 in 16.16 fixed point, so 50 * kOne is 50.0 and 0x8000 is 0.5.
constexpr PF_Fixed kOne = 0x10000;

// What the host must receive for each control: everything not set here is zero.
std::vector<PF_ParamDef> expectedControls() {
  std::vector<PF_ParamDef> defs(7);
  // memset also clears padding and unused union bytes, which the later memcmp would otherwise see.
  for (PF_ParamDef& d : defs) std::memset(&d, 0, sizeof d);
  const auto named = [](PF_ParamDef& d, A_long id, PF_ParamType type, const char* name,
                        PF_ParamUIFlags ui, PF_ParamFlags flags) {
    d.uu.id = id;
    d.param_type = type;
    std::strcpy(d.name, name);
    d.ui_flags = ui;
    d.flags = flags;
  };
  named(defs[0], 1, PF_Param_POINT, "Point A", 0, 0);
  defs[0].u.td.x_value = defs[0].u.td.x_dephault = 50 * kOne;
  defs[0].u.td.y_value = defs[0].u.td.y_dephault = 75 * kOne;
  named(defs[1], 2, PF_Param_POINT, "Point B", 0, 0);
  defs[1].u.td.x_value = defs[1].u.td.x_dephault = 50 * kOne;
  defs[1].u.td.y_value = defs[1].u.td.y_dephault = 25 * kOne;

  named(defs[2], 3, PF_Param_POPUP, "Removal Style", 0, 66);
  // Popup choices count from 1, so 3 selects Displace, the third name in the list.
  defs[2].u.pd.value = 3;
  defs[2].u.pd.dephault = 3;
  defs[2].u.pd.num_choices = 4;

  // Minimums are not set and so stay zero. For Thickness the values mean a valid limit of 100.0, a
  // slider limit of 20.0 and a default of 2.0.
  const auto fixed = [](PF_ParamDef& d, PF_Fixed validMax, PF_Fixed sliderMax, PF_Fixed value,
                        A_short precision, A_short display) {
    d.u.fd.valid_max = validMax;
    d.u.fd.slider_max = sliderMax;
    d.u.fd.value = d.u.fd.dephault = value;
    d.u.fd.precision = precision;
    d.u.fd.display_flags = display;
  };
  named(defs[3], 4, PF_Param_FIX_SLIDER, "Thickness", 0, 0);
  fixed(defs[3], 0x640000, 0x140000, 0x20000, 2, 0);
  named(defs[4], 5, PF_Param_FIX_SLIDER, "Slope", 0, 0);
  fixed(defs[4], kOne, kOne, 0x8000, 1, 1);
  named(defs[5], 6, PF_Param_FIX_SLIDER, "Mirror Blend", 0, 32);
  fixed(defs[5], kOne, kOne, 0x4000, 1, 1);

  named(defs[6], 7, PF_Param_SLIDER, "Frame Offset", 32, 32);
  defs[6].u.sd.valid_min = -120;
  defs[6].u.sd.valid_max = 120;
  defs[6].u.sd.slider_min = -10;
  defs[6].u.sd.slider_max = 10;
  defs[6].u.sd.value = defs[6].u.sd.dephault = 5;
  return defs;
}

using ParamsSetupTest = test_support::EffectHostTest;

TEST_F(ParamsSetupTest, SevenControlsWithExactDefinitions) {
  standin::Command command(host);
  // The count starts at 1 for the input layer, so seven added controls make 8.
  command.out().num_params = 1;
  ASSERT_EQ(command.run(PF_Cmd_PARAMS_SETUP), PF_Err_NONE);
  EXPECT_EQ(command.out().num_params, 8);

  const std::vector<standin::Call> calls = host.log(standin::Op::AddParam);
  const std::vector<PF_ParamDef> expected = expectedControls();
  ASSERT_EQ(calls.size(), expected.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    PF_ParamDef got = calls[i].def;
    EXPECT_EQ(calls[i].index, -1) << "controls are appended";
    // The choices are a pointer; its text is checked on its own.
    if (got.param_type == PF_Param_POPUP) {
      EXPECT_STREQ(got.u.pd.u.namesptr, "Fade|Frame Offset|Displace|Displace Horizontal");
      EXPECT_EQ(calls[i].text, "Fade|Frame Offset|Displace|Displace Horizontal");
      // Cleared in the local copy because the expected record holds null there and an address
      // could not match.
      got.u.pd.u.namesptr = nullptr;
    }
    EXPECT_EQ(std::memcmp(&got, &expected[i], sizeof got), 0)
        << "control " << i + 1 << " (" << expected[i].name << ") differs from its definition";
  }
  // Frame Offset arrives greyed out to match the default style; Mirror Blend does not.
  EXPECT_EQ(calls[6].def.ui_flags & PF_PUI_DISABLED, PF_PUI_DISABLED);
  EXPECT_EQ(calls[5].def.ui_flags & PF_PUI_DISABLED, 0);
}

TEST_F(ParamsSetupTest, StopsAtTheFirstRejectedControl) {
  // Refuses the fourth control, Thickness, after three were accepted.
  host.failAt(standin::Op::AddParam, 4, PF_Err_OUT_OF_MEMORY);
  standin::Command command(host);
  command.out().num_params = 1;
  EXPECT_EQ(command.run(PF_Cmd_PARAMS_SETUP), PF_Err_OUT_OF_MEMORY);
  // The count stays untouched on failure, even though three controls had already been added.
  EXPECT_EQ(command.out().num_params, 1);
  const std::vector<standin::Call> calls = host.log(standin::Op::AddParam);
  // The refused call is logged too, so four entries mean that no fifth control was tried.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].def.uu.id, idValue(ParamId::Thickness));
  EXPECT_EQ(calls[3].result, PF_Err_OUT_OF_MEMORY);
}

}  // namespace
