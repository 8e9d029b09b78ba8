// A control's value at one time, checked out from the host for one scope.
#pragma once

#include <cstring>

#include "host/effect_api.h"
#include "host/fixed.h"
#include "params/param_ids.h"

class ScopedParam {
 public:
  // A control the host refuses reads as all zero.
  ScopedParam(PF_InData* inData, PF_ParamIndex index, A_long time, A_long timeStep,
              A_u_long timeScale)
      : inData_(inData) {
    std::memset(&def_, 0, sizeof def_);
    held_ = inData_->inter.checkout_param(inData_->effect_ref, index, time, timeStep, timeScale,
                                          &def_) == PF_Err_NONE;
  }
  // At the command's current time.
  ScopedParam(PF_InData* inData, PF_ParamIndex index)
      : ScopedParam(inData, index, inData->current_time, inData->time_step, inData->time_scale) {}
  // Only what the host handed out goes back; the code is of no use here.
  ~ScopedParam() {
    if (held_) inData_->inter.checkin_param(inData_->effect_ref, &def_);
  }
  ScopedParam(const ScopedParam&) = delete;
  ScopedParam& operator=(const ScopedParam&) = delete;

  const PF_ParamDef& def() const { return def_; }

 private:
  PF_InData* inData_;
  PF_ParamDef def_;
  bool held_;
};

// The effect's controls at one time, each checked out and back in before the
// next is read, so the order of the calls is the order of the reads.
class ControlsAt {
 public:
  ControlsAt(PF_InData* inData, A_long time, A_long timeStep, A_u_long timeScale)
      : inData_(inData), time_(time), timeStep_(timeStep), timeScale_(timeScale) {}
  // At the command's current time.
  explicit ControlsAt(PF_InData* inData)
      : ControlsAt(inData, inData->current_time, inData->time_step, inData->time_scale) {}

  struct Point {
    double x, y;  // layer pixels at full resolution
  };
  Point point(ParamId id) const {
    const ScopedParam p = at(id);
    return {fixedToDouble(p.def().u.td.x_value), fixedToDouble(p.def().u.td.y_value)};
  }
  double fixed(ParamId id) const { return fixedToDouble(at(id).def().u.fd.value); }
  A_long popup(ParamId id) const { return at(id).def().u.pd.value; }
  A_long slider(ParamId id) const { return at(id).def().u.sd.value; }

 private:
  ScopedParam at(ParamId id) const {
    return ScopedParam(inData_, idValue(id), time_, timeStep_, timeScale_);
  }

  PF_InData* inData_;
  A_long time_;
  A_long timeStep_;
  A_u_long timeScale_;
};
