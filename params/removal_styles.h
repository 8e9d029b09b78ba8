// The removal styles in popup order: the one list the popup's text, its count,
// the command line's names and the tools' case names are taken from.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "params/param_ids.h"

struct RemovalStyleName {
  RemovalStyle id;
  const char* popup;   // the choice as the host shows it
  const char* option;  // the command line's and the tools' spelling
};

inline constexpr std::array<RemovalStyleName, 4> kRemovalStyles{{
    {RemovalStyle::Fade, "Fade", "fade"},
    {RemovalStyle::FrameOffset, "Frame Offset", "frame-offset"},
    {RemovalStyle::Displace, "Displace", "displace"},
    {RemovalStyle::DisplaceHorizontal, "Displace Horizontal", "displace-horizontal"},
}};

// Popup values are one-based positions in the list.
static_assert([] {
  for (std::size_t i = 0; i < kRemovalStyles.size(); ++i)
    if (idValue(kRemovalStyles[i].id) != static_cast<std::int32_t>(i) + 1) return false;
  return true;
}());

namespace removal_styles_detail {
constexpr std::size_t popupSize() {
  std::size_t n = 0;
  for (const RemovalStyleName& s : kRemovalStyles) n += std::string_view(s.popup).size() + 1;
  return n;  // a '|' after each choice but the last, and the terminator
}
}  // namespace removal_styles_detail

// "Fade|Frame Offset|...", terminated, in static storage for the popup record.
inline constexpr auto kRemovalStylePopup = [] {
  std::array<char, removal_styles_detail::popupSize()> text{};
  std::size_t at = 0;
  for (const RemovalStyleName& s : kRemovalStyles) {
    if (at != 0) text[at++] = '|';
    for (char c : std::string_view(s.popup)) text[at++] = c;
  }
  return text;
}();

// The entry for a popup value, or null for a value outside the list.
constexpr const RemovalStyleName* findRemovalStyle(std::int32_t value) {
  for (const RemovalStyleName& s : kRemovalStyles)
    if (idValue(s.id) == value) return &s;
  return nullptr;
}

constexpr const char* optionName(RemovalStyle style) {
  const RemovalStyleName* s = findRemovalStyle(idValue(style));
  return s != nullptr ? s->option : "";
}
