/*
 * Implements a pixel buffer whose surroundings reveal stray writes, plus comparing, converting and
 * copying such buffers. One allocation holds a tag, a front guard, the rows with their padding,
 * and a back guard; guards and padding carry a known byte pattern. reset lays all of this out, and
 * checkGuards later tests the pattern. With AddressSanitizer, guardReads also poisons these areas
 * so that reads are caught, and the poison has to be lifted before the block is checked, reused or
 * freed.
 */
#include "standin/world.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define STANDIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STANDIN_ASAN 1
#endif
#endif
#if defined(STANDIN_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace standin {
namespace {

#if defined(STANDIN_ASAN)
void poison(const std::byte* p, std::size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void unpoison(const std::byte* p, std::size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
// Without AddressSanitizer read guarding has no effect; only the byte pattern remains.
void poison(const std::byte*, std::size_t) {}
void unpoison(const std::byte*, std::size_t) {}
#endif

// Block layout: tag, front guard, pixel rows (padding included), back guard.
constexpr std::size_t kAlign = 64;
// Head and guard are multiples of kAlign, so the pixels start 128 bytes into the block and are
// themselves 64-byte aligned.
constexpr std::size_t kHead = 64;
constexpr std::size_t kGuard = 64;
// A larger tag would run into the front guard.
static_assert(sizeof(WorldTag) <= kHead);

// Steps by 31 per byte, so canary(0) is 0xA5 and canary(1) is 0xC4. As 31 is odd, 256 successive
// bytes all differ, and a run of one repeated value cannot pass for the pattern.
constexpr std::byte canary(std::size_t i) { return static_cast<std::byte>(0xA5u + 31u * i); }

void writePattern(std::byte* p, std::size_t n, std::size_t seed) {
  for (std::size_t i = 0; i < n; ++i) p[i] = canary(seed + i);
}
bool patternIntact(const std::byte* p, std::size_t n, std::size_t seed) {
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != canary(seed + i)) return false;
  }
  return true;
}

// Clamps to 0..1 and rounds to nearest, halves upwards: with a max of 255, 0.5 gives 127.5 and is
// stored as 128. Infinity becomes max.
template <typename Channel>
Channel channelFromFloat(float v, double max) {
  if (!(v > 0.0f)) return 0;  // also NaN
  const double c = std::min(static_cast<double>(v), 1.0) * max;
  return static_cast<Channel>(std::lround(c));
}

}  // namespace

const char* depthName(Depth d) {
  switch (d) {
    case Depth::U8:
      return "8-bit";
    case Depth::U16:
      return "16-bit";
    case Depth::F32:
      break;
  }
  return "float";
}

std::optional<Depth> depthOfFormat(PF_PixelFormat format) {
  switch (format) {
    case PF_PixelFormat_ARGB32:
      return Depth::U8;
    case PF_PixelFormat_ARGB64:
      return Depth::U16;
    case PF_PixelFormat_ARGB128:
      return Depth::F32;
    default:
      return std::nullopt;
  }
}

template <typename Pixel>
Pixel fromFloat(const PF_PixelFloat& f) {
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    return f;
  } else {
    using C = typename PixelTraits<Pixel>::Channel;
    constexpr double max = PixelTraits<Pixel>::max;
    return Pixel{channelFromFloat<C>(f.alpha, max), channelFromFloat<C>(f.red, max),
                 channelFromFloat<C>(f.green, max), channelFromFloat<C>(f.blue, max)};
  }
}

template <typename Pixel>
PF_PixelFloat toFloat(const Pixel& p) {
  if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
    return p;
  } else {
    constexpr double max = PixelTraits<Pixel>::max;
    auto f = [](double c) { return static_cast<float>(c / max); };
    return PF_PixelFloat{f(p.alpha), f(p.red), f(p.green), f(p.blue)};
  }
}

