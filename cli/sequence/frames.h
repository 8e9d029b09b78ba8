// Numbered image sequences as compositing and OpenImageIO tools name them
// (`plate.%04d.exr`, `plate.####.exr`, `plate.@@@@.exr`), and the frame
// lists given with --frames (`1001-1100`, `1001-1100x4`, `1,5,10-20`).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

class FramePattern {
 public:
  // Throws a usage Failure naming `what` for a malformed pattern. A path
  // without a frame token is a single file ("%%" stands for one '%').
  static FramePattern parse(const std::string& path, const std::string& what);

  bool isSequence() const { return sequence_; }
  // The file of a frame; a single file is the same path at every frame.
  // Negative frames as printf writes them: -5 at 4 digits is "-005".
  std::string at(long frame) const;
  // The frame whose file `path` is, when it is one of the sequence's and
  // within ±kFrameLimit.
  std::optional<long> frameOf(const std::string& path) const;
  const std::string& text() const { return text_; }
  int padding() const { return padding_; }

 private:
  std::string text_;
  std::string prefix_;
  std::string suffix_;
  int padding_ = 0;
  bool sequence_ = false;
};

// What the frame tokens mean, for messages.
extern const char* const kFramePatternForms;

// Frames to render: ascending, each once.
class FrameList {
 public:
  FrameList() : frames_{0} {}
  // FRAME, FIRST-LAST, FIRST-LASTxSTEP (every STEPth), FIRST-LASTySTEP (the
  // frames x would skip), joined by commas; frames may be negative ("-5",
  // "-10--1"), of up to 9 digits: within ±kFrameLimit. Throws a usage
  // Failure whose message lists these forms.
  static FrameList parse(const std::string& text);

  // Every frame from `first` to `last`, both included; first <= last.
  static FrameList span(long first, long last);

  // The frames of this list not in `drop`, which is ascending; may be empty.
  FrameList without(const std::vector<long>& drop) const;

  const std::vector<long>& frames() const { return frames_; }
  bool empty() const { return frames_.empty(); }
  long first() const { return frames_.front(); }
  long last() const { return frames_.back(); }
  long count() const { return long(frames_.size()); }
  bool contains(long frame) const;
  std::vector<long>::const_iterator begin() const { return frames_.begin(); }
  std::vector<long>::const_iterator end() const { return frames_.end(); }

 private:
  std::vector<long> frames_;
};

// The frames of `pattern` that exist, its folder listed once; none when the
// frame number is in a folder's name (the folder cannot be listed).
std::set<long> framesOnDisk(const FramePattern& pattern);

// Frames for a note: "frame 7", "frames 2, 6 and 9", "9 frames (1 to 9)" when
// they run on, or the count, the span and the first few when they are many.
std::string frameList(const std::set<long>& frames);

}  // namespace cli
