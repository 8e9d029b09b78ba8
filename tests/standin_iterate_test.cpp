// The stand-in's iterate suites: every pixel of the area exactly once, on the
// pool's threads, with the input pixel as either mode hands it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/suites.h"
#include "standin/host.h"

namespace {

using standin::Command;
using standin::Host;
using standin::InPixel;
using standin::Op;
using standin::World;

// Fetches the iterate function for a pixel type and runs it over small worlds, checking visits,
// source pixels, the stop at an error, refused arguments, the log and threading. The function is
// reached through a command's pica_basicP, so each test enters a command's scope before asking for
// it. Pixel functions are plain callbacks: whatever they record travels through the refcon, and
// the test reads it after iterate has returned. The typed tests repeat for 8-bit, 16-bit and float
// pixels, while the thread test uses 8-bit ones.
template <typename P>
PF_IterateFunc<P> iterateOf(Command& cmd) {
  const void* suite = nullptr;
  if constexpr (std::is_same_v<P, PF_Pixel8>) {
    cmd.in().pica_basicP->AcquireSuite(kPFIterate8Suite, 1, &suite);
    return static_cast<const PF_Iterate8Suite1*>(suite)->iterate;
  } else if constexpr (std::is_same_v<P, PF_Pixel16>) {
    cmd.in().pica_basicP->AcquireSuite(kPFIterate16Suite, 1, &suite);
    return static_cast<const PF_iterate16Suite1*>(suite)->iterate;
  } else {
    cmd.in().pica_basicP->AcquireSuite(kPFIterateFloatSuite, 1, &suite);
    return static_cast<const PF_iterateFloatSuite1*>(suite)->iterate;
  }
}

// The value every pixel starts with, unique per position.
PF_PixelFloat marker(A_long x, A_long y) {
  // Steps of 1/64 are about four levels of 255, wide enough to keep neighbours apart at 8 bits,
  // and coordinates up to 64 stay within 1.0. A larger world would need a smaller step.
  return PF_PixelFloat{1.0f, static_cast<float>(x) / 64.0f, static_cast<float>(y) / 64.0f, 0.25f};
}

// The tally that visit() fills through the refcon. Its counters are atomic because visit() may run
// on several threads at once.
template <typename P>
struct Visits {
  // Must equal the width of the world being iterated, because visit() uses it as the row length
  // when it turns a position into an index.
  A_long width;
  // One counter per pixel, row after row, starting at zero. Atomics cannot be moved, so the vector
  // gets its final size in the constructor and cannot grow later.
  std::vector<std::atomic<int>> count;
  std::atomic<int> wrongIn{0};
  std::atomic<int> aliased{0};
  explicit Visits(A_long w, A_long h) : width(w), count(static_cast<std::size_t>(w * h)) {}