// The templates are defined only in this file, so other files need these instantiations to link.
template PF_Pixel8 fromFloat<PF_Pixel8>(const PF_PixelFloat&);
template PF_Pixel16 fromFloat<PF_Pixel16>(const PF_PixelFloat&);
template PF_PixelFloat fromFloat<PF_PixelFloat>(const PF_PixelFloat&);
template PF_PixelFloat toFloat<PF_Pixel8>(const PF_Pixel8&);
template PF_PixelFloat toFloat<PF_Pixel16>(const PF_Pixel16&);
template PF_PixelFloat toFloat<PF_PixelFloat>(const PF_PixelFloat&);

// ---- World ------------------------------------------------------------------
void World::Block::operator()(std::byte* p) const {
  ::operator delete[](p, std::align_val_t{kAlign});
}

// Even an empty world gets a block with a tag and guards; only a moved-from one has none.
World::World() { reset(Depth::U8, 0, 0); }

World::World(Depth depth, A_long width, A_long height, A_long rowPadding, Init init) {
  reset(depth, width, height, rowPadding, init);
}

// The block itself stays where it is, so the pointers in the copied record and in the tag remain
// right. The source is left without a block and with an empty record, and reset can make it usable
// again.
World::World(World&& o) noexcept
    : block_(std::move(o.block_)),
      capacity_(o.capacity_),
      depth_(o.depth_),
      rec_(o.rec_),
      readGuarded_(o.readGuarded_) {
  o.capacity_ = 0;
  o.rec_ = PF_EffectWorld{};
  o.readGuarded_ = false;
}

World& World::operator=(World&& o) noexcept {
  if (this != &o) {
    // Has to come before block_ is replaced: the old block would otherwise be freed while still
    // poisoned, and capacity_ still describes it here.
    liftReadGuards();
    block_ = std::move(o.block_);
    capacity_ = o.capacity_;
    depth_ = o.depth_;
    rec_ = o.rec_;
    readGuarded_ = o.readGuarded_;
    o.capacity_ = 0;
    o.rec_ = PF_EffectWorld{};
    o.readGuarded_ = false;
  }
  return *this;
}

World::~World() { liftReadGuards(); }

void World::liftReadGuards() const {
  // The sum is the full size that reset allocated, so poison is lifted wherever it was placed. A
  // moved-from world has no block to touch.
  if (readGuarded_ && block_) unpoison(block_.get(), kHead + kGuard + capacity_ + kGuard);
}

// Poisons everything outside the visible pixels except the tag, which must stay readable.
void World::placeReadGuards() const {
  const std::byte* pixels = block_.get() + kHead + kGuard;
  const std::size_t span =
      static_cast<std::size_t>(rec_.rowbytes) * static_cast<std::size_t>(rec_.height);
  poison(pixels - kGuard, kGuard);
  poison(pixels + span, capacity_ - span + kGuard);  // the back guard and any unused capacity
  const std::size_t rowBytes = static_cast<std::size_t>(rec_.width) * bytesPerPixel(depth_);
  const std::size_t pad = static_cast<std::size_t>(rec_.rowbytes) - rowBytes;
  for (A_long y = 0; pad != 0 && y < rec_.height; ++y) {
    poison(pixels + static_cast<std::size_t>(y) * rec_.rowbytes + rowBytes, pad);
  }
}

void World::guardReads() {
  if (!block_) return;
  readGuarded_ = true;
  placeReadGuards();
}

