/*
 * Supplies the wires of a track file, placed anew for each frame asked for. The file is read and
 * checked once, when the source is made, so a malformed one fails before any frame.
 */
#include "cli/wires/track_file.h"
#include "cli/wires/wire_sources.h"

namespace cli {
namespace {

class TrackFile final : public WireSource {
 public:
  TrackFile(std::string path, Track track) : path_(std::move(path)), track_(std::move(track)) {}
  Wires at(long frame, const Wire&) const override { return track_.wiresAt(frame); }
  std::string name() const override { return "--track '" + path_ + "'"; }

 private:
  std::string path_;
  Track track_;
};

}  // namespace

std::unique_ptr<const WireSource> trackFileSource(const std::string& path) {
  return std::make_unique<TrackFile>(path, Track::load(path));
}

}  // namespace cli
