/*
 * Registers the effect's seven controls with the host, one add_param call for each, and then
 * reports the parameter count. A single builder record is zeroed, filled in and sent for one
 * control after another, so a reference returned by start describes a control only until the next
 * start. The order of the blocks has to follow ParamId, because other code uses those ids as
 * indices into the host's parameter list. An error from the host ends the set-up before the count
 * is written.
 */
#include "params/params_setup.h"

#include <cstring>

#include "host/fixed.h"
#include "params/control_names.h"
#include "params/param_ids.h"
#include "params/removal_styles.h"

namespace {

// Every control starts from a zeroed record; the host reads unset fields as 0.
class ControlBuilder {
 public:
  explicit ControlBuilder(PF_InData* inData) : inData_(inData) {}

  // Returns the shared record for the caller to fill in the fields of its type; nothing reaches
  // the host until add is called.
  PF_ParamDef& start(PF_ParamType type, const char* name, PF_ParamUIFlags uiFlags,
                     PF_ParamFlags flags) {
    std::memset(&def_, 0, sizeof def_);
    def_.param_type = type;
    def_.ui_flags = uiFlags;
    def_.flags = flags;
    std::strncpy(def_.name, name, sizeof def_.name);
    // strncpy writes no terminator when the name fills the whole field, so the last byte is set by
    // hand and a longer name is cut.
    def_.name[sizeof def_.name - 1] = '\0';
    return def_;
  }

  PF_Err add(ParamId id) {
    def_.uu.id = idValue(id);
    // Index -1 appends behind the controls already added, so the order of the calls decides each
    // control's index.
    return inData_->inter.add_param(inData_->effect_ref, -1, &def_);
  }

 private:
  PF_InData* inData_;
  PF_ParamDef def_;
};

void setPoint(PF_ParamDef& def, PF_Fixed x, PF_Fixed y) {
  def.u.td.x_value = def.u.td.x_dephault = x;
  def.u.td.y_value = def.u.td.y_dephault = y;
}

// The valid range limits the value itself, the slider range only what dragging covers. Thickness,
// for example, accepts up to 100 while its slider ends at 20. Both ranges start at 0.
void setFixedSlider(PF_ParamDef& def, PF_Fixed validMax, PF_Fixed sliderMax, PF_Fixed dephault,
                    A_short precision, A_short displayFlags) {
  PF_FixedSliderDef& fd = def.u.fd;
  fd.value_str[0] = fd.value_desc[0] = '\0';
  fd.valid_min = fd.slider_min = 0;
  fd.valid_max = validMax;
  fd.slider_max = sliderMax;
  fd.value = fd.dephault = dephault;
  fd.precision = precision;
  fd.display_flags = displayFlags;
}

}  // namespace

PF_Err paramsSetup(PF_InData* inData, PF_OutData* outData, PF_ParamDef* /*params*/[]) {
  ControlBuilder control(inData);

  // Point defaults are percentages of the layer: a vertical wire through the middle.
  setPoint(control.start(PF_Param_POINT, controlName(ParamId::PointA).name, 0, 0), fixedFromInt(50),
           fixedFromInt(75));
  if (const PF_Err err = control.add(ParamId::PointA)) return err;

  setPoint(control.start(PF_Param_POINT, controlName(ParamId::PointB).name, 0, 0), fixedFromInt(50),
           fixedFromInt(25));
  if (const PF_Err err = control.add(ParamId::PointB)) return err;

  {
    // Supervision makes the host report a change of style, and the style cannot be keyframed.
    PF_ParamDef& def = control.start(PF_Param_POPUP, controlName(ParamId::RemovalStyle).name, 0,
                                     PF_ParamFlag_SUPERVISE | PF_ParamFlag_CANNOT_TIME_VARY);
    def.u.pd.value = def.u.pd.dephault = static_cast<A_short>(idValue(RemovalStyle::Displace));
    def.u.pd.num_choices = static_cast<A_short>(kRemovalStyles.size());
    // The record keeps only a pointer to the text, which is why the string lives in static
    // storage.
    def.u.pd.u.namesptr = kRemovalStylePopup.data();
    if (const PF_Err err = control.add(ParamId::RemovalStyle)) return err;
  }

  setFixedSlider(control.start(PF_Param_FIX_SLIDER, controlName(ParamId::Thickness).name, 0, 0),
                 fixedFromInt(100), fixedFromInt(20), fixedFromInt(2), 2, 0);
  if (const PF_Err err = control.add(ParamId::Thickness)) return err;

  // The stored value is a fraction: 1.0 is the maximum and shows as 100 percent, and the default
  // of 50 percent is 0.5.
  setFixedSlider(control.start(PF_Param_FIX_SLIDER, controlName(ParamId::Slope).name, 0, 0),
                 fixedFromInt(1), fixedFromInt(1), fixedFromPercent(50), 1,
                 PF_ValueDisplayFlag_PERCENT);
  if (const PF_Err err = control.add(ParamId::Slope)) return err;

  setFixedSlider(control.start(PF_Param_FIX_SLIDER, controlName(ParamId::MirrorBlend).name, 0,
                               PF_ParamFlag_COLLAPSE_TWIRLY),
                 fixedFromInt(1), fixedFromInt(1), fixedFromPercent(25), 1,
                 PF_ValueDisplayFlag_PERCENT);
  if (const PF_Err err = control.add(ParamId::MirrorBlend)) return err;

  {
    // Disabled from the start: the default style does not use it.
    PF_ParamDef& def = control.start(PF_Param_SLIDER, controlName(ParamId::FrameOffset).name,
                                     PF_PUI_DISABLED, PF_ParamFlag_COLLAPSE_TWIRLY);
    PF_SliderDef& sd = def.u.sd;
    sd.value_str[0] = sd.value_desc[0] = '\0';
    // Frames relative to the current time, negative ones being earlier.
    sd.valid_min = -120;
    sd.valid_max = 120;
    sd.slider_min = -10;
    sd.slider_max = 10;
    sd.value = sd.dephault = 5;
    if (const PF_Err err = control.add(ParamId::FrameOffset)) return err;
  }

  // Counts the host's input layer too: 1 + 7 = 8.
  outData->num_params = kParamCount;
  return PF_Err_NONE;
}
