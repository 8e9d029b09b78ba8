// What many tests share: the three pixel depths, rectangles compared and
// printed, and the fixtures of a stand-in host running the effect.
#pragma once

#include <ostream>

#include <gtest/gtest.h>

#include "entry/main_entry.h"
#include "host/effect_api.h"
#include "standin/host.h"

// In the host's namespace, so that EXPECT_EQ finds them for its rectangles.
inline bool operator==(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline void PrintTo(const PF_LRect& r, std::ostream* os) {
  *os << '{' << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << '}';
}

namespace test_support {

inline constexpr standin::Depth kDepths[] = {standin::Depth::U8, standin::Depth::U16,
                                             standin::Depth::F32};

// A stand-in host driving the effect, nothing done yet.
class EffectHostTest : public ::testing::Test {
 protected:
  standin::Host host{&MainEntry};
};

// The same with the effect applied: global and parameter set-up have run.
class AppliedEffectTest : public EffectHostTest {
 protected:
  void SetUp() override { ASSERT_EQ(host.applyEffect(), PF_Err_NONE); }
};

// A stand-in host without an effect and one command entered on this thread,
// for calling the host's callbacks directly; `Threads` sizes its pool.
template <int Threads>
class HostCallbackTest : public ::testing::Test {
 protected:
  standin::Host host{nullptr, standin::HostOptions{Threads}};
  standin::Command cmd{host};
  standin::Command::Scope scope = cmd.enter();
};

}  // namespace test_support
