// The hold of a 5 s long exposure as the virtual camera measures it.
#include "../integration/long_exposure_support.h"

namespace tqr_it {
namespace {

TEST_P(LongExposureTest, HoldIsWhatTheSequenceAsksFor) { Expose(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Exposures, LongExposureTest, ::testing::Values(5000));

}  // namespace
}  // namespace tqr_it