// Gives the world a new shape, reusing the block when it is large enough. Pointers to the old
// pixels may dangle afterwards.
void World::reset(Depth depth, A_long width, A_long height, A_long rowPadding, Init init) {
  // Must run while capacity_ still matches the block, and before fill and writeCanaries write to
  // areas that may be poisoned.
  liftReadGuards();
  readGuarded_ = false;
  if (width < 0 || height < 0 || rowPadding < 0 || rowPadding % 4 != 0) {
    throw std::invalid_argument("standin::World: negative size or padding not a multiple of 4");
  }
  // Computed in 64 bits so that the check below sees the true value: 200,000,000 float pixels of
  // 16 bytes need 3,200,000,000 bytes, more than a 32-bit rowbytes can hold.
  const std::int64_t rowbytes =
      static_cast<std::int64_t>(width) * bytesPerPixel(depth) + rowPadding;
  if (rowbytes > std::numeric_limits<A_long>::max()) {
    throw std::invalid_argument("standin::World: row too wide");
  }
  const auto need = static_cast<std::size_t>(rowbytes) * static_cast<std::size_t>(height);
  bool fresh = false;
  if (!block_ || need > capacity_) {
    // The old block goes first, so both are never held at once. If the allocation throws, an empty
    // block_ and a capacity_ of zero still agree.
    block_.reset();
    capacity_ = 0;
    const std::size_t total = kHead + kGuard + need + kGuard;
    block_.reset(static_cast<std::byte*>(::operator new[](total, std::align_val_t{kAlign})));
    capacity_ = need;
    fresh = true;
  }
  depth_ = depth;
  std::byte* pixels = block_.get() + kHead + kGuard;
  // Written on every reset, also into a reused block, because the end address, row size and height
  // change. The end follows the current size, not the capacity.
  auto* tag = ::new (block_.get()) WorldTag{
      kWorldTagMagic, depth, pixels, pixels + need, rowbytes, rowbytes - rowPadding, height};

  rec_ = PF_EffectWorld{};
  rec_.reserved1 = tag;
  rec_.world_flags = worldFlags(depth);
  rec_.data = pixels;
  rec_.rowbytes = static_cast<A_long>(rowbytes);
  rec_.width = width;
  rec_.height = height;
  rec_.extent_hint = PF_Rect{0, 0, width, height};
  rec_.pix_aspect_ratio = PF_RationalScale{1, 1};

  // A new block has no content to keep, so Keep turns into Zero there. In a reused block Keep
  // leaves whatever bytes were there.
  fill(fresh && init == Init::Keep ? Init::Zero : init);
  // Comes after the record is filled in, since the places of the back guard and the padding are
  // derived from it.
  writeCanaries();
}

// Copies row by row and leaves out the padding, which already holds the new world's own pattern.
// Origin and extent are carried over, read guarding is not.
World World::clone() const {
  World w(depth_, rec_.width, rec_.height, rowPadding(), Init::Keep);
  const std::size_t rowBytes = static_cast<std::size_t>(rec_.width) * bytesPerPixel(depth_);
  for (A_long y = 0; y < rec_.height; ++y) {
    std::memcpy(
        static_cast<std::byte*>(w.rec_.data) + static_cast<std::ptrdiff_t>(y) * w.rec_.rowbytes,
        static_cast<const std::byte*>(rec_.data) + static_cast<std::ptrdiff_t>(y) * rec_.rowbytes,
        rowBytes);
  }
  w.rec_.origin_x = rec_.origin_x;
  w.rec_.origin_y = rec_.origin_y;
  w.rec_.extent_hint = rec_.extent_hint;
  return w;
}

void World::setOrigin(A_long x, A_long y) {
  rec_.origin_x = x;
  rec_.origin_y = y;
}

void World::setExtent(const PF_Rect& r) { rec_.extent_hint = r; }

void World::checkX(A_long x) const {
  if (x < 0 || x >= rec_.width) throw std::out_of_range("standin::World: column outside the world");
}

PF_PixelFloat World::get(A_long x, A_long y) const {
  // withPixelType passes a pixel whose type stands for the depth; only its type is used, to pick
  // the right at and toFloat.
  return withPixelType(depth_, [&](auto zero) { return toFloat(at<decltype(zero)>(x, y)); });
}

void World::set(A_long x, A_long y, const PF_PixelFloat& p) {
  withPixelType(depth_, [&](auto zero) {
    using P = decltype(zero);
    at<P>(x, y) = fromFloat<P>(p);
  });
}

