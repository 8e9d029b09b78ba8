// A small reader of Windows x64 module files: enough to list exports and
// imports, to find one resource and to read the version resource, so tests
// check the built artifact itself.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// What a version resource holds: its fixed part, and the strings of each
// language-and-code-page table ("040904B0" for English, Unicode).
struct PeVersionInfo {
  std::array<std::uint16_t, 4> fileVersion{}, productVersion{};  // major, minor, patch, build
  std::uint32_t fileOS = 0, fileType = 0;
  std::map<std::string, std::map<std::string, std::string>> strings;
  std::vector<std::uint32_t> translations;  // language | code page << 16
};

class PeFile {
 public:
  explicit PeFile(std::vector<std::uint8_t> bytes) : b_(std::move(bytes)) { parse(); }

  bool valid() const { return valid_; }
  std::uint16_t machine() const { return machine_; }
  std::vector<std::string> exportNames() const;
  std::vector<std::string> importedDlls() const;
  // Data of a resource with a named or numbered type, a numeric id and a
  // language.
  std::optional<std::vector<std::uint8_t>> resource(
      std::variant<std::u16string, std::uint16_t> type, std::uint16_t id,
      std::uint16_t language) const;
  // The version resource (type 16, id 1) of a language; nullopt when the
  // file has none or it is malformed.
  std::optional<PeVersionInfo> versionInfo(std::uint16_t language) const;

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

inline std::optional<std::vector<std::uint8_t>> PeFile::resource(
    std::variant<std::u16string, std::uint16_t> type, std::uint16_t id,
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
  const auto* typeName = std::get_if<std::u16string>(&type);
  const auto types =
      find(root, typeName, typeName ? 0 : std::uint32_t(std::get<std::uint16_t>(type)));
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

inline std::optional<PeVersionInfo> PeFile::versionInfo(std::uint16_t language) const {
  const auto data = resource(std::uint16_t(16), 1, language);
  if (!data) return std::nullopt;
  const std::vector<std::uint8_t>& d = *data;
  const auto w16 = [&](std::size_t at) -> std::uint16_t {
    return at + 2 <= d.size() ? std::uint16_t(d[at] | d[at + 1] << 8) : 0;
  };
  const auto w32 = [&](std::size_t at) {
    return std::uint32_t(w16(at)) | std::uint32_t(w16(at + 2)) << 16;
  };
  const auto align4 = [](std::size_t at) { return (at + 3) & ~std::size_t(3); };
  // Every block: length, value length, type (1 text, 0 binary), a key of
  // UTF-16 up to its zero, the value and the children, each on 4 bytes.
  struct Block {
    std::string key;
    std::size_t value, valueLength, children, end;
    bool text;
  };
  const auto block = [&](std::size_t at) -> std::optional<Block> {
    const std::size_t length = w16(at);
    if (length < 6 || at + length > d.size()) return std::nullopt;
    Block b{{}, 0, w16(at + 2), 0, at + length, w16(at + 4) == 1};
    std::size_t k = at + 6;
    for (; k + 2 <= b.end && w16(k) != 0; k += 2) b.key.push_back(char(w16(k)));
    b.value = align4(k + 2);
    const std::size_t valueBytes = b.text ? 2 * b.valueLength : b.valueLength;
    b.children = align4(b.value + valueBytes);
    return b;
  };
  const auto root = block(0);
  if (!root || root->key != "VS_VERSION_INFO" || root->valueLength < 52 ||
      w32(root->value) != 0xFEEF04BDu)
    return std::nullopt;
  PeVersionInfo v;
  const std::size_t f = root->value;
  v.fileVersion = {w16(f + 10), w16(f + 8), w16(f + 14), w16(f + 12)};
  v.productVersion = {w16(f + 18), w16(f + 16), w16(f + 22), w16(f + 20)};
  v.fileOS = w32(f + 32);
  v.fileType = w32(f + 36);
  for (std::size_t at = root->children; at < root->end;) {
    const auto info = block(at);
    if (!info) return std::nullopt;
    for (std::size_t t = info->children; t < info->end;) {
      const auto table = block(t);
      if (!table) return std::nullopt;
      if (info->key == "StringFileInfo") {
        for (std::size_t s = table->children; s < table->end;) {
          const auto str = block(s);
          if (!str) return std::nullopt;
          std::string text;
          for (std::size_t c = str->value; c + 2 <= str->end && w16(c) != 0; c += 2)
            text.push_back(char(w16(c)));
          v.strings[table->key][str->key] = text;
          s = align4(str->end);
        }
      } else if (info->key == "VarFileInfo" && table->key == "Translation") {
        for (std::size_t c = table->value; c + 4 <= table->value + table->valueLength; c += 4)
          v.translations.push_back(w32(c));
      }
      t = align4(table->end);
    }
    at = align4(info->end);
  }
  return v;
}
