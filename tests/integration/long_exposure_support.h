// Long exposures timed by the capture thread, measured by the virtual camera:
// its exposure hold (register 6 bit 0 set to clear) against the hold the
// long-exposure sequence asks for, exposure - (readout / 1000 + 50) ms, with
// the readout as the FPGA's frame timing says (line ticks of 0.05 us x lines).
#ifndef TQR_TESTS_INTEGRATION_LONG_EXPOSURE_SUPPORT_H
#define TQR_TESTS_INTEGRATION_LONG_EXPOSURE_SUPPORT_H

#include "settings_support.h"

namespace tqr_it {

constexpr int kTimingRegister = 20;  // line ticks (2 bytes), frame lines (3 bytes)
constexpr long long kHoldToleranceUs = 5000;

class LongExposureTest : public CameraTest, public ::testing::WithParamInterface<int> {
  protected:
    long long FpgaField(int reg, int bytes) const {
        long long value = 0;
        for (int i = bytes - 1; i >= 0; --i) value = value << 8 | TQRSimFpgaRegister(handle_, reg + i);
        return value;
    }
    long long ReadoutUs() const {
        return FpgaField(kTimingRegister, 2) * FpgaField(kTimingRegister + 2, 3) / 20;
    }

    // One single long exposure of exposureMs on a small window of the IMX585;
    // the difference between the camera's hold and the asked-for hold.
    void Expose(int exposureMs) {
        Start(0x5850);
        ASSERT_EQ(TQRSetImageSize(id_, 512, 512), ResultOk);
        MustSet(CfgExposure, exposureMs * 1000);
        const long long readoutUs = ReadoutUs();
        ASSERT_GT(readoutUs, 0);
        std::vector<unsigned char> frame(512 * 512);
        ASSERT_EQ(TQRStartExposure(id_, TQRTrue), ResultOk);
        ASSERT_EQ(TQRGetImageData(id_, frame.data(), int(frame.size()), exposureMs + 8000),
                  ResultOk);
        const long long holdUs = TQRSimLastExposureUs(handle_);
        ASSERT_GT(holdUs, 0);
        const long long askedUs = (exposureMs - (readoutUs / 1000 + 50)) * 1000LL;
        std::printf("exposure %d ms: hold %.3f ms, sequence asks %.3f ms (readout %.3f ms), "
                    "%.3f ms short of the exposure\n",
                    exposureMs, holdUs / 1e3, askedUs / 1e3, readoutUs / 1e3,
                    exposureMs - holdUs / 1e3);
        EXPECT_NEAR(holdUs, askedUs, kHoldToleranceUs) << "exposure " << exposureMs << " ms";
    }
};

}  // namespace tqr_it

#endif  // TQR_TESTS_INTEGRATION_LONG_EXPOSURE_SUPPORT_H
