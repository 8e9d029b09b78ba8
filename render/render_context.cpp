#include "render/render_context.h"

PF_PixelFormat RenderContext::resolvePixelFormat() {
  if (pixelFormat != PF_PixelFormat_INVALID) return pixelFormat;
  if (output == nullptr) return PF_PixelFormat_INVALID;

  // Not kept in `suites`: asked once per context and given back at once.
  const ScopedSuite world(inData->pica_basicP, kPFWorldSuite, kPFWorldSuiteVersion2);
  if (const auto* suite = world.get<PF_WorldSuite2>()) {
    suite->PF_GetPixelFormat(output, &pixelFormat);  // a failure leaves INVALID
  } else {
    // The flags cannot tell a float world: without the suite it renders as 8 or 16 bit.
    pixelFormat =
        (output->world_flags & PF_WorldFlag_DEEP) ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
  }
  return pixelFormat;
}
