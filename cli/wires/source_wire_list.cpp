/*
 * Supplies the wires typed as lists, the same on every frame. An empty set of lists fails in
 * wiresOf, which then asks for the two points.
 */
#include "cli/wires/wire_sources.h"

namespace cli {
namespace {

class WireList final : public WireSource {
 public:
  explicit WireList(Wires wires) : wires_(std::move(wires)) {}
  Wires at(long, const Wire&) const override { return wires_; }
  std::string name() const override { return "--wire"; }

 private:
  Wires wires_;
};

}  // namespace

std::unique_ptr<const WireSource> wireListSource(const std::vector<std::string>& lists) {
  return std::make_unique<WireList>(wiresOf(std::nullopt, std::nullopt, lists));
}

}  // namespace cli
