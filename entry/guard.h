// The one guard between the effect and the host: no exception crosses it.
// Anything the handler built on its frame (a render context and its suites)
// has been destroyed before the code is returned.
#pragma once

#include <new>

#include "host/effect_api.h"

template <typename Handler>
PF_Err guarded(Handler&& handler) noexcept {
  try {
    return handler();
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (const PF_Err& err) {
    return err;
  } catch (...) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
}
