// The effect as the host meets it: a module file loaded by its exported
// entry point, applied to a layer by the stand-in host, its controls set
// through the ranges the module itself declared.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "standin/host.h"
#include "standin/module.h"

namespace cli {

// "4 (PF_Err_OUT_OF_MEMORY)" and the like.
std::string errorName(PF_Err err);
// The module beside this program, or below its prefix when installed.
std::string defaultModulePath();
// The folder of the program's module and the demo's photograph: its own in a
// build tree, PREFIX/lib/ferrowisp when installed as PREFIX/bin/ferrowisp.
std::string programFolder();

// What the user typed for the controls; unset ones keep the module's defaults.
struct ControlValues {
  std::optional<std::string> pointA;
  std::optional<std::string> pointB;
  std::optional<std::string> style;
  std::optional<std::string> thickness;
  std::optional<std::string> slope;
  std::optional<std::string> mirrorBlend;
  std::optional<std::string> frameOffset;
};

class Effect {
 public:
  // Throws a module Failure for a file that is missing, does not load, or
  // exports no MainEntry. threads: the host's render threads, 0 = all cores.
  Effect(const std::string& modulePath, int threads);

  const std::string& path() const { return path_; }
  const standin::Module& module() const { return module_; }
  standin::Host& host() { return *host_; }

  // Applies the effect to the layer as the host does (global set-up, then
  // the controls at their defaults). Throws an effect Failure naming the code.
  void apply(std::shared_ptr<const standin::FrameSource> layer);
  // Throws a usage Failure for a value the control does not take.
  void setControls(const ControlValues& values);
  void setPoints(double ax, double ay, double bx, double by);

  A_long style() const;  // RemovalStyle value
  std::string styleName() const;

  // Renders one frame; throws an effect Failure naming the code.
  void render(const standin::FrameOptions& options, standin::World& output,
              const std::string& what);

 private:
  std::string path_;
  standin::Module module_;
  std::unique_ptr<standin::Host> host_;
};

}  // namespace cli
