// White balance on the frames of a colour model: the FPGA's gains multiply
// the sites of the RGGB mosaic, and its automatic balance measures the frames
// and sets the gains that the capture thread reads back.
#include "settings_support.h"

namespace tqr_it {
namespace {

using SettingsWhiteBalanceTest = CameraTest;

constexpr int kColorModel = 0x5850;
constexpr int kWindow = 256;
constexpr int kStart = 1600;  // even, so output sites follow the sensor's RGGB layout
constexpr int kExposureUs = 50000;
constexpr int kBlackLevel = 256;  // of the scene, in 16-bit units

// 2000 x log10(word / 16386), fraction dropped: the read-back of a gain word.
int ReadBack(int word) { return static_cast<int>(2000.0 * std::log10(word / 16386.0)); }

// Mean above the black level of the red (0), green (1) or blue (2) sites of a
// RAW16 frame of kWindow columns; gain is the word the site was multiplied
// with, which scaled the black level as well.
double SiteSignal(const std::vector<unsigned char>& frame, int channel, int gain = 16384) {
    double sum = 0;
    int count = 0;
    for (int y = 0; y < kWindow; ++y) {
        for (int x = 0; x < kWindow; ++x) {
            if ((y & 1) + (x & 1) != channel) continue;
            sum += Word(frame, static_cast<std::size_t>(y) * kWindow + x);
            ++count;
        }
    }
    return sum / count - kBlackLevel * (gain / 16384.0);
}

class WhiteBalanceFrames : public SettingsWhiteBalanceTest {
  protected:
    void Window(TQRImgFormat format) {
        ASSERT_EQ(TQRSetImageFormat(id_, format), ResultOk);
        ASSERT_EQ(TQRSetImageSize(id_, kWindow, kWindow), ResultOk);
        ASSERT_EQ(TQRSetImageStartPos(id_, kStart, kStart), ResultOk);
        MustSet(CfgExposure, kExposureUs);
    }
};

TEST_F(WhiteBalanceFrames, AutomaticGainsAreMeasuredAppliedAndReadBack) {
    Start(kColorModel);
    Window(FormatRaw16);
    MustSet(CfgWbR, 0, 1);
    ASSERT_EQ(Fpga(25), 3) << "colour with the FPGA's automatic balance";

    // The sky: red 0.8 and blue 0.7 of green, so the FPGA sets about 16384 / 0.8
    // and 16384 / 0.7 (the stars of the window shift them a little); the
    // capture thread reads them back every window of > 2 s.
    const int wantR = ReadBack(20480);  // 193
    const int wantB = ReadBack(23406);  // 309
    ASSERT_EQ(wantR, 193);
    ASSERT_EQ(wantB, 309);
    const auto near = [](int v, int want) { return std::abs(v - want) <= 40; };
    ASSERT_EQ(TQRStartExposure(id_, 0), ResultOk);
    std::vector<unsigned char> frame(FrameBytes());
    int r = kFillInt;
    int b = kFillInt;
    const auto end = Clock::now() + std::chrono::seconds(6);
    auto nextPoll = Clock::now();
    while (Clock::now() < end) {
        ASSERT_EQ(TQRGetImageData(id_, frame.data(), static_cast<int>(frame.size()), 2000),
                  ResultOk);
        if (Clock::now() < nextPoll) continue;
        nextPoll += std::chrono::milliseconds(200);
        r = Int(CfgWbR);
        b = Int(CfgWbB);
        if (near(r, wantR) && near(b, wantB)) break;
    }
    EXPECT_PRED2(near, r, wantR) << "WB_R read back";
    EXPECT_PRED2(near, b, wantB) << "WB_B read back";
    EXPECT_EQ(Int(CfgWbG), 0) << "green stays at unity";
    EXPECT_EQ(Auto(CfgWbR), 1);
    // The gains in effect, and the frame they were applied to: balanced sites.
    const int gainR = Fpga16(26);
    const int gainB = Fpga16(30);
    EXPECT_NEAR(gainR, 20480, 1000);
    EXPECT_EQ(Fpga16(28), 16384);
    EXPECT_NEAR(gainB, 23406, 1100);
    const double green = SiteSignal(frame, 1);
    ASSERT_GT(green, 50.0);
    EXPECT_NEAR(SiteSignal(frame, 0, gainR) / green, 1.0, 0.06) << "red balanced";
    EXPECT_NEAR(SiteSignal(frame, 2, gainB) / green, 1.0, 0.06) << "blue balanced";

    // All three manual at 0: the automatic balance stops, the gains are unity
    // and the frames show the sky's own colour again.
    MustSet(CfgWbR, 0, 0);
    MustSet(CfgWbG, 0, 0);
    MustSet(CfgWbB, 0, 0);
    EXPECT_EQ(Fpga(25), 1);
    for (int reg : {26, 28, 30}) EXPECT_EQ(Fpga16(reg), 16384) << "register " << reg;
    EXPECT_EQ(Auto(CfgWbR), 0);
    EXPECT_EQ(Int(CfgWbR), 0);
    frame = Frames(4);
    ASSERT_FALSE(frame.empty());
    for (int reg : {26, 28, 30}) EXPECT_EQ(Fpga16(reg), 16384) << "register " << reg;
    const double plainGreen = SiteSignal(frame, 1);
    ASSERT_GT(plainGreen, 50.0);
    EXPECT_NEAR(SiteSignal(frame, 0) / plainGreen, 0.8, 0.06) << "red unbalanced";
    EXPECT_NEAR(SiteSignal(frame, 2) / plainGreen, 0.7, 0.06) << "blue unbalanced";
}

// The value of each site of a RAW8 frame of a constant 100 against its
// expectation; returns the number of sites that differ.
int SitesOff(const std::vector<unsigned char>& frame, const int (&want)[3]) {
    int off = 0;
    for (int y = 0; y < kWindow; ++y) {
        for (int x = 0; x < kWindow; ++x) {
            const int v = frame[static_cast<std::size_t>(y) * kWindow + x];
            const int w = want[(y & 1) + (x & 1)];
            if (v != w && off++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << ") " << v << " not " << w;
        }
    }
    return off;
}

TEST_F(WhiteBalanceFrames, ManualGainsScaleTheirSitesAndSaturate) {
    Start(kColorModel);
    Window(FormatRaw8);
    ASSERT_EQ(TQRSimSetPattern(handle_, TQRSimPatternConstant, 100), 0);
    MustSet(CfgWbR, 600, 0);
    MustSet(CfgWbB, -600, 0);
    EXPECT_EQ(Fpga(25), 1) << "manual balance";
    // trunc(10^(600/2000) x 16384) and trunc(10^(-600/2000) x 16384).
    ASSERT_EQ(Fpga16(26), 32690);
    ASSERT_EQ(Fpga16(28), 16384);
    ASSERT_EQ(Fpga16(30), 8211);
    // trunc(100 x 32690 / 16384) = 199, trunc(100 x 8211 / 16384) = 50.
    std::vector<unsigned char> frame = Frames(2);
    ASSERT_EQ(frame.size(), std::size_t{kWindow} * kWindow);
    EXPECT_EQ(SitesOff(frame, {199, 100, 50}), 0);

    // 1200: 65225 / 16384 x 100 = 398 saturates at 255.
    ASSERT_EQ(TQRStopExposure(id_), ResultOk);
    MustSet(CfgWbR, 1200, 0);
    ASSERT_EQ(Fpga16(26), 65225);
    frame = Frames(2);
    ASSERT_EQ(frame.size(), std::size_t{kWindow} * kWindow);
    EXPECT_EQ(SitesOff(frame, {255, 100, 50}), 0);

    // Unity again: every pixel as the pattern sends it.
    ASSERT_EQ(TQRStopExposure(id_), ResultOk);
    MustSet(CfgWbR, 0, 0);
    MustSet(CfgWbB, 0, 0);
    frame = Frames(2);
    ASSERT_EQ(frame.size(), std::size_t{kWindow} * kWindow);
    EXPECT_EQ(SitesOff(frame, {100, 100, 100}), 0);
}

}  // namespace
}  // namespace tqr_it
