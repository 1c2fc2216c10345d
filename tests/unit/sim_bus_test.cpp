// The virtual bus and the device objects of the virtual camera backend.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "TQRCameraSim.h"
#include "usb/usb_device.h"

namespace {

// Plugs, changes, faults and unplugs cameras through the TQRSim control functions and checks what
// a UsbDevice then sees on the bus. A camera goes by two numbers: the handle that TQRSimPlug
// returns, which the control functions take, and its current position on the bus, which Open
// takes. The bus is shared by the whole process, so every test starts and ends with it empty, and
// index 0 is then the first camera the test plugs.
class SimBusTest : public ::testing::Test {
  protected:
    void SetUp() override { TQRSimUnplugAll(); }
    void TearDown() override { TQRSimUnplugAll(); }

    static std::string Serial(tqr::UsbDevice& usb) {
        // The request fills 20 bytes with no terminator of its own; the 21st stays zero and ends
        // the string.
        char text[21] = {};
        if (!usb.ControlTransfer(tqr::kVendorIn, 0xA3, 0, 0, reinterpret_cast<uint8_t*>(text), 20,
                                 1000)) {
            return "";
        }
        return text;
    }
    static bool FpgaWrite(tqr::UsbDevice& usb, uint8_t reg, uint8_t value) {
        return usb.ControlTransfer(tqr::kVendorOut, 0xC0, value, reg, nullptr, 0, 1000);
    }
    // The result is an int so that -1 for a failed transfer cannot be mistaken for a register
    // value of 0..255.
    static int FpgaRead(tqr::UsbDevice& usb, uint8_t reg) {
        uint8_t value = 0;
        return usb.ControlTransfer(tqr::kVendorIn, 0xC2, 0, reg, &value, 1, 1000) ? value : -1;
    }

