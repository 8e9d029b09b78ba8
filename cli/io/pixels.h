// Between image files' float RGBA and the host's ARGB worlds, and the views
// of a result a user can ask for.
#pragma once

#include <cstddef>
#include <string>

#include "cli/io/image_io.h"
#include "standin/world.h"

namespace cli {

// `n` half floats (as a file stores them) as floats, exactly as OpenImageIO
// converts them, signalling NaNs' bits included.
void floatsOfHalves(const void* halves, float* dst, std::size_t n);

// The layer as the host hands it at a depth and downsample factor: point
// sampled, as the stand-in's frame sources are.
standin::World layerWorld(const Image& image, standin::Depth depth, PF_RationalScale dsX,
                          PF_RationalScale dsY);
// The world's pixels; origin and extent are ignored.
Image imageOf(const standin::World& world);
// Copies the world into `frame` at the world's origin, clipped to the frame.
void placeInto(const standin::World& world, Image& frame);

enum class View { Result, Difference, SideBySide };
// "result", "difference" or "side-by-side", any case; throws a usage Failure.
View parseView(const std::string& text);

// Difference: the absolute difference per colour channel, a change of alpha
// shown in all three, on opaque black. Side by side: input left, result right.
Image viewOf(View view, const Image& input, const Image& result);

}  // namespace cli
