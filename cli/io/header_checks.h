// What a file's header may claim, checked before any pixel is decoded: a
// damaged or hostile header is an input error, never a crash, an abort or
// gigabytes taken by a reader that believed it. Each check returns "" for
// a header that passes, else the reason, for a message that names the file.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <istream>
#include <string>

namespace cli {

// The unsigned field of 32 or 16 bits at byte `at` of a header `b` (which
// holds it), big- or little-endian.
std::uint32_t field32(const std::string& b, std::size_t at, bool big);
std::uint16_t field16(const std::string& b, std::size_t at, bool big);

// Bytes a run may use: the machine's memory, or less where the process or
// its control group is given less.
std::uint64_t memoryLimit();

// A DPX file's header, read here because the library trusts fields (the
// user data's size, the image's size) that crash it: the first bytes of the
// file (the 2048 of its headers, fewer when the file is shorter) and the
// file's size. Files that are not DPX pass.
std::string dpxHeaderFault(const std::string& head, std::uintmax_t fileBytes);

// A header as the library read it (`format`: its name of the file type)
// against the file's size, at the most a file of that type and compression
// can plausibly unpack to (generous: a flat-colour plate compresses very
// well), and against `memory` (see memoryLimit), of which one frame's
// pixels, as stored and as a float layer, may take half; the windows'
// corners within the coordinates' range, the display window within
// `memory` as readImage holds it; a TIFF's photometric tag consistent with
// its channels.
std::string headerFault(const OIIO::ImageSpec& spec, const std::string& format,
                        std::uintmax_t fileBytes, std::uint64_t memory);

// A PNG file's chunks, walked before the library sees them: each within
// the file and its checksum right, up to IEND (or, unless `whole`, up to the
// first image data, all the library reads to open it). The library's own
// complaint would reach standard error, past the log. Files that are not
// PNG pass.
std::string pngChunkFault(std::istream& file, bool whole);

}  // namespace cli
