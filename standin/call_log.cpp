// The call log and the ledger: what every host operation is called and shows,
// how calls are counted and recorded, and the books of suites and checkouts.
#include <algorithm>
#include <sstream>
#include <thread>

#include "standin/host_impl.h"

namespace standin {

namespace {

// Each operation's name and the arguments its log line shows; in the order of Op.
struct OpEntry {
  // Repeats the row's own position so that the static_assert after the table can check the order.
  // Lookups go by index and do not read it.
  Op op;
  const char* name;
  void (*details)(std::ostream& s, const Call& c);
};

void noDetails(std::ostream&, const Call&) {}
void rect(std::ostream& s, const char* name, const PF_Rect& r) {
  s << ' ' << name << "={" << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << '}';
}
void suiteDetails(std::ostream& s, const Call& c) { s << " \"" << c.suite << "\" v" << c.version; }
// Shared by the parameter operations; the time is printed for a checkout alone.
void paramDetails(std::ostream& s, const Call& c) {
  s << " index=" << c.index << " type=" << c.def.param_type;
  if (c.op == Op::CheckoutParam) s << " time=" << c.time;
}
void checkoutIdDetails(std::ostream& s, const Call& c) { s << " id=" << c.checkoutId; }
void areaDetails(std::ostream& s, const Call& c) { rect(s, "area", c.rect); }

// opName and describe index this table with the numeric value of an Op, so a new Op needs its row
// at the same position. A row left out at the end is zero-initialised, its op reads as 0, and the
// check below stops the build.
constexpr std::array<OpEntry, kOpCount> kOps{{
    {Op::Command, "Command", [](std::ostream& s, const Call& c) { s << " cmd=" << c.cmd; }},
    {Op::AcquireSuite, "AcquireSuite", suiteDetails},
    {Op::ReleaseSuite, "ReleaseSuite", suiteDetails},
    {Op::GetPixelFormat, "GetPixelFormat", noDetails},
    {Op::UpdateParamUI, "UpdateParamUI", paramDetails},
    {Op::AddParam, "AddParam", paramDetails},
    {Op::CheckoutParam, "CheckoutParam", paramDetails},
    {Op::CheckinParam, "CheckinParam", paramDetails},
    {Op::Copy, "Copy",
     [](std::ostream& s, const Call& c) {
       rect(s, "src", c.rect);
       rect(s, "dst", c.rect2);
     }},
    {Op::Fill, "Fill", areaDetails},
    {Op::Sprintf, "Sprintf", [](std::ostream& s, const Call& c) { s << " \"" << c.text << '"'; }},
    {Op::Sqrt, "Sqrt", [](std::ostream& s, const Call& c) { s << ' ' << c.number; }},
    {Op::CheckoutLayer, "CheckoutLayer",
     [](std::ostream& s, const Call& c) {
       s << " index=" << c.index << " id=" << c.checkoutId << " time=" << c.time;
       rect(s, "request", c.request.rect);
     }},
    {Op::CheckoutLayerPixels, "CheckoutLayerPixels", checkoutIdDetails},
    {Op::CheckinLayerPixels, "CheckinLayerPixels", checkoutIdDetails},
    {Op::CheckoutOutput, "CheckoutOutput", noDetails},
    {Op::Iterate, "Iterate", areaDetails},
    {Op::SubpixelSample, "SubpixelSample",
     [](std::ostream& s, const Call& c) { s << " x=" << c.x << " y=" << c.y; }},
}};
static_assert([] {
  for (std::size_t i = 0; i < kOps.size(); ++i)
    if (static_cast<std::size_t>(kOps[i].op) != i) return false;
  return true;
}());

}  // namespace

const char* opName(Op op) { return kOps[static_cast<std::size_t>(op)].name; }

// Builds one log line: command number, operation name, the details its table row prints, then the
// result. A Sqrt of 2 in command 7 that returned 0 reads "#7 Sqrt 2 -> 0".
std::string describe(const Call& c) {
  std::ostringstream s;
  s << '#' << c.command << ' ' << opName(c.op);
  kOps[static_cast<std::size_t>(c.op)].details(s, c);
  s << " -> " << c.result;
  return s.str();
}

// ---- Counting and recording --------------------------------------------------
void Host::Impl::record(Call&& c) {
  // Tested before the lock, so with logging off a call costs no mutex.
  if (!logging()) return;
  std::lock_guard lock(mu);
  calls.push_back(std::move(c));
}

// Samples are counted in shards rather than in counts, so that threads sampling at once seldom
// write the same counter. The shard is worked out once per thread: the shift by 58 keeps the top
// six bits of the 64-bit product, 0 to 63, and the remainder brings that into the range of the
// array.
void Host::Impl::countSample() {
  // Thread ids are aligned addresses: mix them so threads land on different shards.
  thread_local const std::size_t shard =
      static_cast<std::size_t>(
          (std::hash<std::thread::id>{}(std::this_thread::get_id()) * 0x9E3779B97F4A7C15ull) >>
          58) %
      std::tuple_size_v<decltype(sampleShards)>;
  sampleShards[shard].n.fetch_add(1, std::memory_order_relaxed);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<Call> Host::log() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

std::vector<Call> Host::log(Op op) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  std::copy_if(impl_->calls.begin(), impl_->calls.end(), std::back_inserter(out),
               [op](const Call& c) { return c.op == op; });
  return out;
}

std::vector<Call> Host::logOf(std::uint64_t command) const {
  std::lock_guard lock(impl_->mu);
  std::vector<Call> out;
  std::copy_if(impl_->calls.begin(), impl_->calls.end(), std::back_inserter(out),
               [command](const Call& c) { return c.command == command; });
  return out;
}

void Host::clearLog() {
  std::lock_guard lock(impl_->mu);
  impl_->calls.clear();
}

void Host::setLogging(bool on) { impl_->logOn = on; }
void Host::setSampleLogging(bool on) { impl_->logSamples = on; }

std::uint64_t Host::count(Op op) const {
  // The total for samples exists only as the sum of the shards. Loads are relaxed and made one by
  // one, so a sum taken while threads are still sampling is not a snapshot of one moment.
  if (op == Op::SubpixelSample) {
    std::uint64_t n = 0;
    for (const auto& s : impl_->sampleShards) n += s.n.load(std::memory_order_relaxed);
    return n;
  }
  return impl_->counts[static_cast<std::size_t>(op)].load(std::memory_order_relaxed);
}

void Host::observeIterate(std::function<void(const void*)> watch) {
  std::lock_guard lock(impl_->mu);
  impl_->iterateWatch = std::move(watch);
}

bool Host::balanced() const { return imbalance().empty(); }

std::string Host::imbalance() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ledger.report(impl_->strictPixels);
}

