// Pixel worlds as the stand-in host hands them out: owned pixel memory plus the
// PF_EffectWorld record describing it, with canary guards around the pixels and
// in the row padding so stray writes are found instead of silently corrupting.
//
// Channel ranges: 8-bit 0..255, 16-bit 0..32768, float nominally 0..1. Scenes
// are written once as float pixels and converted to each depth; the conversion
// is exact for values that started on a depth's own grid.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "host/effect_api.h"

namespace standin {

enum class Depth : std::uint8_t { U8, U16, F32 };

template <typename Pixel>
struct PixelTraits;
template <>
struct PixelTraits<PF_Pixel8> {
  using Channel = A_u_char;
  static constexpr Depth depth = Depth::U8;
  static constexpr double max = 255.0;
};
template <>
struct PixelTraits<PF_Pixel16> {
  using Channel = A_u_short;
  static constexpr Depth depth = Depth::U16;
  static constexpr double max = 32768.0;
};
template <>
struct PixelTraits<PF_PixelFloat> {
  using Channel = PF_FpShort;
  static constexpr Depth depth = Depth::F32;
  static constexpr double max = 1.0;
};

// The four channels in memory order, for code written once for every depth.
template <typename Pixel>
inline constexpr auto kChannels =
    std::array{&Pixel::alpha, &Pixel::red, &Pixel::green, &Pixel::blue};

constexpr A_long bytesPerPixel(Depth d) { return d == Depth::U8 ? 4 : d == Depth::U16 ? 8 : 16; }
constexpr PF_PixelFormat pixelFormat(Depth d) {
  return d == Depth::U8    ? PF_PixelFormat_ARGB32
         : d == Depth::U16 ? PF_PixelFormat_ARGB64
                           : PF_PixelFormat_ARGB128;
}
constexpr PF_WorldFlags worldFlags(Depth d) { return d == Depth::U16 ? PF_WorldFlag_DEEP : 0; }
// Bits per channel, as the smart-render records state it.
constexpr A_short bitDepth(Depth d) { return d == Depth::U8 ? 8 : d == Depth::U16 ? 16 : 32; }
const char* depthName(Depth d);
std::optional<Depth> depthOfFormat(PF_PixelFormat format);

// Calls f with a value-initialised pixel of the depth's type.
template <typename F>
decltype(auto) withPixelType(Depth d, F&& f) {
  switch (d) {
    case Depth::U8:
      return f(PF_Pixel8{});
    case Depth::U16:
      return f(PF_Pixel16{});
    case Depth::F32:
      break;
  }
  return f(PF_PixelFloat{});
}

// ---- Pixel conversion -------------------------------------------------------
// Integer depths round to nearest and clamp; float passes through unclamped.
template <typename Pixel>
Pixel fromFloat(const PF_PixelFloat& f);
template <typename Pixel>
PF_PixelFloat toFloat(const Pixel& p);
template <typename To, typename From>
To convertPixel(const From& p) {
  if constexpr (std::is_same_v<To, From>) {
    return p;
  } else {
    return fromFloat<To>(toFloat(p));
  }
}

// ---- Worlds -----------------------------------------------------------------
enum class Init : std::uint8_t {
  Zero,    // transparent black
  Poison,  // 0xCD bytes: out of range at 16 bits, a huge negative float
  Keep,    // whatever a reused allocation held (fresh memory is zeroed)
};

// What a world made here leaves in its record (reserved1), so the host can
// recognise the depth and the pixel bounds even through a copied record.
struct WorldTag {
  std::uint64_t magic;
  Depth depth;
  const std::byte* begin;      // first pixel byte
  const std::byte* end;        // one past the last row, padding included
  std::int64_t rowbytes;       // the true row stride
  std::int64_t rowPixelBytes;  // bytes of pixels in a row, padding excluded
  std::int64_t height;
};
inline constexpr std::uint64_t kWorldTagMagic = 0x57524c44'73746e64ull;

// The tag behind a record, or null for a record not made by a World.
inline const WorldTag* tagOf(const PF_EffectWorld& w) {
  const auto* tag = static_cast<const WorldTag*>(w.reserved1);
  return tag != nullptr && tag->magic == kWorldTagMagic ? tag : nullptr;
}
// The depth a record stands for: its tag, else the deep flag (16 or 8 bits).
inline Depth depthOf(const PF_EffectWorld& w) {
  if (const WorldTag* tag = tagOf(w)) return tag->depth;
  return (w.world_flags & PF_WorldFlag_DEEP) != 0 ? Depth::U16 : Depth::U8;
}
// True when every pixel the record describes at depth `d` is inside memory the
// record may address: sizes non-negative, rowbytes wide enough, and for tagged
// records the right depth, the true row stride and every row inside the
// pixels of a true row (a view of part of a world passes; padding and guards
// do not). Inline: samplers ask it for every sample.
inline bool accessible(const PF_EffectWorld* w, Depth d) {
  if (w == nullptr || w->width < 0 || w->height < 0) return false;
  const WorldTag* tag = tagOf(*w);
  if (tag != nullptr && tag->depth != d) return false;
  if (w->width == 0 || w->height == 0) return true;
  if (w->data == nullptr) return false;
  const std::int64_t rowBytes = static_cast<std::int64_t>(w->width) * bytesPerPixel(d);
  if (w->rowbytes < rowBytes) return false;
  const std::uintptr_t align = d == Depth::U8 ? 1 : d == Depth::U16 ? 2 : 4;  // of one channel
  if ((reinterpret_cast<std::uintptr_t>(w->data) | static_cast<std::uintptr_t>(w->rowbytes)) %
          align !=
      0) {
    return false;
  }
  if (tag != nullptr) {
    const auto* first = static_cast<const std::byte*>(w->data);
    if (first < tag->begin || first >= tag->end || w->rowbytes != tag->rowbytes) return false;
    std::int64_t row = 0;
    std::int64_t column = 0;
    if (first != tag->begin) {  // a view: where it starts within the world
      const std::int64_t offset = first - tag->begin;
      row = offset / tag->rowbytes;
      column = offset % tag->rowbytes;
    }
    if (column + rowBytes > tag->rowPixelBytes || row + w->height > tag->height) return false;
  }
  return true;
}

class World {
 public:
  World();
  // rowPadding: extra bytes at the end of each row, a multiple of 4.
  World(Depth depth, A_long width, A_long height, A_long rowPadding = 0, Init init = Init::Zero);
  World(World&&) noexcept;
  World& operator=(World&&) noexcept;
  World(const World&) = delete;
  World& operator=(const World&) = delete;
  ~World();

