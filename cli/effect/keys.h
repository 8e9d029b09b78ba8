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
  // Throws an input Failure naming the line of a malformed one.
  static Keys load(const std::string& path);

  // Animates every control keyed; points are given in the display window,
  // whose top left is (originX, originY) in layer pixels. Throws an input
  // Failure naming the line of a value the control does not take, and a
  // usage Failure for a control both keyed and given by an option (`given`)
  // or by the track.
  void apply(Effect& effect, const ControlValues& given, bool tracked, double originX,
             double originY) const;

 private:
  struct Key {
    long frame;
    int control;  // index into the table of controls
    std::string value;
    int line;
  };
  std::string path_;
  std::vector<Key> keys_;
};

}  // namespace cli
