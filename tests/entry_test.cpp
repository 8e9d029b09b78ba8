#include <cstring>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "entry/guard.h"
#include "entry/main_entry.h"
#include "render/render_context.h"
#include "standin/host.h"
#include "tests/test_support.h"

namespace {

// About's output is compared with this text exactly, carriage returns included, so a change to the
// message must be made here too.
const std::string kAboutHead =
    "Marrowline 1.9.1\rFerrowisp, v1.10  (Win x64)\r"
    "Copyright 2026 Ferrowisp developers.\r\rSimple point to point line remover.";

using EntryTest = test_support::EffectHostTest;

TEST_F(EntryTest, UnhandledCommandsReturnZeroAndLeaveOutDataAlone) {
  for (PF_Cmd cmd : {2, 3, 5, 12, 15, 22, 25, 1000, -1}) {
    standin::Command command(host);
    // A nonzero fill makes stray writes show, including a field being cleared to zero.
    std::memset(&command.out(), 0xA5, sizeof(PF_OutData));
    PF_OutData before;
    std::memcpy(&before, &command.out(), sizeof before);
    EXPECT_EQ(command.run(cmd), PF_Err_NONE) << cmd;
    EXPECT_EQ(std::memcmp(&before, &command.out(), sizeof before), 0) << cmd;
    // The log may hold the command itself but no callback or suite call made while handling it.
    for (const standin::Call& c : host.logOf(command.id()))
      EXPECT_EQ(c.op, standin::Op::Command) << cmd << ": " << standin::describe(c);
  }
}

TEST_F(EntryTest, GlobalSetupAddsItsFlagsAndReplacesTheVersion) {
  standin::Command command(host);
  // All ones tells replacing from OR-ing, which would leave 0xFFFFFFFF. The flags start with one
  // bit each that must survive: 0x1 with 0x06000040 added gives 0x06000041.
  command.out().my_version = 0xFFFFFFFF;
  command.out().out_flags = 0x1;
  command.out().out_flags2 = 0x2;
  EXPECT_EQ(command.run(PF_Cmd_GLOBAL_SETUP), PF_Err_NONE);
  EXPECT_EQ(command.out().my_version, 0x000D0600u);
  EXPECT_EQ(command.out().out_flags, 0x06000041);
  EXPECT_EQ(command.out().out_flags2, 0x08001402);
}

// Places the old text in return_msg, runs About and returns the new message. The old text must be
// shorter than the buffer so that the zero fill terminates it.
std::string aboutWith(standin::Host& host, const std::string& old) {
  standin::Command command(host);
  std::memset(command.out().return_msg, 0, sizeof command.out().return_msg);
  std::memcpy(command.out().return_msg, old.data(), old.size());
  EXPECT_EQ(command.run(PF_Cmd_ABOUT), PF_Err_NONE);
  const char* msg = command.out().return_msg;
  // The search is bounded by the buffer, so a lost terminator fails the test instead of reading
  // beyond it.
  const void* end = std::memchr(msg, 0, sizeof command.out().return_msg);
  EXPECT_NE(end, nullptr) << "return_msg must stay terminated";
  return end ? std::string(msg) : std::string();
}

TEST_F(EntryTest, AboutFormatsThroughTheHostAndKeepsAtMost255Characters) {
  struct Case {
    const char* name;
    std::string old;
    std::string expected;
  } cases[] = {
      {"empty message", "", kAboutHead},
      {"old text appended", "\rlicensed to a studio", kAboutHead + "\rlicensed to a studio"},
      {"cut at 255", std::string(255, 'x'), (kAboutHead + std::string(255, 'x')).substr(0, 255)},
  };
  for (const Case& c : cases) EXPECT_EQ(aboutWith(host, c.old), c.expected) << c.name;
  // Both formatting steps went through the host's routine.
  EXPECT_EQ(host.log(standin::Op::Sprintf).size(), 2 * std::size(cases));
}

// Every exception becomes the host code it stands for, after the context the
// handler built has released its suites.
TEST_F(EntryTest, GuardTurnsExceptionsIntoCodesAfterReleasingSuites) {
  // A thrown PF_Err passes through unchanged, even an unknown 1234. The thrown 2.5 is a double,
  // which no handler for PF_Err or std::exception would match.
  struct Case {
    const char* name;
    void (*raise)();
    PF_Err expected;
  } cases[] = {
      {"error code", [] { throw PF_Err{PF_Err_BAD_CALLBACK_PARAM}; }, PF_Err_BAD_CALLBACK_PARAM},
      {"other code", [] { throw PF_Err{1234}; }, 1234},
      {"out of memory", [] { throw std::bad_alloc(); }, PF_Err_OUT_OF_MEMORY},
      {"anything else", [] { throw std::runtime_error("x"); }, PF_Err_BAD_CALLBACK_PARAM},
      {"not even an exception class", [] { throw 2.5; }, PF_Err_BAD_CALLBACK_PARAM},
  };
  for (const Case& c : cases) {
    standin::Command command(host);
    const auto scope = command.enter();
    const PF_Err err = guarded([&]() -> PF_Err {
      // The context lives inside the lambda, so unwinding destroys it before guarded returns; the
      // two suites give it something to release.
      RenderContext context(&command.in(), &command.out(), command.params().data(), nullptr);
      context.suites.get<PF_ParamUtilsSuite1>();
      context.suites.get<PF_SamplingFloatSuite1>();
      c.raise();
      return PF_Err_NONE;
    });
    EXPECT_EQ(err, c.expected) << c.name;
    // Checked per command, so a leaked suite is reported under the case that caused it.
    EXPECT_EQ(command.imbalance(), "") << c.name;
  }
  EXPECT_TRUE(host.balanced()) << host.imbalance();
}

}  // namespace