  static PF_Err PF_CALL visit(void* refcon, A_long x, A_long y, P* in, P* out) {
    auto* v = static_cast<Visits*>(refcon);
    // In a world 13 wide, pixel (2, 1) counts at index 1 * 13 + 2 = 15. A repeated visit shows as
    // 2 and a skipped pixel as 0.
    v->count[static_cast<std::size_t>(y * v->width + x)].fetch_add(1);
    const P start = standin::fromFloat<P>(marker(x, y));
    // Both pointers must still show the starting value. This has to come before the write to out,
    // because in aliased mode that write changes the input pixel too.
    if (std::memcmp(in, out, sizeof(P)) != 0 || std::memcmp(in, &start, sizeof(P)) != 0) {
      v->wrongIn.fetch_add(1);
    }
    if (in == out) v->aliased.fetch_add(1);
    *out = P{};
    return PF_Err_NONE;
  }
};

template <typename P>
class StandinIterate : public ::testing::Test {
 protected:
  static constexpr standin::Depth kDepth = standin::PixelTraits<P>::depth;
  Host host{nullptr, standin::HostOptions{4}};
};

using Depths = ::testing::Types<PF_Pixel8, PF_Pixel16, PF_PixelFloat>;
TYPED_TEST_SUITE(StandinIterate, Depths);

TYPED_TEST(StandinIterate, VisitsEveryPixelOfTheClippedAreaOnce) {
  using P = TypeParam;
  // An absent area is passed to iterate as a null pointer; visited is the part of the 13 x 9 world
  // that should be touched.
  struct Case {
    const char* what;
    std::optional<PF_Rect> area;
    PF_Rect visited;
  };
  // Rectangles are left, top, right, bottom, with right and bottom excluded. {-3, 5, 20, 30} is
  // cut to {0, 5, 13, 9}, which is 13 * 4 = 52 pixels, while {13, 0, 20, 9} starts just past the
  // last column and leaves none.
  const Case cases[] = {
      {"whole world", std::nullopt, {0, 0, 13, 9}},
      {"inner rectangle", PF_Rect{2, 1, 11, 8}, {2, 1, 11, 8}},
      {"area reaching outside", PF_Rect{-3, 5, 20, 30}, {0, 5, 13, 9}},
      {"empty area", PF_Rect{4, 4, 4, 9}, {0, 0, 0, 0}},
      {"area beside the world", PF_Rect{13, 0, 20, 9}, {0, 0, 0, 0}},
  };
  for (InPixel mode : {InPixel::Aliased, InPixel::Copied}) {
    for (int threads : {1, 4}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (mode == InPixel::Aliased ? ", aliased" : ", copied") +
                     ", threads " + std::to_string(threads));
        standin::RenderSettings s;
        s.depth = TestFixture::kDepth;
        s.inPixel = mode;
        s.threads = threads;
        Command cmd(this->host, s);
        auto scope = cmd.enter();
        World w(TestFixture::kDepth, 13, 9, 8);
        // The world is painted afresh for each combination, since visit() clears the pixels it
        // reaches and would otherwise find cleared input on the next run.
        w.paint(marker);
        Visits<P> v(13, 9);
        const PF_Rect* area = c.area ? &*c.area : nullptr;
        EXPECT_EQ(iterateOf<P>(cmd)(&cmd.in(), 0, 9, nullptr, area, &v, &Visits<P>::visit, &w.pf()),
                  PF_Err_NONE);
        int visited = 0;
        for (A_long y = 0; y < 9; ++y) {
          for (A_long x = 0; x < 13; ++x) {
            const bool inside = x >= c.visited.left && x < c.visited.right && y >= c.visited.top &&
                                y < c.visited.bottom;
            const int n = v.count[static_cast<std::size_t>(y * 13 + x)].load();
            ASSERT_EQ(n, inside ? 1 : 0) << "pixel (" << x << ", " << y << ")";
            // Each count has just been checked to be 0 or 1, so the sum is the number of calls
            // made: 9 * 7 = 63 for the inner rectangle.
            visited += n;
            // What the pixel function wrote landed on that pixel alone.
            const P expected = inside ? P{} : standin::fromFloat<P>(marker(x, y));
            ASSERT_EQ(std::memcmp(&w.template at<P>(x, y), &expected, sizeof(P)), 0);
          }
        }
        EXPECT_EQ(v.wrongIn.load(), 0);
        // In aliased mode every call must get the same pointer twice; in copied mode none may,
        // even though the contents are equal.
        EXPECT_EQ(v.aliased.load(), mode == InPixel::Aliased ? visited : 0);
        EXPECT_TRUE(w.checkGuards());
      }
    }
  }
}

TYPED_TEST(StandinIterate, HandsTheSourcePixelWhenGivenASourceWorld) {
  using P = TypeParam;
  Command cmd(this->host, standin::RenderSettings{});
  auto scope = cmd.enter();
  World src(TestFixture::kDepth, 6, 4);
  src.paint(marker);
  World dst(TestFixture::kDepth, 6, 4, 4);
  // Copies the input and nothing else, so dst can match src only if each call is given the source
  // pixel at its own position.
  auto copyIn = [](void*, A_long, A_long, P* in, P* out) -> PF_Err {
    *out = *in;
    return PF_Err_NONE;
  };
  EXPECT_EQ(iterateOf<P>(cmd)(&cmd.in(), 0, 4, &src.pf(), nullptr, nullptr, copyIn, &dst.pf()),
            PF_Err_NONE);
  EXPECT_TRUE(standin::samePixels(src, dst)) << standin::differences(src, dst);
}

TYPED_TEST(StandinIterate, StopsAtTheFirstErrorAndReturnsIt) {
  using P = TypeParam;
  standin::RenderSettings s;
  // One thread makes the order of calls predictable, which the exact count below relies on, and
  // lets the pixel function append to a plain vector without a lock.
  s.threads = 1;
  Command cmd(this->host, s);
  auto scope = cmd.enter();
  World w(TestFixture::kDepth, 10, 10);
  struct Seen {
    std::vector<std::pair<A_long, A_long>> order;
  } seen;
  // A lambda without captures converts to the plain function pointer iterate takes, so Seen has to
  // arrive as the refcon.
  auto failAt57 = [](void* refcon, A_long x, A_long y, P*, P*) -> PF_Err {
    static_cast<Seen*>(refcon)->order.emplace_back(x, y);
    return x == 5 && y == 7 ? PF_Err_OUT_OF_MEMORY : PF_Err_NONE;
  };
  EXPECT_EQ(iterateOf<P>(cmd)(&cmd.in(), 0, 10, nullptr, nullptr, &seen, failAt57, &w.pf()),
            PF_Err_OUT_OF_MEMORY);
  ASSERT_FALSE(seen.order.empty());
  EXPECT_EQ(seen.order.back(), std::make_pair(A_long{5}, A_long{7}));
  // Rows 0 to 6 give 70 calls and row 7 gives x = 0 to 5, six more: 76 in all, with the failing
  // pixel as the last.
  EXPECT_EQ(seen.order.size(), 7u * 10u + 6u);
}

