// Raising a host error code from deep inside a command. The entry point's
// guard catches it and hands the code back to the host.
#pragma once

#include "host/effect_api.h"

[[noreturn]] inline void raiseError(PF_Err code) { throw PF_Err{code}; }
