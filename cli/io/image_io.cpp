#include "cli/io/image_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cli/io/channels.h"
#include "cli/io/dpx_repair.h"
#include "cli/io/header_checks.h"
#include "cli/shared/errors.h"
#include "cli/shared/temp_files.h"
#include "cli/shared/text.h"

namespace cli {
namespace fs = std::filesystem;
namespace {

std::string oiioError(const std::string& own) {
  std::string e = own.empty() ? OIIO::geterror() : own;
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  std::replace(e.begin(), e.end(), '\n', ' ');
  return e.empty() ? "unknown error" : e;
}

[[noreturn]] void refuseInput(const std::string& path, const std::string& why) {
  fail(Exit::Input, "cannot read input '" + path + "': " + why);
}

void checkReadable(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) fail(Exit::Input, "input '" + path + "' does not exist");
  if (fs::is_directory(st)) fail(Exit::Input, "input '" + path + "' is a directory, not an image");
  if (::access(path.c_str(), R_OK) != 0) refuseInput(path, "permission denied");
}

std::unique_ptr<OIIO::ImageInput> openInput(const std::string& path, ImageInfo& info) {
  checkReadable(path);
  info = ImageInfo{};
  const auto refuse = [&](const std::string& why) { refuseInput(path, why); };
  std::error_code ec;
  const std::uintmax_t bytes = fs::file_size(path, ec);
  if (ec) refuse(ec.message());
  {
    std::ifstream f(path, std::ios::binary);
    std::string head(2048, '\0');
    f.read(head.data(), std::streamsize(head.size()));
    head.resize(std::size_t(f.gcount()));
    std::string fault = dpxHeaderFault(head, bytes);
    if (fault.empty()) {
      f.clear();
      f.seekg(0);
      fault = pngChunkFault(f, false);
    }
    if (!fault.empty()) refuse(fault);
  }
  // Alpha as the file stores it: associating it on the way in would round
  // every integer pixel of a PNG or TIFF with soft edges.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) refuse(oiioError(""));
  const OIIO::ImageSpec& s = in->spec();
  if (s.depth > 1 || s.deep) refuse("volume and deep images are not layers");
  if (s.width <= 0 || s.height <= 0 || s.full_width <= 0 || s.full_height <= 0 ||
      s.nchannels <= 0) {
    refuse("the image is empty");
  }
  const std::string fault = headerFault(s, in->format_name(), bytes, memoryLimit());
  if (!fault.empty()) refuse(fault);
  info.format = in->format_name();
  info.width = s.width;
  info.height = s.height;
  info.channels = s.nchannels;
  info.hasAlpha = channelMap(s).alpha >= 0;
  info.compression = s.get_string_attribute("compression");
  switch (s.format.basetype) {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8:
      info.bits = 8;
      break;
    case OIIO::TypeDesc::HALF:
      info.bits = 16;
      info.isFloat = true;
      break;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
      info.bits = 32;
      info.isFloat = true;
      break;
    default:
      info.bits = std::clamp(s.get_int_attribute("oiio:BitsPerSample", 16), 1, 16);
      break;
  }
  info.spec = s;
  return in;
}

// A writer may take another format than asked for (TIFF half as float):
// name the buffer's own unless its channels have formats of their own.
OIIO::TypeDesc nativeFormat(const OIIO::ImageSpec& header) {
  return header.channelformats.empty() ? header.format : OIIO::TypeUnknown;
}

// The bytes a writer hands over, written to `path` (which exists), the
// first failure kept for its message. Every write is taken as done: some
// writers let a short write pass, others (JPEG's) end the process on it;
// this way each goes on to its close and the failure is reported once, by
// writeFile. Sequential writes are gathered into one system call.
class CheckedFile final : public OIIO::Filesystem::IOProxy {
 public:
  explicit CheckedFile(const std::string& path)
      : IOProxy(path, Write), fd_(::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC)) {
    if (fd_ < 0) failed(errno);
  }
  ~CheckedFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  const char* proxytype() const override { return "checked"; }
  bool seek(int64_t offset) override {
    m_pos = offset;
    return offset >= 0;
  }
  size_t write(const void* buf, size_t size) override {
    const size_t n = pwrite(buf, size, m_pos);
    m_pos += int64_t(n);
    return n;
  }
  size_t pwrite(const void* buf, size_t size, int64_t offset) override {
    const auto* bytes = static_cast<const char*>(buf);
    if (offset != pendingAt_ + int64_t(pending_.size()) || pending_.size() + size > kGather) {
      drain();
      pendingAt_ = offset;
    }
    if (size > kGather) {
      put(bytes, size, offset);
    } else {
      pending_.insert(pending_.end(), bytes, bytes + size);
    }
    end_ = std::max(end_, offset + int64_t(size));
    return size;
  }
  size_t read(void* buf, size_t size) override {
    const size_t n = pread(buf, size, m_pos);
    m_pos += int64_t(n);
    return n;
  }
  size_t pread(void* buf, size_t size, int64_t offset) override {
    drain();
    if (!why_.empty()) return 0;
    const ssize_t n = ::pread(fd_, buf, size, offset);
    return n > 0 ? size_t(n) : 0;
  }
  size_t size() const override { return size_t(end_); }

