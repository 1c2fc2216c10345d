// Library versions, result messages, and the firmware and FPGA versions read
// from an open camera.
#include <climits>
#include <string>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

// Runs without the fixture so that nothing has counted cameras before it
// (each test case runs in a process of its own).
TEST(LibraryVersion, IsFixedBeforeAnyCount) {
    EXPECT_EQ(TQRGetAPIVersion(), 20240415);
    ASSERT_NE(TQRGetSDKVersion(), nullptr);
    EXPECT_STREQ(TQRGetSDKVersion(), "3.6.2");
}

// Pairs a result code with the exact text expected for it; the comparison is character by
// character, so any rewording in the library shows up here.
struct Message {
    TQRResult code;
    const char* text;
};

// Both table-driven tests below walk these rows. A new result code needs its own row, and must not
// be among the codes that the next test lists as unknown.
constexpr Message kMessages[] = {
    {ResultOk, "operation successfully"},
    {ResultInvalidIndex, "invalid index"},
    {ResultInvalidId, "invalid camera id"},
    {ResultInvalidConfig, "invalid configure"},
    {ResultInvalidArgs, "one or more arguments are not valid"},
    {ResultNotOpened, "camera is not opened"},
    {ResultNotConnected, "camera is not connected"},
    {ResultOutOfLimit, "value is out of limit"},
    {ResultExposureFailed, "exposure failed"},
    {ResultTimeout, "operation timed out"},
    {ResultBufferTooSmall, "buffer size is too small"},
    {ResultExposing, "exposure is in progress"},
    {ResultNullPointer, "pointer is zero"},
    {ResultConfigNotWritable, "configure is not writable"},
    {ResultConfigNotReadable, "configure is not readable"},
    {ResultAccessDenied, "access denied"},
    {ResultOperationFailed, "operation failed"},
    {ResultAllocFailed, "alloc memory failed"},
};

TEST(ErrorString, EveryCodeHasItsMessage) {
    for (const Message& m : kMessages) {
        ASSERT_NE(TQRGetErrorString(m.code), nullptr) << m.code;
        EXPECT_STREQ(TQRGetErrorString(m.code), m.text) << m.code;
    }
}

TEST(ErrorString, UnknownCodesGiveUnknownErrorEvenAfterAKnownOne) {
    // Values just outside the known codes, one further off and both ends of int, so a lookup that
    // checks only one bound is caught.
    for (TQRResult code : {-1, 18, 19, 100, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(TQRGetErrorString(code), "unknown error") << code;
        // Known and unknown codes alternate, so a lookup that keeps the previous message for an
        // unknown code fails.
        for (const Message& m : kMessages) {
            EXPECT_STREQ(TQRGetErrorString(m.code), m.text);
            EXPECT_STREQ(TQRGetErrorString(code), "unknown error")
                << code << " right after " << m.code;
        }
    }
}

TEST(ErrorString, TextStaysValidAcrossLaterCalls) {
    const char* denied = TQRGetErrorString(ResultAccessDenied);
    const char* failed = TQRGetErrorString(ResultOperationFailed);
    // Runs through known and unknown codes while the two pointers are held; a buffer shared
    // between calls would have been overwritten by the end.
    for (int code = -2; code < 20; ++code) TQRGetErrorString(code);
    EXPECT_STREQ(denied, "access denied");
    EXPECT_STREQ(failed, "operation failed");
}

// The values TQRGetCameraFWAndFPGAVer reports from the fixed version bytes.
constexpr int kFw = TQRSimFirmwareVersion;
constexpr int kFpgaA = TQRSimFpgaVersion1;
// Three bytes joined with the lowest first: bytes 1, 2 and 3 would give 1 + 512 + 196608 = 197121.
constexpr int kFpgaB = TQRSimFpgaVersion2 + 256 * TQRSimFpgaVersion3 + 65536 * TQRSimFpgaVersion4;
// Byte 0 comes out last: the three outputs take byte 1, bytes 2 to 4, then byte 0.
constexpr int kFpgaC = TQRSimFpgaVersion0;

// Starts each test with one camera plugged and counted but not opened, so every test chooses the
// state in which Read runs.
class FirmwareVersionTest : public SimTest {
  protected:
    void SetUp() override {
        // Has to come first: it empties the bus and would remove a camera plugged before it.
        SimTest::SetUp();
        handle = Plug(0x5850);
        ASSERT_EQ(TQRGetCameraCount(), 1);
    }
    // Sentinels in all four outputs, then the call.
    TQRResult Read() {
        // Refilled on every call, so a value left by an earlier Read cannot pass for a fresh one.
        fw = fpgaA = fpgaB = fpgaC = kFillInt;
        return TQRGetCameraFWAndFPGAVer(0, &fw, &fpgaA, &fpgaB, &fpgaC);
    }
    // The simulator calls take this handle, while the library calls take camera ID 0.
    int handle = -1;
    int fw = 0, fpgaA = 0, fpgaB = 0, fpgaC = 0;
};

TEST_F(FirmwareVersionTest, OpenCameraReportsTheDeviceBytes) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(Read(), ResultOk);
    EXPECT_EQ(fw, kFw);
    EXPECT_EQ(fpgaA, kFpgaA);
    EXPECT_EQ(fpgaB, kFpgaB);
    EXPECT_EQ(fpgaC, kFpgaC);
}

