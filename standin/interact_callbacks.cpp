// Interact callbacks: add_param during parameter set-up, checkout_param and
// checkin_param of a control at any time.
#include <algorithm>

#include "standin/host_impl.h"

namespace standin {
namespace {

// The call gets its copy of the arguments in the first lambda, and the second does the work. index
// is only recorded here: the control goes through appendControl whatever index says. A null def
// leaves a call that holds nothing but the index, then returns PF_Err_BAD_CALLBACK_PARAM.
PF_Err PF_CALL addParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDefPtr def) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::AddParam, c,
      [&](Call& call) {
        call.index = index;
        if (def == nullptr) return;
        call.def = *def;
        // The popup fields have a meaning only for that type, so param_type is tested before
        // namesptr is read. A null namesptr leaves call.text as it was.
        if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr != nullptr)
          call.text = def->u.pd.u.namesptr;
      },
      [&](Call&, const Hit&) -> PF_Err {
        if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        std::lock_guard lock(c->h.mu);
        c->h.appendControl(*def);
        return PF_Err_NONE;
      });
}

// Writes the control's value at what_time into the caller's structure. The address of that
// structure is the key for everything that follows, so checkinParam must be given the same
// pointer.
PF_Err PF_CALL checkoutParam(PF_ProgPtr ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckoutParam, c,
      [&](Call& call) {
        call.index = index;
        call.time = what_time;
        call.timeStep = time_step;
        call.timeScale = time_scale;
      },
      [&](Call& call, const Hit&) -> PF_Err {
        if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        PF_ParamDef d{};
        {
          // One lock covers the range check and the read, so the list cannot change between them.
          // It is released before layerWorld runs.
          std::lock_guard lock(c->h.mu);
          if (index < 0 || static_cast<std::size_t>(index) >= c->h.controls.size())
            return PF_Err_INVALID_INDEX;
          d = c->h.controlAt(index, what_time, c->settings);
        }
        if (d.param_type == PF_Param_LAYER) {
          auto world = c->layerWorld(c->frameAt(what_time, time_step, time_scale), c->layerRect());
          d.u.ld = world->pf();
          call.data = d.u.ld.data;
          call.rect = worldRect(d.u.ld);
          // d.u.ld is a copy of the world's record, but its data pointer leads to pixels that the
          // world owns. Moving the owner into paramWorlds keeps them alive after this call
          // returns.
          c->paramWorlds.emplace_back(param, std::move(world));
        }
        *param = d;
        call.def = d;
        c->paramsOut.insert(param);
        book(*c, [](Ledger& l) { ++l.params; });
        return PF_Err_NONE;
      });
}

PF_Err PF_CALL checkinParam(PF_ProgPtr ref, PF_ParamDef* param) {
  Command::Impl* c = commandOf(ref);
  return serve(
      Op::CheckinParam, c,
      [&](Call& call) {
        if (param == nullptr) return;
        call.def = *param;
        call.index = param->uu.id;
      },
      [&](Call&, const Hit&) -> PF_Err {
        if (param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
        // An address that is not listed was never checked out or has already come back. It counts
        // as a stray and leaves the params count alone.
        auto it = c->paramsOut.find(param);
        if (it == c->paramsOut.end()) {
          book(*c, [](Ledger& l) { ++l.strayParamCheckins; });
          return PF_Err_BAD_CALLBACK_PARAM;
        }
        c->paramsOut.erase(it);
        // Only layer parameters put a world here, so finding none is normal.
        auto w = std::find_if(c->paramWorlds.begin(), c->paramWorlds.end(),
                              [&](const auto& e) { return e.first == param; });
        if (w != c->paramWorlds.end()) c->paramWorlds.erase(w);
        book(*c, [](Ledger& l) { --l.params; });
        return PF_Err_NONE;
      });
}

}  // namespace

// Built once, on the first call, so the reference stays valid for callers that store it. Slots
// without an assignment are null.
const PF_InteractCallbacks& interactCallbacks() {
  static const PF_InteractCallbacks kTable = [] {
    PF_InteractCallbacks t{};
    t.checkout_param = &checkoutParam;
    t.checkin_param = &checkinParam;
    t.add_param = &addParam;
    return t;
  }();
  return kTable;
}

}  // namespace standin