  // Everything written and the file closed: "" or why not.
  std::string finish() {
    drain();
    if (fd_ >= 0 && ::close(fd_) != 0) failed(errno);
    fd_ = -1;
    return why_;
  }

 private:
  static constexpr size_t kGather = 1 << 16;

  void failed(int err) {
    if (why_.empty()) why_ = std::strerror(err);
  }
  void put(const char* bytes, size_t size, int64_t offset) {
    while (why_.empty() && size > 0) {
      const ssize_t n = ::pwrite(fd_, bytes, size, offset);
      if (n <= 0) {
        failed(n < 0 ? errno : ENOSPC);
        return;
      }
      bytes += n;
      size -= size_t(n);
      offset += n;
    }
  }
  void drain() {
    put(pending_.data(), pending_.size(), pendingAt_);
    pending_.clear();
  }

  int fd_ = -1;
  std::string why_;
  std::vector<char> pending_;  // bytes from pendingAt_ on, not yet written
  int64_t pendingAt_ = 0;
  int64_t end_ = 0;
};

// Writes under a temporary name in the output's folder, then renames;
// `pixels` hands the opened file its pixels and says whether it took them.
void writeFile(const std::string& path, const OIIO::ImageSpec& header,
               const std::function<bool(OIIO::ImageOutput&)>& pixels) {
  const auto failure = [&](const std::string& why) {
    fail(Exit::Output, "cannot write '" + path + "': " + why);
  };
  auto out = OIIO::ImageOutput::create(path);
  if (!out) failure(oiioError(""));
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) failure("the folder '" + dir.string() + "' does not exist");
  if (fs::is_directory(target, ec)) failure("it is a directory");

  TempFile tmp(path);
  // TIFF's writer loses its directory through a proxy in this library's
  // version; it reports a failed write of its pixels itself, and one of its
  // directory, at close, shows in reading the file back.
  const bool proxied = out->format_name() != std::string("tiff");
  std::optional<CheckedFile> file;
  if (proxied) file.emplace(tmp.path());
  // Through the proxy the writer is handed the output's own name, which DPX
  // keeps in its header.
  const bool written = (!proxied || out->set_ioproxy(&*file)) &&
                       out->open(proxied ? path : tmp.path(), header) && pixels(*out);
  std::string why = written ? "" : oiioError(out->geterror());
  if (!out->close() && why.empty()) why = oiioError(out->geterror());
  out.reset();  // done with the file before it is closed
  // A write that failed is the reason, whatever the writer made of it.
  if (const std::string lost = proxied ? file->finish() : ""; !lost.empty()) why = lost;
  if (why.empty() && !proxied) {
    auto back = OIIO::ImageInput::create("tiff");
    OIIO::ImageSpec read;
    if (!back || !back->open(tmp.path(), read)) {
      why = "what reached the disk does not read back: " + oiioError(back ? back->geterror() : "");
    }
  }
  if (!why.empty()) failure(why);
  tmp.commit();
}