void Host::requireLayerCheckin(bool on) {
  std::lock_guard lock(impl_->mu);
  impl_->strictPixels = on;
}

// Replaces the host's books only. Command::imbalance reads the ledger kept with the command, which
// stays as it was.
void Host::resetBalance() {
  std::lock_guard lock(impl_->mu);
  impl_->ledger = Ledger{};
}

// Lists each entry that does not come out even, or gives an empty string, which is what balanced()
// tests for. It takes no lock itself: both callers here hold the host's mutex while it reads.
std::string Ledger::report(bool countHostCheckins) const {
  std::ostringstream s;
  const char* sep = "";
  // Writes the pending separator and then sets it to "; ", so the first item gets none and two
  // items read "a; b". Call it once per item, and only when there is something to report.
  auto item = [&]() -> std::ostringstream& {
    s << sep;
    sep = "; ";
    return s;
  };
  for (const auto& [key, n] : suites) {
    // A positive count means acquires without a release, a negative one the reverse, printed with
    // its sign turned. Entries back at zero may stay in the map and print nothing.
    if (n > 0)
      item() << "suite \"" << key.first << "\" v" << key.second << ": " << n << " not released";
    if (n < 0)
      item() << "suite \"" << key.first << "\" v" << key.second << ": released " << -n
             << " more than acquired";
  }
  if (strayReleases != 0) item() << strayReleases << " release(s) of suites the host does not have";
  if (params != 0) item() << params << " checkout_param(s) not checked in";
  if (strayParamCheckins != 0)
    item() << strayParamCheckins << " checkin_param(s) of records not checked out";
  for (const auto& [id, n] : pixels) {
    if (n != 0)
      item() << "checkout id " << id << ": " << n << " checkout_layer_pixels not checked in";
  }
  if (strayPixelCheckins != 0)
    item() << strayPixelCheckins << " checkin_layer_pixels of ids not checked out";
  // Command::finish takes such checkouts out of the pixel counts above and lists them here
  // instead, so without this flag they do not upset the balance.
  if (countHostCheckins) {
    for (const auto& [cmd, id] : hostCheckedIn) {
      item() << "checkout id " << id << " left to the host by command #" << cmd;
    }
  }
  return s.str();
}

}  // namespace standin
