// Holds the host suites one command acquires: one slot per suite, filled on
// first request, every filled slot released when the handler ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "host/errors.h"
#include "host/suites.h"

// Where each suite lives in the handler and how the host names it.
struct SuiteId {
  std::size_t slot;
  const char* name;
  std::int32_t version;
};
template <typename Suite>
inline constexpr SuiteId suiteId = {};
template <>
inline constexpr SuiteId suiteId<PF_ParamUtilsSuite1>{0, kPFParamUtilsSuite,
                                                      kPFParamUtilsSuiteVersion2};
template <>
inline constexpr SuiteId suiteId<PF_Sampling8Suite1>{1, kPFSampling8Suite,
                                                     kPFSamplingSuiteVersion1};
template <>
inline constexpr SuiteId suiteId<PF_Sampling16Suite1>{2, kPFSampling16Suite,
                                                      kPFSamplingSuiteVersion1};
template <>
inline constexpr SuiteId suiteId<PF_SamplingFloatSuite1>{3, kPFSamplingFloatSuite,
                                                         kPFSamplingSuiteVersion1};
template <>
inline constexpr SuiteId suiteId<PF_Iterate8Suite1>{4, kPFIterate8Suite, kPFIterateSuiteVersion1};
template <>
inline constexpr SuiteId suiteId<PF_iterate16Suite1>{5, kPFIterate16Suite, kPFIterateSuiteVersion1};
template <>
inline constexpr SuiteId suiteId<PF_iterateFloatSuite1>{6, kPFIterateFloatSuite,
                                                        kPFIterateSuiteVersion1};
inline constexpr SuiteId kSuiteIds[] = {
    suiteId<PF_ParamUtilsSuite1>,    suiteId<PF_Sampling8Suite1>, suiteId<PF_Sampling16Suite1>,
    suiteId<PF_SamplingFloatSuite1>, suiteId<PF_Iterate8Suite1>,  suiteId<PF_iterate16Suite1>,
    suiteId<PF_iterateFloatSuite1>,
};
constexpr bool slotsFollowTable() {
  for (std::size_t i = 0; i < std::size(kSuiteIds); ++i)
    if (kSuiteIds[i].slot != i) return false;
  return true;
}
static_assert(slotsFollowTable());

class AEGP_SuiteHandler {
 public:
  // Raises PF_Err_BAD_CALLBACK_PARAM when the host gave no basic suite.
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {
    if (basic_ == nullptr) raiseError(PF_Err_BAD_CALLBACK_PARAM);
  }
  ~AEGP_SuiteHandler() {
    for (const SuiteId& id : kSuiteIds)
      if (slots_[id.slot] != nullptr) basic_->ReleaseSuite(id.name, id.version);
  }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  // Acquired from the host once per handler; raises PF_Err_BAD_CALLBACK_PARAM
  // when the host fails or hands back no suite.
  template <typename Suite>
  const Suite& get() {
    constexpr SuiteId id = suiteId<Suite>;
    static_assert(id.name != nullptr, "suite unknown to the handler");
    const void*& slot = slots_[id.slot];
    if (slot == nullptr) {
      const void* suite = nullptr;
      const SPErr err = basic_->AcquireSuite(id.name, id.version, &suite);
      if (err != 0 || suite == nullptr) raiseError(PF_Err_BAD_CALLBACK_PARAM);
      slot = suite;
    }
    return *static_cast<const Suite*>(slot);
  }

 private:
  static constexpr std::size_t kSlots = std::size(kSuiteIds);
  const SPBasicSuite* basic_;
  const void* slots_[kSlots] = {};
};

// One suite borrowed for one scope, outside any handler. Given back whenever
// the host handed a pointer, even alongside an error code.
class ScopedSuite {
 public:
  ScopedSuite(const SPBasicSuite* basic, const char* name, std::int32_t version)
      : basic_(basic), name_(name), version_(version) {
    error_ = basic_->AcquireSuite(name_, version_, &suite_);
  }
  ~ScopedSuite() {
    if (suite_ != nullptr) basic_->ReleaseSuite(name_, version_);
  }
  ScopedSuite(const ScopedSuite&) = delete;
  ScopedSuite& operator=(const ScopedSuite&) = delete;

  // Null unless the host answered with success and a suite.
  template <typename Suite>
  const Suite* get() const {
    return error_ == 0 ? static_cast<const Suite*>(suite_) : nullptr;
  }

 private:
  const SPBasicSuite* basic_;
  const char* name_;
  std::int32_t version_;
  const void* suite_ = nullptr;
  SPErr error_ = 0;
};
