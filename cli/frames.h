// Numbered image sequences: `plate.%04d.exr`, `plate.####.exr`, and the
// frame ranges given with --frames.
#pragma once

#include <string>

namespace cli {

class FramePattern {
 public:
  // Throws a usage Failure naming `what` for a malformed pattern. A path
  // without a frame token is a single file ("%%" stands for one '%').
  static FramePattern parse(const std::string& path, const std::string& what);

  bool isSequence() const { return sequence_; }
  // The file of a frame; a single file is the same path at every frame.
  std::string at(long frame) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string prefix_;
  std::string suffix_;
  int padding_ = 0;
  bool sequence_ = false;
};

struct FrameRange {
  long first = 0;
  long last = 0;
  long count() const { return last - first + 1; }
};

// "1001-1100" or "1001"; throws a usage Failure otherwise.
FrameRange parseFrameRange(const std::string& text);

}  // namespace cli
