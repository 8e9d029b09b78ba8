// The one place that decides how an entry point leaves the module.
#pragma once

#if defined(_WIN32)
#define FERROWISP_EXPORT extern "C" __declspec(dllexport)
#else
#define FERROWISP_EXPORT extern "C" __attribute__((visibility("default")))
#endif