  // Re-describes the world; the allocation is kept whenever it is large enough.
  // Origin and extent go back to 0 and the whole world.
  void reset(Depth depth, A_long width, A_long height, A_long rowPadding = 0,
             Init init = Init::Zero);
  World clone() const;

  Depth depth() const { return depth_; }
  A_long width() const { return rec_.width; }
  A_long height() const { return rec_.height; }
  A_long rowbytes() const { return rec_.rowbytes; }
  A_long rowPadding() const { return rec_.rowbytes - rec_.width * bytesPerPixel(depth_); }
  std::size_t capacity() const { return capacity_; }  // pixel bytes the allocation holds
  const void* data() const { return rec_.data; }

  // The record handed to effects; effects may write pixels through it.
  PF_EffectWorld& pf() { return rec_; }
  const PF_EffectWorld& pf() const { return rec_; }

  void setOrigin(A_long x, A_long y);
  void setExtent(const PF_Rect& r);
  PF_Rect bounds() const { return PF_Rect{0, 0, rec_.width, rec_.height}; }

  // Typed access; a wrong pixel type or position throws std::logic_error or
  // std::out_of_range.
  template <typename Pixel>
  Pixel* row(A_long y);
  template <typename Pixel>
  const Pixel* row(A_long y) const;
  template <typename Pixel>
  Pixel& at(A_long x, A_long y) {
    checkX(x);
    return row<Pixel>(y)[x];
  }
  template <typename Pixel>
  const Pixel& at(A_long x, A_long y) const {
    checkX(x);
    return row<Pixel>(y)[x];
  }

  // Depth-free access through float pixels.
  PF_PixelFloat get(A_long x, A_long y) const;
  void set(A_long x, A_long y, const PF_PixelFloat& p);
  // Writes f(x, y) -> PF_PixelFloat into every pixel.
  template <typename F>
  void paint(F&& f);
  void fill(Init init);

  // True while no byte before, after or in the row padding of the pixels has
  // been written since the last reset.
  bool checkGuards() const;
  // Under AddressSanitizer, also makes every read or write of those bytes a
  // report at once, until the next reset. For worlds lent to an effect.
  void guardReads();

 private:
  void checkX(A_long x) const;
  template <typename Pixel>
  void checkType() const;
  void writeCanaries();

  struct Block {
    void operator()(std::byte* p) const;
  };
  std::unique_ptr<std::byte[], Block> block_;
  bool guardsIntact() const;
  void liftReadGuards() const;
  void placeReadGuards() const;

  std::size_t capacity_ = 0;
  Depth depth_ = Depth::U8;
  PF_EffectWorld rec_{};
  bool readGuarded_ = false;
};

// Pixel-exact: same depth and size, same bytes in every pixel; row padding,
// origin and extent are ignored.
bool samePixels(const World& a, const World& b);
// Empty when samePixels holds, else a short account of the first difference.
std::string differences(const World& a, const World& b);
// The same picture at another depth; origin and extent are kept.
World converted(const World& src, Depth depth, A_long rowPadding = 0);
// Copies into `to` every pixel of `from` that lies inside it, each world
// placed in layer pixels by its origin (a smart render's output sits at its
// result rectangle's corner); the rest of `to` is left as it was. Same depth
// only: throws std::logic_error otherwise.
void copyPlaced(const World& from, World& to);

// ---- Inline template parts ----------------------------------------------------
template <typename Pixel>
void World::checkType() const {
  if (PixelTraits<Pixel>::depth != depth_) {
    throw std::logic_error("standin::World: pixel type does not match the world's depth");
  }
}

template <typename Pixel>
Pixel* World::row(A_long y) {
  checkType<Pixel>();
  if (y < 0 || y >= rec_.height) throw std::out_of_range("standin::World: row outside the world");
  return reinterpret_cast<Pixel*>(static_cast<std::byte*>(rec_.data) +
                                  static_cast<std::ptrdiff_t>(y) * rec_.rowbytes);
}

template <typename Pixel>
const Pixel* World::row(A_long y) const {
  return const_cast<World*>(this)->row<Pixel>(y);
}

template <typename F>
void World::paint(F&& f) {
  withPixelType(depth_, [&](auto zero) {
    using P = decltype(zero);
    for (A_long y = 0; y < rec_.height; ++y) {
      P* r = row<P>(y);
      for (A_long x = 0; x < rec_.width; ++x) r[x] = fromFloat<P>(f(x, y));
    }
  });
}

}  // namespace standin
