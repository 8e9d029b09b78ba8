// Lists the symbols a 64-bit little-endian ELF shared object defines for
// dynamic linking: what the loader lets a host find in the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Walks the section header table and collects names from each dynamic symbol table. Anything but a
// 64-bit little-endian ELF gives an empty list, and the readers return 0 for bytes past the end,
// so a truncated file is read as zeros there.
inline std::vector<std::string> elfDefinedDynamicSymbols(const std::vector<std::uint8_t>& b) {
  const auto u16 = [&](std::size_t at) -> std::uint64_t {
    return at + 2 <= b.size() ? std::uint64_t(b[at] | b[at + 1] << 8) : 0;
  };
  const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  const auto u64 = [&](std::size_t at) { return u32(at) | u32(at + 4) << 32; };
  std::vector<std::string> names;
  if (b.size() < 64 || b[0] != 0x7F || b[1] != 'E' || b[4] != 2 || b[5] != 1) return names;
  const std::uint64_t shoff = u64(0x28), shentsize = u16(0x3A), shnum = u16(0x3C);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::size_t sh = std::size_t(shoff + i * shentsize);
    if (u32(sh + 4) != 11) continue;  // SHT_DYNSYM
    const std::size_t symbols = std::size_t(u64(sh + 0x18)), size = std::size_t(u64(sh + 0x20));
    const std::size_t entsize = std::size_t(u64(sh + 0x38));
    // The section's link field is the index of its string table; that section's file offset is the
    // base for the name offsets.
    const std::size_t strtab = std::size_t(u64(shoff + u32(sh + 0x28) * shentsize + 0x18));
    // Entry 0 is the reserved null symbol, so the walk starts at the second. A zero entry size
    // must stop the loop, which could otherwise never advance.
    for (std::size_t s = symbols + entsize; s + entsize <= symbols + size && entsize;
         s += entsize) {
      const std::uint64_t shndx = u16(s + 6);
      if (shndx == 0) continue;  // undefined: imported, not offered
      std::string name;
      for (std::size_t at = strtab + u32(s); at < b.size() && b[at]; ++at)
        name.push_back(char(b[at]));
      names.push_back(name);
    }
  }
  return names;
}
