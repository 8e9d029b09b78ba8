// A control's value at one time, checked out from the host for one scope.
#pragma once

#include <cstring>

#include "host/effect_api.h"
#include "host/fixed.h"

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