    std::unique_ptr<tqr::UsbDevice> usb_ = tqr::CreateUsbDevice();
};

TEST_F(SimBusTest, EnumeratesInPlugOrderWithIdentity) {
    struct Plugged {
        int vendorId;
        int productId;
        const char* name;
    };
    // Vendor and product must both match for a model name: the second entry has a known product
    // under another vendor, the third the reverse, and both get the general name.
    const Plugged devices[] = {{0xA0A0, 0x5850, "Virtual IMX585"},
                               {0x1234, 0x5850, "Virtual Camera"},
                               {0xA0A0, 0x1234, "Virtual Camera"},
                               {0xA0A0, 0x2945, "Virtual IMX492"}};
    std::vector<int> handles;
    for (const Plugged& d : devices) handles.push_back(TQRSimPlug(d.vendorId, d.productId));
    ASSERT_EQ(usb_->DeviceCount(), 4);
    for (int i = 0; i < 4; ++i) {
        // The same object is opened again without a close, so each Open has to replace the device
        // held before.
        ASSERT_TRUE(usb_->Open(static_cast<uint8_t>(i)));
        EXPECT_EQ(usb_->VendorId(), devices[i].vendorId);
        EXPECT_EQ(usb_->ProductId(), devices[i].productId);
        EXPECT_EQ(usb_->Name(), devices[i].name);
        EXPECT_EQ(usb_->Path(), "sim:" + std::to_string(handles[i]));
        const std::string digits = std::to_string(handles[i]);
        // Six letters and 14 zero-padded digits make the 20 characters of the serial: handle 7
        // gives TQRSIM00000000000007.
        EXPECT_EQ(Serial(*usb_), "TQRSIM" + std::string(14 - digits.size(), '0') + digits);
        EXPECT_TRUE(usb_->IsSuperSpeed());
    }
    // Index 4 is one past the end. The object still held device 3 from the loop, so the checks
    // below also show that a failed open lets go of it.
    EXPECT_FALSE(usb_->Open(4));
    EXPECT_FALSE(usb_->IsOpen());  // a failed open leaves nothing open
    EXPECT_EQ(usb_->Name(), "");
    EXPECT_EQ(usb_->VendorId(), 0);

    // Unplugging closes the gap; a new device goes last with a new handle.
    ASSERT_EQ(TQRSimUnplug(handles[1]), 0);
    EXPECT_EQ(TQRSimUnplug(handles[1]), -1);
    const int again = TQRSimPlug(0xA0A0, 0x5850);
    EXPECT_GT(again, handles.back());
    ASSERT_EQ(usb_->DeviceCount(), 4);
    // The bus held handles 0, 1, 2, 3 of the list and now holds 0, 2, 3 and the new one, so index
    // 1 finds handles[2].
    ASSERT_TRUE(usb_->Open(1));
    EXPECT_EQ(usb_->Path(), "sim:" + std::to_string(handles[2]));
    ASSERT_TRUE(usb_->Open(3));
    EXPECT_EQ(usb_->Path(), "sim:" + std::to_string(again));
}

TEST_F(SimBusTest, IdentityCanBeChanged) {
    const int handle = TQRSimPlug(0xA0A0, 0x5850);
    ASSERT_TRUE(usb_->Open(0));
    // A name longer than kUsbTextMax is cut to that length, not refused, so the call still returns
    // 0.
    ASSERT_EQ(TQRSimSetName(handle, std::string(300, 'x').c_str()), 0);
    ASSERT_EQ(TQRSimSetIds(handle, 0x1111, 0x2222), 0);
    ASSERT_EQ(TQRSimSetSuperSpeed(handle, 0), 0);
    // The object was opened before the changes and shows them without a new Open.
    EXPECT_EQ(usb_->Name(), std::string(tqr::kUsbTextMax, 'x'));
    EXPECT_EQ(usb_->VendorId(), 0x1111);
    EXPECT_EQ(usb_->ProductId(), 0x2222);
    EXPECT_FALSE(usb_->IsSuperSpeed());
}

TEST_F(SimBusTest, UnplugFailsEveryObjectThatHoldsTheDevice) {
    const int handle = TQRSimPlug(0xA0A0, 0x5850);
    auto second = tqr::CreateUsbDevice();
    ASSERT_TRUE(usb_->Open(0));
    ASSERT_TRUE(second->Open(0));  // discovery re-opens a device a camera holds
    EXPECT_EQ(TQRSimOpenCount(handle), 2);
    // Written through one object and read through the other: the registers belong to the camera,
    // not to the object that opened it.
    ASSERT_TRUE(FpgaWrite(*second, 39, 5));
    EXPECT_EQ(FpgaRead(*usb_, 39), 5);

    ASSERT_EQ(TQRSimUnplug(handle), 0);
    EXPECT_EQ(usb_->DeviceCount(), 0);
    for (tqr::UsbDevice* usb : {usb_.get(), second.get()}) {
        EXPECT_FALSE(FpgaWrite(*usb, 39, 6));
        EXPECT_EQ(FpgaRead(*usb, 39), -1);
        EXPECT_FALSE(usb->AbortPipe());
        EXPECT_FALSE(usb->ResetPipe());
        EXPECT_FALSE(usb->ResetDevice());
        EXPECT_FALSE(usb->Open(0));
    }
    EXPECT_EQ(TQRSimFpgaRegister(handle, 39), -1);
    EXPECT_EQ(TQRSimRequestCount(handle), -1);
}

TEST_F(SimBusTest, BusHoldsSixtyFourDevices) {
    int last = -1;
    // The assignment inside the check keeps the newest handle, which is unplugged below to free
    // one place.
    for (int i = 0; i < TQRSimMaxDevices; ++i) ASSERT_GE(last = TQRSimPlug(0xA0A0, 0x5850), 0);
    EXPECT_EQ(TQRSimPlug(0xA0A0, 0x5850), -1);
    ASSERT_EQ(TQRSimUnplug(last), 0);
    // The limit is on devices present, not on plugs made, so one unplug makes room again.
    EXPECT_GE(TQRSimPlug(0xA0A0, 0x5850), 0);
}

TEST_F(SimBusTest, OpenFaultFailsTheNextOpens) {
    const int handle = TQRSimPlug(0xA0A0, 0x5850);
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultOpenFail, 2), 0);
    EXPECT_FALSE(usb_->Open(0));
    EXPECT_FALSE(usb_->Open(0));
    EXPECT_TRUE(usb_->Open(0));
    // The two failed opens are not counted as holders, so the count is 1 and not 3.
    EXPECT_EQ(TQRSimOpenCount(handle), 1);
}