TEST_F(FirmwareVersionTest, ClosedCameraIsNotOpenedAndOutputsStay) {
    EXPECT_EQ(Read(), ResultNotOpened);
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(TQRCloseCamera(0), ResultOk);
    // Closed again after an open, which must answer like never opened. The checks below see the
    // sentinels of this second Read.
    EXPECT_EQ(Read(), ResultNotOpened);
    EXPECT_EQ(fw, kFillInt);
    EXPECT_EQ(fpgaA, kFillInt);
    EXPECT_EQ(fpgaB, kFillInt);
    EXPECT_EQ(fpgaC, kFillInt);
}

TEST_F(FirmwareVersionTest, UnpluggedCameraFailsAndLeavesOutputs) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    // No count follows, so the camera is still registered and open, and the failure comes from the
    // device rather than from an invalid ID.
    ASSERT_EQ(TQRSimUnplug(handle), 0);
    EXPECT_EQ(Read(), ResultOperationFailed);
    EXPECT_EQ(fw, kFillInt);
    EXPECT_EQ(fpgaA, kFillInt);
    EXPECT_EQ(fpgaB, kFillInt);
    EXPECT_EQ(fpgaC, kFillInt);
}

// Both reads run whatever the other's outcome; each writes only its own outputs.
TEST_F(FirmwareVersionTest, OneFailedReadWritesOnlyTheOtherReadsOutputs) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);

    // The last argument limits the fault to one request, which the next Read uses up.
    ASSERT_EQ(TQRSimInjectRequestFault(handle, 0xC2, 1), 0);  // FPGA register read stalls
    EXPECT_EQ(Read(), ResultOperationFailed);
    EXPECT_EQ(fw, kFw);
    EXPECT_EQ(fpgaA, kFillInt);
    EXPECT_EQ(fpgaB, kFillInt);
    EXPECT_EQ(fpgaC, kFillInt);

    ASSERT_EQ(TQRSimInjectRequestFault(handle, 0xA2, 1), 0);  // firmware version read stalls
    EXPECT_EQ(Read(), ResultOperationFailed);
    EXPECT_EQ(fw, kFillInt);
    EXPECT_EQ(fpgaA, kFpgaA);
    EXPECT_EQ(fpgaB, kFpgaB);
    EXPECT_EQ(fpgaC, kFpgaC);

    // The faults were for one request each.
    EXPECT_EQ(Read(), ResultOk);
    // One output from each of the two reads is enough to show that both work again.
    EXPECT_EQ(fw, kFw);
    EXPECT_EQ(fpgaC, kFpgaC);
}

}  // namespace
}  // namespace tqr_it
