// libtqrcamera.so end to end through libusb: identity, flash, versions and
// frames of every delivered format from a virtual camera on the emulated bus,
// pixels checked against the ramp as the in-process tests check them.
#include "usbfs_fixture.h"

namespace tqr_usbfs {
namespace {

TEST_F(UsbfsTest, IdentityVersionsAndCustomIdThroughFlash) {
    ASSERT_NO_FATAL_FAILURE(OpenWithRamp(0x5850));
    const TQRCameraProperties p = ById(id);
    EXPECT_EQ(p.productId, 0x5850);
    EXPECT_EQ(Text(p.modelName), "Virtual IMX585");
    EXPECT_EQ(p.isUsb3, TQRTrue);
    EXPECT_EQ(Text(p.devicePath).rfind("usb:1-", 0), 0u) << Text(p.devicePath);
    EXPECT_EQ(Pid(id), 0x5850);
    int fw = 0, a = 0, b = 0, c = 0;
    ASSERT_EQ(TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c), ResultOk);
    EXPECT_EQ(fw, TQRSimFirmwareVersion);
    EXPECT_EQ(a, TQRSimFpgaVersion1);
    EXPECT_EQ(b, TQRSimFpgaVersion2 + 256 * TQRSimFpgaVersion3 + 65536 * TQRSimFpgaVersion4);
    EXPECT_EQ(c, TQRSimFpgaVersion0);

    const std::string customId = "Scope1";
    ASSERT_EQ(TQRSetUserCustomID(id, reinterpret_cast<const unsigned char*>(customId.data()),
                                 static_cast<int>(customId.size())),
              ResultOk);
    EXPECT_EQ(PeekCustomIdRecord(handle), CustomIdRecord(customId));
    const TQRCameraProperties after = ById(id);
    EXPECT_EQ(std::string(after.customId, strnlen(after.customId, 16)), customId);
    EXPECT_EQ(Text(after.modelName), "Virtual IMX585 [Scope1]");
}

struct FrameCase {
    const char* name;
    int format;
    bool fullFrame;
    bool continuous;
};

class UsbfsFrameTest : public UsbfsTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(UsbfsFrameTest, FramesMatchTheRamp) {
    const FrameCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(OpenWithRamp(0x5850));
    if (c.fullFrame) {
        ASSERT_NO_FATAL_FAILURE(Window(1, model->maxWidth, model->maxHeight, 0, 0, c.format));
    } else {
        ASSERT_NO_FATAL_FAILURE(Window(1, 320, 200, 100, 60, c.format));
    }
    const Geometry g = ReadGeometry(id);
    Readout r = Current(TQRSimPatternRamp);
    r.is16 = c.format == FormatRaw16;
    const Bytes expected = Converted(ExpectedRaw(r), r, c.format);
    const int bpp = BytesPerPixel(c.format);
    const int waitMs = kFrameTimeoutMs + LargeFrameAllowanceMs(FrameBytes(g));
    ASSERT_EQ(TQRStartExposure(id, c.continuous ? TQRFalse : TQRTrue), ResultOk);
    Bytes frame;
    for (int n = 0; n < (c.continuous ? 3 : 1); ++n) {
        ASSERT_EQ(Grab(frame, waitMs), ResultOk) << "frame " << n;
        ASSERT_TRUE(SameFrame(frame, expected, g.width, bpp)) << "frame " << n;
    }
    if (c.continuous && c.fullFrame) {
        // The ring of 64 reads is queued, far more than the 18 of a RAW8 frame. Control
        // requests of other threads handle libusb's events too and reap
        // finished reads, so the count in flight dips below 64 under load.
        EXPECT_GT(bridge->PeakBulkInFlight(handle), 2 * 18) << "the ring of reads in flight";
    }
    ASSERT_EQ(TQRStopExposure(id), ResultOk);
}

constexpr FrameCase kFrameCases[] = {
    {"Raw8WindowSingle", FormatRaw8, false, false},
    {"Raw8WindowContinuous", FormatRaw8, false, true},
    {"Raw16WindowSingle", FormatRaw16, false, false},
    {"Raw16WindowContinuous", FormatRaw16, false, true},
    {"Rgb24WindowSingle", FormatRgb24, false, false},
    {"Rgb24WindowContinuous", FormatRgb24, false, true},
    {"Raw8FullSingle", FormatRaw8, true, false},
    {"Raw8FullContinuous", FormatRaw8, true, true},
    {"Raw16FullSingle", FormatRaw16, true, false},
    {"Raw16FullContinuous", FormatRaw16, true, true},
    {"Rgb24FullSingle", FormatRgb24, true, false},
    {"Rgb24FullContinuous", FormatRgb24, true, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, UsbfsFrameTest, ::testing::ValuesIn(kFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tqr_usbfs