// The samples the library's DPX reader loses in `path` (dpx_repair.h), when
// it handed them over as 16-bit samples, one to a channel; none for files it
// reads right. Throws an input Failure for a hit file that ends early.
std::optional<DpxRepair> dpxRepairOf(const std::string& path, const OIIO::ImageSpec& s) {
  std::ifstream f(path, std::ios::binary);
  std::string head(2048, '\0');
  f.read(head.data(), std::streamsize(head.size()));
  head.resize(std::size_t(f.gcount()));
  std::error_code ec;
  const std::uintmax_t fileBytes = fs::file_size(path, ec);
  if (ec) refuseInput(path, ec.message());
  const DpxPlan plan = dpxRepairPlan(head, fileBytes);
  if (!plan.fault.empty()) refuseInput(path, plan.fault);
  if (!plan.repair) return std::nullopt;
  const DpxRepair& r = *plan.repair;
  if (s.format != OIIO::TypeUInt16 || !s.channelformats.empty() || s.nchannels != r.components ||
      std::uint32_t(s.width) != r.width || std::uint32_t(s.height) != r.rows) {
    return std::nullopt;
  }
  return r;
}

}  // namespace

std::optional<OIIO::ImageSpec> headerAsWritten(const std::string& path,
                                               const OIIO::ImageSpec& header) {
  OIIO::ImageSpec h = header;
  h.x = h.y = h.full_x = h.full_y = 0;
  h.width = h.height = h.full_width = h.full_height = 1;
  const TempFile tmp(path);  // never committed: removed on return
  std::string type;
  {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return std::nullopt;
    type = out->format_name();
    const std::vector<unsigned char> zero(h.pixel_bytes(true), 0);
    const bool written =
        out->open(tmp.path(), h) && out->write_image(nativeFormat(h), zero.data()) && out->close();
    if (!written) return std::nullopt;  // the frame's own write says why
  }
  auto in = OIIO::ImageInput::create(type);
  OIIO::ImageSpec written;
  if (!in || !in->open(tmp.path(), written)) return std::nullopt;
  in->close();
  return written;
}

ImageInfo probeImage(const std::string& path) {
  ImageInfo info;
  const auto in = openInput(path, info);
  while (in->seek_subimage(0, info.levels)) ++info.levels;
  in->close();
  return info;
}

Plate readPlate(const std::string& path) {
  Plate plate;
  readPlate(path, plate);
  return plate;
}

void readPlate(const std::string& path, Plate& plate) {
  auto in = openInput(path, plate.info);
  const OIIO::ImageSpec& s = plate.info.spec;
  if (plate.info.format == "png") {
    std::ifstream f(path, std::ios::binary);
    const std::string fault = pngChunkFault(f, true);
    if (!fault.empty()) refuseInput(path, fault);
  }
  const std::optional<DpxRepair> repair =
      plate.info.format == "dpx" ? dpxRepairOf(path, s) : std::nullopt;
  const std::size_t bytes = s.image_bytes(true);
  // The reader of a hit one-component file writes past the pixels.
  plate.pixels.resize(repair ? bytes + kDpxReadSlack : bytes);
  // Some readers (JPEG) decode a truncated file to the end, filling in the
  // rest, and only leave an error behind: what they report counts, not what
  // they return.
  const bool read = in->read_image(0, 0, 0, s.nchannels, OIIO::TypeUnknown, plate.pixels.data());
  std::string why = in->geterror();
  if (!read || !why.empty()) {
    if (why.empty()) why = "the file is truncated or damaged";
    refuseInput(path, oiioError(why));
  }
  in->close();
  plate.pixels.resize(bytes);
  if (repair) {
    std::ifstream f(path, std::ios::binary);
    why = repairDpxPixels(*repair, f, plate.pixels.data());
    if (!why.empty()) refuseInput(path, why);
  }
}

