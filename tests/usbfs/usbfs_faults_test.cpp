// libtqrcamera.so through libusb when things go wrong: frame faults, a long
// exposure, a stalled request, unplug and re-plug, high speed, the usbfs
// memory limit and a hostile device. Each recovers, or fails, as through the
// in-process device.
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "usbfs_fixture.h"

namespace tqr_usbfs {
namespace {

class UsbfsFaultTest : public UsbfsTest {
  protected:
    // A small window at the pipe's USB3 rate and paced frames, so that the
    // reader keeps up and no bad frame arrives while the ring is full.
    void Start(int pid = 0x5850, bool atSuperSpeed = true) {
        superSpeed = atSuperSpeed;
        ASSERT_NO_FATAL_FAILURE(Open(pid, false));
        ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
        ASSERT_EQ(SetInt(id, CfgExposure, kPacedExposureUs), ResultOk);
        ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 8, 4));
        expected = ExpectedRaw(Current(TQRSimPatternRamp));
    }
    void ExpectGoodFrames(int count) {
        Bytes frame;
        for (int n = 0; n < count; ++n) {
            ASSERT_EQ(Grab(frame), ResultOk) << "frame " << n;
            ASSERT_TRUE(SameFrame(frame, expected, 256, 1)) << "frame " << n;
        }
    }
    Bytes expected;
};

// One bad frame of each kind, from the camera (the virtual camera's faults)
// or from the USB layer (a hostile bulk completion): dropped, counted once,
// and the video goes on.
struct FrameFault {
    const char* name;
    int simFault;     // TQRSimFault, or 0
    Hostile hostile;  // used when simFault is 0
};

class UsbfsFrameFaultTest : public UsbfsFaultTest,
                            public ::testing::WithParamInterface<FrameFault> {};

TEST_P(UsbfsFrameFaultTest, BadFrameIsDroppedCountedOnceAndCaptureGoesOn) {
    const FrameFault& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(1));
    if (c.simFault != 0) {
        ASSERT_EQ(TQRSimInjectFault(handle, c.simFault, 1), 0);
    } else {
        ASSERT_TRUE(bridge->SetHostile(handle, c.hostile, 1));
    }
    ASSERT_NO_FATAL_FAILURE(ReadUntilDropped(1, expected, 256, 5));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, UsbfsFrameFaultTest,
    ::testing::Values(FrameFault{"ShortChunk", TQRSimFaultShortChunk, Hostile::ShortBulk},
                      FrameFault{"CorruptHeader", TQRSimFaultCorruptHeader, Hostile::ShortBulk},
                      FrameFault{"SeqMismatch", TQRSimFaultSeqMismatch, Hostile::ShortBulk},
                      FrameFault{"Stall", TQRSimFaultStall, Hostile::ShortBulk},
                      FrameFault{"HostileShortBulk", 0, Hostile::ShortBulk},
                      FrameFault{"HostileLongBulk", 0, Hostile::LongBulk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbfsFaultTest, FlaggedFramesAreDelivered) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlaggedFrame, 3), 0);
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(5));
    EXPECT_EQ(Dropped(id), 0u);
}

TEST_F(UsbfsFaultTest, LongExposureDeliversItsFrame) {
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int kLongUs = 1000000;  // the IMX585's long-exposure threshold
    ASSERT_EQ(SetInt(id, CfgExposure, kLongUs), ResultOk);
    const auto started = Clock::now();
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame, kLongUs / 1000 + kFrameTimeoutMs), ResultOk);
    EXPECT_GE(Clock::now() - started, std::chrono::microseconds(kLongUs * 9 / 10))
        << "the exposure was cut short";
    EXPECT_TRUE(SameFrame(frame, expected, 256, 1));
}

// A request that stalls fails its call; the same call then succeeds.
TEST_F(UsbfsFaultTest, StalledControlRequestFailsItsCallOnly) {
    ASSERT_NO_FATAL_FAILURE(Start());
    constexpr int kFpgaRegBurstWrite = 0xC1;
    ASSERT_EQ(TQRSimInjectRequestFault(handle, kFpgaRegBurstWrite, 2), 0);
    EXPECT_EQ(TQRSetImageSize(id, 128, 64), ResultOperationFailed);
    ASSERT_EQ(TQRSetImageSize(id, 128, 64), ResultOk);
    expected = ExpectedRaw(Current(TQRSimPatternRamp));
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    Bytes frame;
    ASSERT_EQ(Grab(frame), ResultOk);
    EXPECT_TRUE(SameFrame(frame, expected, 128, 1));
}

// Vendor IN answers of the wrong length: one byte short, or more than asked
// (the host controller reports babble). The call fails, and the next succeeds.
TEST_F(UsbfsFaultTest, ControlAnswersOfTheWrongLengthFailTheirCall) {
    ASSERT_NO_FATAL_FAILURE(Start());
    for (Hostile kind : {Hostile::ShortControlIn, Hostile::LongControlIn}) {
        SCOPED_TRACE(static_cast<int>(kind));
        int fw = kFillInt, a = kFillInt, b = kFillInt, c = kFillInt;
        ASSERT_TRUE(bridge->SetHostile(handle, kind, 1));
        EXPECT_EQ(TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c), ResultOperationFailed);
        ASSERT_EQ(TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c), ResultOk);
        EXPECT_EQ(fw, TQRSimFirmwareVersion);
    }
}