void World::fill(Init init) {
  if (init == Init::Keep) return;
  const int value = init == Init::Zero ? 0 : 0xCD;
  const std::size_t rowBytes = static_cast<std::size_t>(rec_.width) * bytesPerPixel(depth_);
  auto* base = static_cast<std::byte*>(rec_.data);
  // Without padding the rows are contiguous and one memset covers them. With padding each row is
  // filled alone, so the pattern between rows survives.
  if (rowBytes == static_cast<std::size_t>(rec_.rowbytes)) {
    std::memset(base, value, rowBytes * static_cast<std::size_t>(rec_.height));
    return;
  }
  for (A_long y = 0; y < rec_.height; ++y) {
    std::memset(base + static_cast<std::ptrdiff_t>(y) * rec_.rowbytes, value, rowBytes);
  }
}

// The seeds are 0 for the front guard, 64 for the back guard and 128 + y for the padding of row y.
// guardsIntact has to use the same ones. As the seed changes with y, padding copied from a
// neighbouring row is noticed.
void World::writeCanaries() {
  auto* pixels = block_.get() + kHead + kGuard;
  const std::size_t span =
      static_cast<std::size_t>(rec_.rowbytes) * static_cast<std::size_t>(rec_.height);
  writePattern(pixels - kGuard, kGuard, 0);
  writePattern(pixels + span, kGuard, kGuard);
  const std::size_t rowBytes = static_cast<std::size_t>(rec_.width) * bytesPerPixel(depth_);
  const std::size_t pad = static_cast<std::size_t>(rec_.rowbytes) - rowBytes;
  for (A_long y = 0; pad != 0 && y < rec_.height; ++y) {
    writePattern(pixels + static_cast<std::size_t>(y) * rec_.rowbytes + rowBytes, pad,
                 2 * kGuard + y);
  }
}

// Checking means reading the guards, which AddressSanitizer would report while they are poisoned.
// They are therefore lifted for the check and placed again before returning.
bool World::checkGuards() const {
  if (!block_) return true;
  if (readGuarded_) {
    liftReadGuards();
    const bool intact = guardsIntact();
    placeReadGuards();
    return intact;
  }
  return guardsIntact();
}

bool World::guardsIntact() const {
  const auto* pixels = block_.get() + kHead + kGuard;
  const std::size_t span =
      static_cast<std::size_t>(rec_.rowbytes) * static_cast<std::size_t>(rec_.height);
  if (!patternIntact(pixels - kGuard, kGuard, 0) || !patternIntact(pixels + span, kGuard, kGuard)) {
    return false;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(rec_.width) * bytesPerPixel(depth_);
  const std::size_t pad = static_cast<std::size_t>(rec_.rowbytes) - rowBytes;
  for (A_long y = 0; pad != 0 && y < rec_.height; ++y) {
    if (!patternIntact(pixels + static_cast<std::size_t>(y) * rec_.rowbytes + rowBytes, pad,
                       2 * kGuard + y)) {
      return false;
    }
  }
  return true;
}

// ---- Comparison and conversion ------------------------------------------------
void copyPlaced(const World& from, World& to) {
  if (from.depth() != to.depth())
    throw std::logic_error("standin::copyPlaced: the worlds are of different depths");
  const PF_EffectWorld& f = from.pf();
  const PF_EffectWorld& t = to.pf();
  // In 64 bits: origins may lie anywhere.
  const auto clampTo = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return std::clamp(v, lo, hi);
  };
  // dx and dy say where the source's top left corner falls in the target. With source origin 5 and
  // width 10, and target origin 8 and width 4, dx is -3: target columns 0 to 3 are filled from
  // source columns 3 to 6.
  const std::int64_t dx = std::int64_t{f.origin_x} - t.origin_x;
  const std::int64_t dy = std::int64_t{f.origin_y} - t.origin_y;
  const std::int64_t x0 = clampTo(dx, 0, t.width), x1 = clampTo(dx + f.width, 0, t.width);
  const std::int64_t y0 = clampTo(dy, 0, t.height), y1 = clampTo(dy + f.height, 0, t.height);
  // Only the columns need this test; without common rows the loop below does not run.
  if (x1 <= x0) return;
  const std::int64_t bpp = bytesPerPixel(to.depth());
  const auto bytes = static_cast<std::size_t>((x1 - x0) * bpp);
  for (std::int64_t y = y0; y < y1; ++y) {
    std::memcpy(
        static_cast<std::byte*>(to.pf().data) + y * t.rowbytes + x0 * bpp,
        static_cast<const std::byte*>(from.data()) + (y - dy) * f.rowbytes + (x0 - dx) * bpp,
        bytes);
  }
}