TYPED_TEST(StandinIterate, RefusesWorldsOfAnotherDepthWithoutCallingThePixelFunction) {
  using P = TypeParam;
  Command cmd(this->host, standin::RenderSettings{});
  auto scope = cmd.enter();
  // Float is tested against an 8-bit world, the two integer depths against a float one, so the
  // depths differ in every instantiation.
  const standin::Depth other =
      TestFixture::kDepth == standin::Depth::F32 ? standin::Depth::U8 : standin::Depth::F32;
  World wrong(other, 4, 4);
  World right(TestFixture::kDepth, 4, 4);
  int calls = 0;
  auto count = [](void* refcon, A_long, A_long, P*, P*) -> PF_Err {
    ++*static_cast<int*>(refcon);
    return PF_Err_NONE;
  };
  // Four refusals follow, each with one bad argument: a destination of the wrong depth, a source
  // of the wrong depth, a null pixel function and a null in_data. The shared counter must stay at
  // zero through all of them.
  const auto iterate = iterateOf<P>(cmd);
  EXPECT_EQ(iterate(&cmd.in(), 0, 4, nullptr, nullptr, &calls, count, &wrong.pf()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iterate(&cmd.in(), 0, 4, &wrong.pf(), nullptr, &calls, count, &right.pf()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iterate(&cmd.in(), 0, 4, nullptr, nullptr, &calls, nullptr, &right.pf()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(iterate(nullptr, 0, 4, nullptr, nullptr, &calls, count, &right.pf()),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(wrong.checkGuards());
}

TYPED_TEST(StandinIterate, LogsTheSuiteAreaAndProgressRangeAndShowsTheRefcon) {
  using P = TypeParam;
  Command cmd(this->host, standin::RenderSettings{});
  auto scope = cmd.enter();
  World w(TestFixture::kDepth, 4, 4);
  const PF_Rect area{1, 2, 3, 4};
  auto none = [](void*, A_long, A_long, P*, P*) -> PF_Err { return PF_Err_NONE; };
  this->host.clearLog();
  int refcon = 5;
  std::vector<int> watched;
  // The observer reads the int behind the refcon, so getting 5 shows that the caller's own pointer
  // arrived, and a single element shows that it was reported once per iterate, not once per pixel.
  this->host.observeIterate([&](const void* r) { watched.push_back(*static_cast<const int*>(r)); });
  iterateOf<P>(cmd)(&cmd.in(), 10, 110, nullptr, &area, &refcon, none, &w.pf());
  EXPECT_EQ(watched, std::vector<int>{5});
  const auto calls = this->host.log(Op::Iterate);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].progressBase, 10);
  EXPECT_EQ(calls[0].progressFinal, 110);
  EXPECT_EQ(calls[0].rect.left, 1);
  EXPECT_EQ(calls[0].rect.bottom, 4);
  EXPECT_EQ(calls[0].depth, TestFixture::kDepth);
  // The logged address is the start of the world's pixels, not of the area's corner at (1, 2).
  EXPECT_EQ(calls[0].data, w.data());
  EXPECT_EQ(calls[0].command, cmd.id());
}

// The pixel function holds the first pixel of each thread until a second thread
// has arrived: an iterate that ran on one thread only would time out here.
TEST(StandinIterateThreads, RunsOnSeveralThreadsAtOnce) {
  Host host(nullptr, standin::HostOptions{4});
  standin::RenderSettings s;
  s.threads = 4;
  Command cmd(host, s);
  auto scope = cmd.enter();
  World w(standin::Depth::U8, 8, 64);
  struct Meeting {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::thread::id> threads;
    // Read and written only under mu. Once true it stays true, so later pixels pass without
    // waiting.
    bool met = false;
  } meeting;
  auto meet = [](void* refcon, A_long, A_long, PF_Pixel8*, PF_Pixel8*) -> PF_Err {
    auto* m = static_cast<Meeting*>(refcon);
    std::unique_lock lock(m->mu);
    // insert reports true only for a thread's first pixel, so one thread visiting many pixels
    // still counts once.
    if (m->threads.insert(std::this_thread::get_id()).second && m->threads.size() >= 2) {
      m->met = true;
      m->cv.notify_all();
    }
    // Waiting releases the mutex, which is what lets a second thread in to be counted. If none
    // comes within 20 seconds the pixel fails, so the test ends with an error instead of hanging.
    return m->cv.wait_for(lock, std::chrono::seconds(20), [m] { return m->met; })
               ? PF_Err_NONE
               : PF_Err_OUT_OF_MEMORY;
  };
  EXPECT_EQ(iterateOf<PF_Pixel8>(cmd)(&cmd.in(), 0, 64, nullptr, nullptr, &meeting, meet, &w.pf()),
            PF_Err_NONE);
  EXPECT_GE(meeting.threads.size(), 2u);
}

}  // namespace