// A product string that claims more than it carries, on a name longer than
// any field: the camera is still listed and streams.
TEST_F(UsbfsFaultTest, OverlongProductStringIsCut) {
    const int h = bridge->Plug(0x5850);
    ASSERT_GE(h, 0);
    ASSERT_EQ(TQRSimSetName(h, std::string(400, 'N').c_str()), 0);
    ASSERT_TRUE(bridge->SetHostile(h, Hostile::LongName, 100));
    ASSERT_TRUE(WaitUntil([] { return TQRGetCameraCount() == 1; }, kBusSettleMs));
    handle = h;
    model = &ModelOf(0x5850);
    id = IdAt(0);
    ASSERT_EQ(TQROpenCamera(id), ResultOk);
    ASSERT_EQ(TQRInitCamera(id), ResultOk);
    ASSERT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    ASSERT_NO_FATAL_FAILURE(Window(1, 256, 128, 8, 4));
    expected = ExpectedRaw(Current(TQRSimPatternRamp));
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(1));
}

// Every FPGA write since plug (initialisation, settings, a start and three
// frames): the timing follows the speed the library reads from the bus.
std::vector<std::pair<int, int>> FpgaWrites(int handle) {
    std::vector<std::pair<int, int>> writes;
    int reg = 0, value = 0;
    for (int i = 0; TQRSimFpgaLog(handle, i, &reg, &value) == 0; ++i)
        writes.emplace_back(reg, value);
    return writes;
}

TEST_F(UsbfsFaultTest, HighSpeedCameraStreamsWithUsb2Timing) {
    std::vector<std::pair<int, int>> writes[2];
    for (bool atSuperSpeed : {true, false}) {
        SCOPED_TRACE(atSuperSpeed ? "SuperSpeed" : "high speed");
        ASSERT_NO_FATAL_FAILURE(Start(0x5850, atSuperSpeed));
        EXPECT_EQ(ById(id).isUsb3, atSuperSpeed ? TQRTrue : TQRFalse);
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(3));
        ASSERT_EQ(TQRStopExposure(id), ResultOk);
        writes[atSuperSpeed ? 0 : 1] = FpgaWrites(handle);
        ASSERT_EQ(TQRCloseCamera(id), ResultOk);
        id = -1;
        bridge->UnplugAll();
        ASSERT_TRUE(WaitUntil([] { return TQRGetCameraCount() == 0; }, kBusSettleMs));
    }
    EXPECT_NE(writes[0], writes[1]) << "the same timing at both speeds";
}

// Unplugged while it streams: the waiting reader is released within a
// second, the next count removes the camera, and a camera plugged again
// streams as before.
TEST_F(UsbfsFaultTest, UnplugWhileStreamingReleasesTheReaderAndReplugWorks) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(1));
    std::atomic<int> result{-1};
    std::thread reader([&] {
        Bytes buffer(expected.size());
        TQRResult r = ResultOk;
        while (r == ResultOk)
            r = TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), -1);
        result = r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto unplugged = Clock::now();
    ASSERT_TRUE(bridge->Unplug(handle));
    const bool released = WaitUntil([&] { return result.load() != -1; }, 1000);
    if (!released) TQRGetCameraCount();  // the removal ends the wait in any case
    reader.join();
    EXPECT_TRUE(released) << "the reader waited on a gone device";
    EXPECT_LT(Clock::now() - unplugged, std::chrono::milliseconds(1000));
    EXPECT_EQ(result.load(), ResultOperationFailed);
    EXPECT_TRUE(WaitUntil([] { return TQRGetCameraCount() == 0; }, kBusSettleMs));
    TQRCameraState state = kFillInt;
    EXPECT_EQ(TQRGetCameraState(id, &state), ResultInvalidId);
    id = -1;

    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    ASSERT_NO_FATAL_FAILURE(ExpectGoodFrames(3));
}

// usbfs refuses URBs past its memory limit (16 MiB by default, less than the
// 64 reads of 480 KiB of a stream). The stream keeps the reads that fit;
// a frame whose reads do not all fit is refused.
TEST_F(UsbfsFaultTest, MemoryLimitKeepsTheReadsThatFit) {
    constexpr int kFit = 10;
    constexpr uint32_t kChunk = 0x78000;
    ASSERT_NO_FATAL_FAILURE(Start());
    // 1920 x 1080 RAW8: five reads a frame, so two frames fit in ten.
    ASSERT_NO_FATAL_FAILURE(Window(1, 1920, 1080, 0, 0));
    expected = ExpectedRaw(Current(TQRSimPatternRamp));
    bridge->SetMemoryLimit(kFit * Bridge::UrbCost(kChunk) + 4096);
    ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
    Bytes frame;
    for (int n = 0; n < 10; ++n) {
        ASSERT_EQ(Grab(frame), ResultOk) << "frame " << n;
        ASSERT_TRUE(SameFrame(frame, expected, 1920, 1)) << "frame " << n;
    }
    EXPECT_EQ(Dropped(id), 0u);
    const int peak = bridge->PeakBulkInFlight(handle);
    EXPECT_GE(peak, 5);
    EXPECT_LE(peak, kFit + 2) << "the last read of a frame is shorter and costs less";
    ASSERT_EQ(TQRStopExposure(id), ResultOk);

    // A full RAW8 frame takes 18 reads: it cannot stream in 10.
    ASSERT_NO_FATAL_FAILURE(Window(1, model->maxWidth, model->maxHeight, 0, 0));
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    EXPECT_EQ(Grab(frame, 2000), ResultOperationFailed);
    ASSERT_EQ(TQRStopExposure(id), ResultOk);

    bridge->SetMemoryLimit(0);
    ASSERT_EQ(TQRStartExposure(id, TQRTrue), ResultOk);
    EXPECT_EQ(Grab(frame), ResultOk);
}

}  // namespace
}  // namespace tqr_usbfs
