// A small reader of Windows x64 module files: enough to list exports and
// imports and to find one resource, so tests check the built artifact itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class PeFile {
 public:
  explicit PeFile(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) { parse(); }

  bool valid() const { return valid_; }
  std::uint16_t machine() const { return machine_; }
  std::vector<std::string> exportNames() const;
  std::vector<std::string> importedDlls() const;
  // Data of a resource with a named type, a numeric id and a language.
  std::optional<std::vector<std::uint8_t>> resource(const std::u16string& type, std::uint16_t id,
                                                    std::uint16_t language) const;

 private:
  struct Section {
    std::uint32_t rva, size, fileOffset, fileSize;
  };
  struct Directory {
    std::uint32_t rva = 0, size = 0;
  };

  std::uint16_t u16(std::size_t at) const {
    return at + 2 <= b_.size() ? std::uint16_t(b_[at] | b_[at + 1] << 8) : 0;
  }
  std::uint32_t u32(std::size_t at) const {
    return at + 4 <= b_.size() ? std::uint32_t(u16(at)) | std::uint32_t(u16(at + 2)) << 16 : 0;
  }
  // File offset of an address in the loaded image; npos when no section holds it.
  std::size_t offsetOf(std::uint32_t rva) const {
    for (const Section& s : sections_)
      if (rva >= s.rva && rva < s.rva + std::max(s.size, s.fileSize))
        return s.fileOffset + (rva - s.rva);
    return std::string::npos;
  }
  std::string cString(std::uint32_t rva) const {
    std::string s;
    for (std::size_t at = offsetOf(rva); at < b_.size() && b_[at] != 0; ++at)
      s.push_back(char(b_[at]));
    return s;
  }

  void parse() {
    if (u16(0) != 0x5A4D) return;  // "MZ"
    const std::size_t pe = u32(0x3C);
    if (u32(pe) != 0x00004550) return;  // "PE\0\0"
    machine_ = u16(pe + 4);
    const std::uint16_t sectionCount = u16(pe + 6);
    const std::uint16_t optionalSize = u16(pe + 20);
    const std::size_t opt = pe + 24;
    if (u16(opt) != 0x20B) return;  // PE32+
    for (int i = 0; i < 3; ++i) dirs_[i] = {u32(opt + 112 + 8 * i), u32(opt + 116 + 8 * i)};
    const std::size_t table = opt + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
      const std::size_t s = table + 40u * i;
      sections_.push_back({u32(s + 12), u32(s + 8), u32(s + 20), u32(s + 16)});
    }
    valid_ = true;
  }

  std::vector<std::uint8_t> b_;
  bool valid_ = false;
  std::uint16_t machine_ = 0;
  Directory dirs_[3];  // export, import, resource
  std::vector<Section> sections_;
};

inline std::vector<std::string> PeFile::exportNames() const {
  std::vector<std::string> names;
  if (dirs_[0].size == 0) return names;
  const std::size_t dir = offsetOf(dirs_[0].rva);
  const std::uint32_t count = u32(dir + 24);
  const std::size_t table = offsetOf(u32(dir + 32));
  for (std::uint32_t i = 0; i < count; ++i) names.push_back(cString(u32(table + 4 * i)));
  return names;
}

inline std::vector<std::string> PeFile::importedDlls() const {
  std::vector<std::string> dlls;
  if (dirs_[1].size == 0) return dlls;
  for (std::size_t at = offsetOf(dirs_[1].rva); at + 20 <= b_.size(); at += 20) {
    const std::uint32_t name = u32(at + 12);
    if (name == 0) break;
    dlls.push_back(cString(name));
  }
  return dlls;
}

inline std::optional<std::vector<std::uint8_t>> PeFile::resource(const std::u16string& type,
                                                                 std::uint16_t id,
                                                                 std::uint16_t language) const {
  if (dirs_[2].size == 0) return std::nullopt;
  const std::size_t root = offsetOf(dirs_[2].rva);
  // One level of the resource tree: the offset (from the root) of the entry's
  // subdirectory or data, for a named or a numeric key.
  const auto find = [&](std::size_t dir, const std::u16string* name,
                        std::uint32_t number) -> std::optional<std::uint32_t> {
    const std::uint16_t named = u16(dir + 12), numbered = u16(dir + 14);
    for (std::uint32_t i = 0; i < std::uint32_t(named) + numbered; ++i) {
      const std::size_t e = dir + 16 + 8u * i;
      const std::uint32_t key = u32(e);
      if (name && (key & 0x80000000u)) {
        const std::size_t s = root + (key & 0x7FFFFFFFu);
        std::u16string text;
        for (std::uint16_t k = 0; k < u16(s); ++k) text.push_back(char16_t(u16(s + 2 + 2u * k)));
        if (text == *name) return u32(e + 4);
      } else if (!name && !(key & 0x80000000u) && key == number) {
        return u32(e + 4);
      }
    }
    return std::nullopt;
  };
  const auto types = find(root, &type, 0);
  if (!types || !(*types & 0x80000000u)) return std::nullopt;
  const auto ids = find(root + (*types & 0x7FFFFFFFu), nullptr, id);
  if (!ids || !(*ids & 0x80000000u)) return std::nullopt;
  const auto data = find(root + (*ids & 0x7FFFFFFFu), nullptr, language);
  if (!data || (*data & 0x80000000u)) return std::nullopt;
  const std::size_t entry = root + *data;
  const std::size_t at = offsetOf(u32(entry));
  const std::uint32_t size = u32(entry + 4);
  if (at == std::string::npos || at + size > b_.size()) return std::nullopt;
  return std::vector<std::uint8_t>(b_.begin() + std::ptrdiff_t(at),
                                   b_.begin() + std::ptrdiff_t(at + size));
}