bool samePixels(const World& a, const World& b) { return differences(a, b).empty(); }

// Returns an empty string for equal worlds, otherwise the first kind of difference found: depth,
// then size, then pixels. Pixels are compared as bytes, so float 0.0 and -0.0 differ while
// identical NaNs match. Padding, origin and extent are not looked at.
std::string differences(const World& a, const World& b) {
  std::ostringstream s;
  if (a.depth() != b.depth()) {
    s << "depth " << depthName(a.depth()) << " vs " << depthName(b.depth());
    return s.str();
  }
  if (a.width() != b.width() || a.height() != b.height()) {
    s << "size " << a.width() << "x" << a.height() << " vs " << b.width() << "x" << b.height();
    return s.str();
  }
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(a.depth()));
  std::int64_t count = 0;
  A_long fx = -1;
  A_long fy = -1;
  for (A_long y = 0; y < a.height(); ++y) {
    const auto* ra =
        static_cast<const std::byte*>(a.data()) + static_cast<std::ptrdiff_t>(y) * a.rowbytes();
    const auto* rb =
        static_cast<const std::byte*>(b.data()) + static_cast<std::ptrdiff_t>(y) * b.rowbytes();
    // Equal rows are skipped in one comparison; only a differing row is searched pixel by pixel.
    if (std::memcmp(ra, rb, bpp * static_cast<std::size_t>(a.width())) == 0) continue;
    for (A_long x = 0; x < a.width(); ++x) {
      if (std::memcmp(ra + x * bpp, rb + x * bpp, bpp) != 0) {
        // Keeps the position of the first difference, topmost row first, while the count goes on.
        if (count++ == 0) {
          fx = x;
          fy = y;
        }
      }
    }
  }
  if (count == 0) return {};
  auto print = [&s](const World& w, A_long x, A_long y) {
    withPixelType(w.depth(), [&](auto zero) {
      using P = decltype(zero);
      const P& p = w.at<P>(x, y);
      s << "{";
      const char* sep = "";
      for (auto c : kChannels<P>) {
        // The unary plus promotes an 8-bit channel to int, so that the stream prints a number and
        // not a character.
        s << sep << +(p.*c);
        sep = ", ";
      }
      s << "}";
    });
  };
  s << count << " pixel(s) differ; first at (" << fx << ", " << fy << "): ";
  print(a, fx, fy);
  s << " vs ";
  print(b, fx, fy);
  return s.str();
}

World converted(const World& src, Depth depth, A_long rowPadding) {
  // Keep is enough, as the loops below write every pixel.
  World out(depth, src.width(), src.height(), rowPadding, Init::Keep);
  // The nested calls turn the two run-time depths into the types F and T, so the loops are
  // compiled once for each pair.
  withPixelType(src.depth(), [&](auto from) {
    withPixelType(depth, [&](auto to) {
      using F = decltype(from);
      using T = decltype(to);
      for (A_long y = 0; y < src.height(); ++y) {
        const F* r = src.row<F>(y);
        T* w = out.row<T>(y);
        for (A_long x = 0; x < src.width(); ++x) w[x] = convertPixel<T>(r[x]);
      }
    });
  });
  // reset has put the origin at zero and the extent at the full size, so both are taken from the
  // source here.
  out.setOrigin(src.pf().origin_x, src.pf().origin_y);
  out.setExtent(src.pf().extent_hint);
  return out;
}

}  // namespace standin