std::string layoutDifference(const ImageInfo& a, const ImageInfo& b) {
  const OIIO::ImageSpec& s = a.spec;
  const OIIO::ImageSpec& t = b.spec;
  const auto window = [](int x, int y, int w, int h) {
    return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
           std::to_string(y);
  };
  if (s.x != t.x || s.y != t.y || s.width != t.width || s.height != t.height) {
    return "the data window is " + window(t.x, t.y, t.width, t.height) + ", not " +
           window(s.x, s.y, s.width, s.height);
  }
  if (s.full_x != t.full_x || s.full_y != t.full_y || s.full_width != t.full_width ||
      s.full_height != t.full_height) {
    return "the display window is " + window(t.full_x, t.full_y, t.full_width, t.full_height) +
           ", not " + window(s.full_x, s.full_y, s.full_width, s.full_height);
  }
  const auto names = [](const OIIO::ImageSpec& h) {
    std::string list;
    for (int c = 0; c < h.nchannels; ++c) {
      if (c != 0) list += ',';  // piecewise: GCC 12 warns falsely on "," + string
      list += h.channel_name(c);
      list += ':';
      list += h.channelformat(c).c_str();
    }
    return list;
  };
  if (names(s) != names(t)) return "the channels are " + names(t) + ", not " + names(s);
  return "";
}

void checkOutputType(const std::string& path) {
  static const std::array<const char*, 7> kKnown{".exr", ".png", ".tif", ".tiff",
                                                 ".dpx", ".jpg", ".jpeg"};
  const std::string ext = lowerCase(fs::path(path).extension().string());
  if (std::find(kKnown.begin(), kKnown.end(), ext) == kKnown.end()) {
    fail(Exit::Usage, "unknown output format " +
                          (ext.empty() ? std::string("(no extension)") : "'" + ext + "'") +
                          " in '" + path + "': use .exr, .png, .tif, .dpx or .jpg");
  }
}

OIIO::TypeDesc storedFormat(const std::string& fileType, OIIO::TypeDesc in, int bits,
                            int* dpxBits) {
  const bool isFloat = in.is_floating_point();
  if (dpxBits != nullptr) *dpxBits = 0;
  if (fileType == "openexr") {
    if (in.basetype == OIIO::TypeDesc::UINT32) return in;  // ids
    return isFloat && in.size() >= 4 ? OIIO::TypeFloat : OIIO::TypeHalf;
  }
  if (fileType == "png") return !isFloat && bits <= 8 ? OIIO::TypeUInt8 : OIIO::TypeUInt16;
  if (fileType == "tiff") {
    return isFloat ? OIIO::TypeFloat : bits <= 8 ? OIIO::TypeUInt8 : OIIO::TypeUInt16;
  }
  if (fileType == "dpx") {
    if (!isFloat && bits <= 8) return OIIO::TypeUInt8;
    if (dpxBits != nullptr) *dpxBits = !isFloat && (bits == 10 || bits == 12) ? bits : 16;
    return OIIO::TypeUInt16;
  }
  return OIIO::TypeUInt8;
}

std::string fileTypeOf(const std::string& path) {
  checkOutputType(path);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) fail(Exit::Output, "cannot write '" + path + "': " + oiioError(""));
  return out->format_name();
}

void setFastPng(OIIO::ImageSpec& header) {
  // libpng's defaults try every row filter at level 6: three times slower
  // than one filter at level 3, for files a tenth smaller.
  header.attribute("png:compressionLevel", 3);
  header.attribute("png:filter", 16);  // PNG_FILTER_SUB
}

void writeNative(const std::string& path, const OIIO::ImageSpec& header, const void* pixels) {
  writeFile(path, header,
            [&](OIIO::ImageOutput& out) { return out.write_image(nativeFormat(header), pixels); });
}

void writeOutput(const std::string& path, const OutputFrame& frame) {
  if (frame.pixels.size() != frame.header.image_bytes(true))
    throw std::logic_error("cli::writeOutput: the pixels are not the header's size");
  writeNative(path, frame.header, frame.pixels.data());
}

void requireOneLayout(const ImageInfo& first, const std::string& firstPath, const ImageInfo& seen,
                      const std::string& path) {
  if (const std::string differs = layoutDifference(first, seen); !differs.empty()) {
    fail(Exit::Input, "input '" + path + "' does not match '" + firstPath + "': " + differs +
                          ": the frames of a sequence must be one size, with one set of channels");
  }
}

void quietLibraryDebugging() {
  if (std::getenv("OPENIMAGEIO_DEBUG") == nullptr) OIIO::attribute("debug", 0);
}

}  // namespace cli
