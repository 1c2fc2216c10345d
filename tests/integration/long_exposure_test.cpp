// The hold of a long exposure of 1 s and 2 s as the virtual camera measures it.
#include "long_exposure_support.h"

namespace tqr_it {
namespace {

TEST_P(LongExposureTest, HoldIsWhatTheSequenceAsksFor) { Expose(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Exposures, LongExposureTest, ::testing::Values(1000, 2000));

}  // namespace
}  // namespace tqr_it
