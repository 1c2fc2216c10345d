// A program that exits while the library is busy: captures running on two
// cameras, and in one case a reader waiting without a timeout. The process
// must end with its own exit code, without a crash and without hanging (an
// alarm ends a child that hangs).
#include <unistd.h>

#include <thread>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

// Runs in the child of a death test and never returns.
[[noreturn]] void ExitWhileBusy(bool readerWaiting) {
    alarm(30);  // a hang ends the child with SIGALRM
    TQRSimUnplugAll();
    for (int pid : {0x5850, 0x6780}) TQRSimPlug(kVendorId, pid);
    const int count = TQRGetCameraCount();
    for (int id = 0; id < count; ++id) {
        if (TQROpenCamera(id) != ResultOk || TQRInitCamera(id) != ResultOk ||
            TQRSetImageSize(id, 640, 480) != ResultOk || TQRStartExposure(id, TQRFalse) != ResultOk) {
            std::_Exit(3);
        }
    }
    if (readerWaiting) {
        std::thread([] {
            std::vector<unsigned char> buffer(640 * 480);
            for (;;) TQRGetImageData(0, buffer.data(), static_cast<int>(buffer.size()), -1);
        }).detach();
    }
    // Frames of the virtual scene are being drawn on both cameras.
    for (int id = 0; id < count; ++id) {
        TQRBool ready = 0;
        while (ready != TQRTrue) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (TQRImageReady(id, &ready) != ResultOk) std::_Exit(4);
        }
    }
    std::exit(0);
}

TEST(ExitTest, ExitWithCapturesRunningEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWhileBusy(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ExitWhileBusy(true), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tqr_it