TEST_F(SimBusTest, ControlFunctionsRejectBadArguments) {
    const int handle = TQRSimPlug(0xA0A0, 0x5850);
    unsigned char byte = 0;
    int address = 0, value = 0;
    // The calls run in the order listed while the array is built; the loop below only reports
    // them, each under its own label.
    const std::pair<const char*, int> results[] = {
        {"plug vendor", TQRSimPlug(0x10000, 1)},
        {"plug product", TQRSimPlug(1, -1)},
        {"unknown handle", TQRSimTrigger(handle + 1000)},
        {"pattern", TQRSimSetPattern(handle, 5, 0)},
        {"constant", TQRSimSetPattern(handle, TQRSimPatternConstant, 0x10000)},
        {"byte rate", TQRSimSetByteRate(handle, -1)},
        {"sensor address", TQRSimSensorRegister(handle, 0x10000)},
        {"log index", TQRSimSensorLog(handle, -1, &address, &value)},
        {"log output", TQRSimSensorLog(handle, 0, nullptr, &value)},
        {"peek output", TQRSimFlashPeek(handle, 0, nullptr, 1)},
        {"poke input", TQRSimFlashPoke(handle, 0, nullptr, 1)},
        {"speed", TQRSimSetSuperSpeed(handle, 2)},
        {"name", TQRSimSetName(handle, nullptr)},
        {"ids", TQRSimSetIds(handle, 0xA0A0, 0x10000)},
    };
    for (const auto& [what, result] : results) EXPECT_EQ(result, -1) << what;
    // The same functions take valid arguments on the same camera, so the refusals above came from
    // the arguments. A byte rate of 0 is valid, -1 is not.
    EXPECT_EQ(TQRSimSetPattern(handle, TQRSimPatternRamp, 0), 0);
    EXPECT_EQ(TQRSimSetByteRate(handle, 0), 0);
    EXPECT_EQ(TQRSimTrigger(handle), 0);
    EXPECT_EQ(TQRSimFlashPeek(handle, 0, &byte, 1), 0);
    EXPECT_EQ(usb_->DeviceCount(), 1);  // no bad plug got onto the bus
}

// Several device objects drive one camera at once while it is unplugged;
// ThreadSanitizer runs of this test check the locking.
TEST_F(SimBusTest, ConcurrentTrafficAndUnplug) {
    const int handle = TQRSimPlug(0xA0A0, 0x5850);
    constexpr int kThreads = 4;
    std::atomic<int> mismatches{0};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto usb = tqr::CreateUsbDevice();
            const bool opened = usb->Open(0);
            // Counted before the early return, so a thread whose open failed does not leave the
            // main thread waiting for its start.
            ++started;
            EXPECT_TRUE(opened);
            if (!opened) return;
            const auto reg = static_cast<uint8_t>(8 + t);  // each thread owns a register
            // Traffic runs until the unplug fails it; the bound only stops a
            // backend that never fails.
            constexpr int kBound = 1'000'000;
            int i = 0;
            for (; i < kBound && FpgaWrite(*usb, reg, static_cast<uint8_t>(i)); ++i) {
                const int read = FpgaRead(*usb, reg);
                // A read may fail because the unplug fell between the write and the read, so -1 is
                // no mismatch. The register holds 8 bits: at i = 300 both sides are 44.
                if (read != -1 && read != (i & 0xFF)) ++mismatches;
                // The results do not matter; these calls touch the bus and the identity while
                // other threads send traffic and the device goes away.
                usb->DeviceCount();
                usb->Name();
            }
            EXPECT_LT(i, kBound);
        });
    }
    // Unplug once every thread is open and traffic is flowing.
    while (started < kThreads || TQRSimRequestCount(handle) < 1000) std::this_thread::yield();
    EXPECT_EQ(TQRSimUnplug(handle), 0);
    // The threads use the counters by reference, so they must end before the total is checked and
    // the locals go.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
