#include "cli/shared/errors.h"
#include "cli/wires/wire_sources.h"
#include "params/control_names.h"

namespace cli {
namespace {

class PointControls final : public WireSource {
 public:
  explicit PointControls(Wire given) : given_(std::move(given)) {}
  Wires at(long, const Wire& controls) const override {
    return {controls.empty() ? given_ : controls};
  }
  bool isPointControls() const override { return true; }
  std::string name() const override { return "--point-a and --point-b"; }

 private:
  Wire given_;  // both points as typed, or none
};

}  // namespace

std::unique_ptr<const WireSource> pointControlsSource(const std::optional<std::string>& pointA,
                                                      const std::optional<std::string>& pointB) {
  Wire given;
  if (pointA && pointB) {
    const LayerPoint a = parsePoint(*pointA, "--point-a", controlName(ParamId::PointA).name);
    const LayerPoint b = parsePoint(*pointB, "--point-b", controlName(ParamId::PointB).name);
    if (a.x == b.x && a.y == b.y) {
      fail(Exit::Usage,
           "--point-a and --point-b are the same point: a wire needs two distinct points");
    }
    given = {a, b};
  }
  return std::make_unique<PointControls>(std::move(given));
}

}  // namespace cli
