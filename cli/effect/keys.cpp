/*
 * Turns a CSV of keyed control values into animation callbacks on the effect's host. Parsing
 * settles frames, control names and duplicates but keeps each value as text. Applying then sends
 * each value through the effect's own control setter, reads the resulting parameter definition
 * back from the host and groups the definitions by control and frame. One callback per keyed
 * control interpolates between them whenever the host asks for a time.
 */
#include "cli/effect/keys.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "cli/shared/csv.h"
#include "cli/shared/errors.h"
#include "cli/shared/numbers.h"
#include "cli/shared/text.h"
#include "host/fixed.h"
#include "params/control_names.h"
#include "params/param_ids.h"

namespace cli {
namespace {

struct Control {
  ParamId id;
  std::optional<std::string> ControlValues::*field;
  const char* option() const { return controlName(id).option; }  // without dashes
  const char* name() const { return controlName(id).name; }      // as the host shows it
};

// In the order of the controls' names.
constexpr Control kControls[] = {
    {ParamId::PointA, &ControlValues::pointA},
    {ParamId::PointB, &ControlValues::pointB},
    {ParamId::RemovalStyle, &ControlValues::style},
    {ParamId::Thickness, &ControlValues::thickness},
    {ParamId::Slope, &ControlValues::slope},
    {ParamId::MirrorBlend, &ControlValues::mirrorBlend},
    {ParamId::FrameOffset, &ControlValues::frameOffset},
};

// Returns -1 for an unknown name. The option string is compared as it stands, so it must already
// have the form optionToken gives.
int controlIndex(const std::string& text) {
  const std::string t = optionToken(text);
  for (std::size_t i = 0; i < std::size(kControls); ++i) {
    if (t == kControls[i].option() || t == optionToken(kControls[i].name())) return int(i);
  }
  return -1;
}

// Rounds to the nearest fixed-point step, halves away from zero: from 10 to 20 at t 0.25 is 12.5,
// which gives 13.
PF_Fixed lerp(PF_Fixed a, PF_Fixed b, double t) {
  return PF_Fixed(std::llround(double(a) + (double(b) - double(a)) * t));
}

// The control at `time` between the keyed definitions, as the host animates it.
void between(const std::map<long, PF_ParamDef>& keys, A_long time, PF_ParamDef& d) {
  // lower_bound finds the first key at or after the time: with keys at 1001 and 1005, time 1003
  // lands on 1005. A time up to the first key, or exactly on a key, needs no blending.
  const auto after = keys.lower_bound(time);
  if (after == keys.begin() || (after != keys.end() && after->first == time)) {
    d.u = (after == keys.end() ? std::prev(after) : after)->second.u;
    return;
  }
  const auto before = std::prev(after);
  // Past the last key its value stays; a popup holds a choice, not a quantity, so it keeps the
  // earlier key until the next is reached.
  if (after == keys.end() || d.param_type == PF_Param_POPUP) {
    d.u = before->second.u;
    return;
  }
  // In double: no difference of frames or values can wrap.
  const double t =
      (double(time) - double(before->first)) / (double(after->first) - double(before->first));
  const PF_ParamDef& a = before->second;
  const PF_ParamDef& b = after->second;
  switch (d.param_type) {
    case PF_Param_POINT:
      d.u.td.x_value = lerp(a.u.td.x_value, b.u.td.x_value, t);
      d.u.td.y_value = lerp(a.u.td.y_value, b.u.td.y_value, t);
      break;
    case PF_Param_FIX_SLIDER:
      d.u.fd.value = lerp(a.u.fd.value, b.u.fd.value, t);
      break;
    case PF_Param_SLIDER:
      d.u.sd.value = A_long(
          std::lround(double(a.u.sd.value) + (double(b.u.sd.value) - double(a.u.sd.value)) * t));
      break;
    default:
      d.u = a.u;
      break;
  }
}

}  // namespace

Keys Keys::load(const std::string& path) { return parse(readTextFile(path, "keys file"), path); }

Keys Keys::parse(const std::string& text, const std::string& path) {
  Keys k;
  k.path_ = path;
  std::map<std::pair<long, int>, int> keyed;  // the line of each frame and control
  for (const CsvLine& line : readCsv(text, 3).lines) {
    const std::vector<std::string>& cols = line.fields;
    const auto where = [&]() {
      return "keys file '" + path + "' line " + std::to_string(line.number) + ": ";
    };
    if (cols.size() != 3) fail(Exit::Usage, where() + "expected frame,control,value");
    long frame = 0;
    if (const std::string why = readFrame(cols[0], frame); !why.empty())
      fail(Exit::Usage, where() + why);
    const int index = controlIndex(cols[1]);
    if (index < 0) {
      std::string list;
      for (const Control& c : kControls)
        list += (list.empty() ? "" : ", ") + std::string(c.option());
      fail(Exit::Usage, where() + "'" + printable(cols[1]) + "' is not a control: use " + list);
    }
    // Names are already resolved to an index, so two spellings of one control on the same frame
    // count as a duplicate. try_emplace keeps the earlier entry, which lets the message name its
    // line.
    const auto [before, first] = keyed.try_emplace({frame, index}, line.number);
    if (!first) {
      fail(Exit::Usage, where() + kControls[index].name() + " is keyed twice at frame " +
                            std::to_string(frame) + " (line " + std::to_string(before->second) +
                            ")");
    }
    k.keys_.push_back(Key{frame, index, cols[2], line.number});
  }
  if (k.keys_.empty()) fail(Exit::Usage, "keys file '" + path + "' holds no key");
  return k;
}

ControlValues Keys::withKeyed(ControlValues given) const {
  for (const Key& key : keys_) {
    std::optional<std::string>& field = given.*kControls[key.control].field;
    // The first key in file order wins, not the earliest frame: keys written for 1010 and then
    // 1001 leave the value of 1010. An option the user gave stays.
    if (!field) field = key.value;
  }
  return given;
}

// `given` must be the user's own options, not the result of withKeyed, or every keyed control
// would be refused as given twice.
void Keys::apply(Effect& effect, const ControlValues& given, bool tracked, double originX,
                 double originY) const {
  standin::Host& host = effect.host();
  std::map<int, std::map<long, PF_ParamDef>> animated;
  for (const Key& key : keys_) {
    const Control& c = kControls[key.control];
    if (given.*c.field) {
      fail(Exit::Usage, std::string("--") + c.option() + " and keys for " + c.name() + " in '" +
                            path_ + "': give one");
    }
    if (tracked && (c.id == ParamId::PointA || c.id == ParamId::PointB)) {
      fail(Exit::Usage, std::string("--track places the points: leave the keys for ") + c.name() +
                            " out of '" + path_ + "'");
    }
    ControlValues one;
    std::string value = key.value;
    if (c.id == ParamId::PointA || c.id == ParamId::PointB)
      value.erase(std::remove(value.begin(), value.end(), ' '), value.end());
    one.*c.field = value;
    try {
      // Only this control is set, so the effect itself checks and converts the text; a refusal is
      // raised again with the key's line.
      effect.setControls(one);
    } catch (const Failure& e) {
      fail(Exit::Usage,
           "keys file '" + path_ + "' line " + std::to_string(key.line) + ": " + e.what());
    }
    PF_ParamDef def = host.param(idValue(c.id));
    if (def.param_type == PF_Param_POINT) {
      def.u.td.x_value -= toFixed(originX);
      def.u.td.y_value -= toFixed(originY);
    }
    animated[key.control][key.frame] = def;
  }
  // No control is animated until every key has been accepted. Each callback owns its moved table,
  // so it does not depend on this Keys object staying alive.
  for (auto& [index, keys] : animated) {
    host.animate(idValue(kControls[index].id),
                 [keys = std::move(keys)](A_long time, PF_ParamDef& d) { between(keys, time, d); });
  }
}

}  // namespace cli
