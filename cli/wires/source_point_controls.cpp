/*
 * Supplies a single wire from the two point controls. The points passed in for a frame win over
 * those typed, which serve only when none are passed.
 */
#include "cli/wires/wire_sources.h"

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
                                                      const std::optional<std::string>& pointB,
                                                      bool needGiven) {
  // With an empty list wiresOf either fails or returns one wire, so front() exists. When the
  // points are not needed, they are not checked either.
  Wire given = needGiven ? wiresOf(pointA, pointB, {}).front() : Wire{};
  return std::make_unique<PointControls>(std::move(given));
}

}  // namespace cli
