// Animated controls from a CSV file of keys, one a line:
//   frame,control,value
// `control` is the option's name without its dashes (point-a, point-b,
// style, thickness, slope, mirror-blend, frame-offset) or the control's own
// name (Point A, Removal Style, ...), in any case; `value` is what the
// option takes, and is the rest of the line ("1001,point-a,120,880").
// Between keys a control moves as the host animates it: numbers and points
// in a straight line (Frame Offset to the nearest whole frame), the Removal
// Style held until its next key; before the first key and after the last
// it keeps that key's value.
#pragma once

#include <string>
#include <vector>

#include "cli/effect/effect.h"

namespace cli {

class Keys {
 public:
  struct Key {
    long frame;   // within ±kFrameLimit
    int control;  // index into the table of controls
    std::string value;
    int line;
  };

  // Read as readCsv reads: a byte-order mark, blank lines, '#' lines and a
  // header of words are skipped. Throws an input Failure for a file that
  // cannot be read, and a usage Failure naming the line of a malformed one
  // or of a control keyed twice on one frame.
  static Keys load(const std::string& path);
  // The same from the file's text; `path` names it in messages.
  static Keys parse(const std::string& text, const std::string& path);

  // In the order written.
  const std::vector<Key>& keys() const { return keys_; }
  // `given` with every control keyed added, holding its first key's value:
  // the user's controls, which a fit keeps as they are.
  ControlValues withKeyed(ControlValues given) const;

  // Animates every control keyed; points are given in the display window,
  // whose top left is (originX, originY) in layer pixels. Throws a usage
  // Failure naming the line of a value the control does not take, and a
  // usage Failure for a control both keyed and given by an option (`given`)
  // or by the track.
  void apply(Effect& effect, const ControlValues& given, bool tracked, double originX,
             double originY) const;

 private:
  std::string path_;
  std::vector<Key> keys_;
};

}  // namespace cli
