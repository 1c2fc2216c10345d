// The virtual camera's bridge firmware, FPGA, sensor and flash, driven over the
// wire through the USB access interface as the library drives them.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "TQRCameraSim.h"
#include "usb/usb_device.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Sends vendor control requests to one virtual camera and checks both the answer on the wire and
// the state left behind. Out and In carry the two directions of a request, while Fpga, Peek and
// the TQRSim log functions look at the camera directly and do not count as requests. Each test
// gets a freshly plugged camera, but within a test registers, logs, flash contents and pending
// faults build up, so the order of the steps matters.
class SimFirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The bus is emptied first so that the new camera sits at index 0, which Open relies on.
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(0xA0A0, productId_);
        ASSERT_GE(handle_, 0);
        ASSERT_TRUE(usb_->Open(0));
    }
    void TearDown() override { TQRSimUnplugAll(); }

    // Without data the request has length 0. False means that the transfer failed, which is how a
    // refused request shows.
    bool Out(uint8_t code, uint16_t value, uint16_t index, Bytes data = {}) {
        return usb_->ControlTransfer(tqr::kVendorOut, code, value, index, data.data(),
                                     static_cast<uint16_t>(data.size()), 1000);
    }
    std::optional<Bytes> In(uint8_t code, uint16_t value, uint16_t index, uint16_t length) {
        // The 0xEE fill makes a byte that the transfer did not write stand out from the 0x00 and
        // 0xFF that many checks expect.
        Bytes data(length, 0xEE);
        if (!usb_->ControlTransfer(tqr::kVendorIn, code, value, index, data.data(), length, 1000)) {
            // An empty result compares unequal to any Bytes, so a failed read also fails a direct
            // EXPECT_EQ.
            return std::nullopt;
        }
        return data;
    }
    int Fpga(int reg) { return TQRSimFpgaRegister(handle_, reg); }
    Bytes Peek(unsigned address, int length) {
        Bytes bytes(length);
        EXPECT_EQ(TQRSimFlashPeek(handle_, address, bytes.data(), length), 0);
        return bytes;
    }
    // Polls the flash status until ready; the number of busy polls, or -1.
    int BusyPolls() {
        for (int polls = 0; polls < 100; ++polls) {
            const auto status = In(0xD3, 0, 0, 1);
            if (!status) return -1;
            // The ready answer itself is not counted: busy, busy, busy, ready gives 3.
            if ((*status)[0] == 0) return polls;
        }
        return -1;
    }

    // SetUp reads this before the test body runs, so a test that needs another model has to plug
    // it and open it again itself.
    uint16_t productId_ = 0x5850;
    int handle_ = -1;
    std::unique_ptr<tqr::UsbDevice> usb_ = tqr::CreateUsbDevice();
};

TEST_F(SimFirmwareTest, SetupPacketIsChecked) {
    struct Case {
        uint8_t type;
        uint8_t code;
        uint16_t value;
        uint16_t index;
        uint16_t length;
        bool accepted;
    };
    constexpr uint8_t O = tqr::kVendorOut, I = tqr::kVendorIn;
    // Many rows set the last accepted request beside one just past it. Registers end at 47, so 8
    // bytes from 40 pass and 8 from 41 do not. Flash pages are 256 bytes: page 0xFFF starts at
    // 0xFFF00 and has room for 256 bytes, not 257. One flash transfer carries at most 4096 bytes.
    // Erase takes block numbers up to 15 with value 0 and sector numbers up to 255 with value 1.
    const Case cases[] = {
        {O, 0xA0, 1, 0, 0, true},         {O, 0xA0, 2, 0, 0, false},
        {0x41, 0xA0, 1, 0, 0, false},     {O, 0xA1, 0, 0, 0, false},
        {I, 0xA2, 0, 0, 1, true},         {O, 0xA2, 0, 0, 1, false},
        {I, 0xA2, 0, 0, 2, false},        {I, 0xA3, 0, 0, 20, true},
        {I, 0xA3, 0, 0, 19, false},       {O, 0xA6, 1, 4, 0, true},
        {O, 0xA6, 1, 5, 0, false},        {O, 0xA6, 2, 0, 0, false},
        {O, 0xA6, 1, 0, 1, false},        {I, 0xA7, 0, 0, 1, true},
        {I, 0xA8, 0, 0, 8, true},         {I, 0xA8, 0, 0, 7, false},
        {O, 0xB0, 0x1234, 0, 0, true},    {O, 0xB0, 0, 0, 1, false},
        {O, 0xB1, 0, 0x10, 0, false},     {O, 0xB1, 0, 0xFFFF, 2, false},
        {I, 0xB2, 0, 0x3000, 0, false},   {I, 0xB2, 0, 0x3000, 3, true},
        {O, 0xB3, 0x100, 0, 0, false},    {O, 0xB3, 0xFF, 0, 0, true},
        {O, 0xC0, 5, 47, 0, true},        {O, 0xC0, 5, 48, 0, false},
        {O, 0xC0, 0x100, 2, 0, false},    {I, 0xC0, 5, 2, 0, false},
        {O, 0xC1, 0, 40, 8, true},        {O, 0xC1, 0, 41, 8, false},
        {I, 0xC2, 0, 43, 5, true},        {I, 0xC2, 0, 44, 5, false},
        {O, 0xC2, 0, 43, 5, false},       {O, 0xD0, 0, 0xFFF, 256, true},
        {O, 0xD0, 0, 0xFFF, 257, false},  {O, 0xD0, 0, 0, 4097, false},
        {O, 0xD0, 0, 0x1000, 1, false},   {O, 0xD0, 0, 0, 0, false},
        {I, 0xD1, 0, 0, 4096, true},      {I, 0xD1, 0, 0, 4097, false},
        {I, 0xD1, 0, 0xFF0, 4097, false}, {O, 0xD2, 0, 15, 0, true},
        {O, 0xD2, 0, 16, 0, false},       {O, 0xD2, 1, 255, 0, true},
        {O, 0xD2, 1, 256, 0, false},      {O, 0xD2, 2, 0, 0, false},
        {I, 0xD3, 0, 0, 1, true},         {I, 0xD3, 0, 0, 2, false},
    };
    // Larger than the longest length in the table, 4097, so even a request that should be refused
    // points at enough memory.
    Bytes buffer(8192);
    for (const Case& c : cases) {
        EXPECT_EQ(
            usb_->ControlTransfer(c.type, c.code, c.value, c.index, buffer.data(), c.length, 1000),
            c.accepted)
            << std::hex << "type 0x" << int{c.type} << " code 0x" << int{c.code} << " value 0x"
            << c.value << " index 0x" << c.index << std::dec << " length " << c.length;
    }
    // Every request reached the firmware, stalled or not.
    EXPECT_EQ(TQRSimRequestCount(handle_), static_cast<long long>(std::size(cases)));
}

TEST_F(SimFirmwareTest, FpgaLatchStagesBlockUntilReleased) {
    ASSERT_TRUE(Out(0xC0, 0x10, 0));  // single write, latch open: at once
    EXPECT_EQ(Fpga(0), 0x10);

    // From here until register 1 returns to 0, writes are accepted but held back.
    ASSERT_TRUE(Out(0xC0, 1, 1));
    ASSERT_TRUE(Out(0xC1, 0, 32, {0x78, 0x56, 0x34, 0x12}));
    ASSERT_TRUE(Out(0xC0, 0x42, 37));  // single writes are staged too
    EXPECT_EQ(Fpga(32), 0);
    EXPECT_EQ(Fpga(37), 0);
    // A read over the wire shows the old values as well, not the staged ones.
    EXPECT_EQ(In(0xC2, 0, 32, 4), Bytes({0, 0, 0, 0}));

    // One write releases everything staged, the four-byte burst and the single write alike.
    ASSERT_TRUE(Out(0xC0, 0, 1));
    EXPECT_EQ(In(0xC2, 0, 32, 4), Bytes({0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(Fpga(37), 0x42);
    EXPECT_EQ(Fpga(1), 0);

    // Version bytes are read-only, and a reset pulse keeps the register file.
    ASSERT_TRUE(Out(0xC1, 0, 43, {9, 9, 9, 9, 9}));
    ASSERT_TRUE(Out(0xC0, 4, 0));
    ASSERT_TRUE(Out(0xC0, 0, 0));
    EXPECT_EQ(In(0xC2, 0, 43, 5), Bytes({TQRSimFpgaVersion0, TQRSimFpgaVersion1, TQRSimFpgaVersion2,
                                         TQRSimFpgaVersion3, TQRSimFpgaVersion4}));
    // Register 33 is the second byte of the burst that began at 32, so it still holds 0x56 after
    // the pulse.
    EXPECT_EQ(Fpga(33), 0x56);
    EXPECT_EQ(Fpga(48), -1);
    EXPECT_EQ(Fpga(-1), -1);
}

TEST_F(SimFirmwareTest, FlashProgramsOnlyClearBitsAndEraseRestores) {
    // The page number times 256 is the address: 0x430 is 0x43000, the start of sector 0x43.
    const uint16_t page = 0x430;
    ASSERT_TRUE(Out(0xD0, 0, page, {0xF0, 0x0F, 0xAA}));
    EXPECT_EQ(BusyPolls(), 3);
    // Programming ANDs the new data with the old: 0xF0 with 0x3C gives 0x30, 0x0F with 0xFF stays
    // 0x0F, 0xAA with 0x55 gives 0x00. The fourth byte read below was not programmed and is still
    // 0xFF.
    ASSERT_TRUE(Out(0xD0, 0, page, {0x3C, 0xFF, 0x55}));
    EXPECT_EQ(In(0xD1, 0, page, 4), Bytes({0x30, 0x0F, 0x00, 0xFF}));
    // The read just above returned data before any status poll, and did not use up the busy
    // answers.
    EXPECT_EQ(BusyPolls(), 3);
    EXPECT_EQ(BusyPolls(), 0);  // stays ready

    // Sector erase: exactly 0x43000..0x43FFF.
    const Bytes zero{0};
    // Zero bytes mark the last address before the sector, its last address and the first one after
    // it; an erase that is too long or too short changes the wrong marker.
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x42FFF, zero.data(), 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x43FFF, zero.data(), 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x44000, zero.data(), 1), 0);
    // Value 1 erases a 4 KiB sector, and the index times 0x1000 is its start.
    ASSERT_TRUE(Out(0xD2, 1, 0x43));
    EXPECT_EQ(BusyPolls(), 3);
    EXPECT_EQ(Peek(0x42FFF, 1), zero);
    EXPECT_EQ(Peek(0x43000, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Peek(0x43FFF, 1), Bytes{0xFF});
    EXPECT_EQ(Peek(0x44000, 1), zero);

    // Block erase: exactly 0x60000..0x6FFFF.
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x5FFFF, zero.data(), 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x6FFFF, zero.data(), 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x70000, zero.data(), 1), 0);
    // Value 0 erases a 64 KiB block: index 6 starts at 0x60000. The result is checked without
    // waiting for ready, since Peek sees it at once.
    ASSERT_TRUE(Out(0xD2, 0, 6));
    EXPECT_EQ(Peek(0x5FFFF, 1), zero);
    EXPECT_EQ(Peek(0x6FFFF, 1), Bytes{0xFF});
    EXPECT_EQ(Peek(0x70000, 1), zero);

    // Raw access stays inside the flash.
    unsigned char byte = 0;
    EXPECT_EQ(TQRSimFlashPeek(handle_, 0xFFFFF, &byte, 1), 0);
    // The flash ends at 0xFFFFF, so a second byte from there would lie outside and the whole call
    // is refused.
    EXPECT_EQ(TQRSimFlashPeek(handle_, 0xFFFFF, &byte, 2), -1);
    EXPECT_EQ(TQRSimFlashPoke(handle_, 0x100000, &byte, 1), -1);
    EXPECT_EQ(TQRSimFlashPeek(handle_, 0, &byte, -1), -1);
}

TEST_F(SimFirmwareTest, FlashFaultsFailProgramsAndCorruptReads) {
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultFlashWriteFail, 1), 0);
    EXPECT_FALSE(Out(0xD0, 0, 0x10, {0x00}));
    // Page 0x10 is address 0x1000. The failed program left it erased, and the next one, with the
    // fault used up, gets through.
    EXPECT_EQ(Peek(0x1000, 1), Bytes{0xFF});
    EXPECT_TRUE(Out(0xD0, 0, 0x10, {0x00}));
    EXPECT_EQ(Peek(0x1000, 1), Bytes{0x00});

    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultFlashCorrupt, 1), 0);
    // Peek neither suffers nor uses up the corruption fault, so this is the true content to
    // compare the next wire read with.
    const Bytes stored = Peek(0x1000, 64);
    const auto corrupted = In(0xD1, 0, 0x10, 64);
    ASSERT_TRUE(corrupted);
    int differing = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) differing += (*corrupted)[i] != stored[i];
    EXPECT_EQ(differing, 1);
    // Only the reply was altered, not the flash, and with a count of 1 the following read matches
    // again.
    EXPECT_EQ(Peek(0x1000, 64), stored);
    EXPECT_EQ(In(0xD1, 0, 0x10, 64), stored);
}

TEST_F(SimFirmwareTest, ControlFaultsCountDown) {
    // This fault hits the next two requests whatever their code: first a read, then a write that
    // must leave register 39 at 0.
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultControlFail, 2), 0);
    EXPECT_FALSE(In(0xA2, 0, 0, 1));
    EXPECT_FALSE(Out(0xC0, 1, 39));
    EXPECT_EQ(Fpga(39), 0);
    EXPECT_EQ(In(0xA2, 0, 0, 1), Bytes{TQRSimFirmwareVersion});

    // This fault waits for code 0xC0: the version read in between succeeds and does not use it up.
    ASSERT_EQ(TQRSimInjectRequestFault(handle_, 0xC0, 1), 0);
    EXPECT_TRUE(In(0xA2, 0, 0, 1));
    EXPECT_FALSE(Out(0xC0, 1, 39));
    EXPECT_TRUE(Out(0xC0, 1, 39));
    EXPECT_EQ(Fpga(39), 1);
    // Three requests before the second fault was set and three after it; the failed ones count
    // too.
    EXPECT_EQ(TQRSimRequestCount(handle_), 6);

    // Refused are the fault numbers 0 and 10 and a negative count.
    for (const auto& [fault, count] : {std::pair{0, 1}, {10, 1}, {TQRSimFaultStall, -1}}) {
        EXPECT_EQ(TQRSimInjectFault(handle_, fault, count), -1) << fault << " " << count;
    }
    EXPECT_EQ(TQRSimInjectFault(handle_, TQRSimFaultShortChunk, 3), 0);
    EXPECT_EQ(TQRSimInjectRequestFault(handle_, 0x100, 1), -1);
}

TEST_F(SimFirmwareTest, SensorRegistersRecordEveryWrite) {
    ASSERT_TRUE(Out(0xB0, 0x1234, 0x3000));
    // A burst goes into the log as one entry per byte, at rising addresses.
    ASSERT_TRUE(Out(0xB1, 0, 0x3010, {1, 2, 3}));
    // The index of 0xB3 is an offset from 0x2000, so 0x1C45 is sent to reach 0x3C45.
    ASSERT_TRUE(Out(0xB3, 58, 0x3C45 - 0x2000));
    // 0xF000 + 0x2000 is 0x11000, which wraps to 0x1000.
    ASSERT_TRUE(Out(0xB3, 7, 0xF000));  // the offset wraps modulo 65536
    // A second write to the same address adds an entry and leaves the first in the log, while the
    // register keeps just the newest value.
    ASSERT_TRUE(Out(0xB0, 0x99, 0x3000));

    const std::pair<int, int> expected[] = {{0x3000, 0x1234}, {0x3010, 1},  {0x3011, 2},
                                            {0x3012, 3},      {0x3C45, 58}, {0x1000, 7},
                                            {0x3000, 0x99}};
    int address = 0, value = 0;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_EQ(TQRSimSensorLog(handle_, static_cast<int>(i), &address, &value), 0);
        EXPECT_EQ(std::pair(address, value), expected[i]) << "entry " << i;
    }
    EXPECT_EQ(TQRSimSensorLog(handle_, std::size(expected), &address, &value), -1);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3000), 0x99);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3C45), 58);
    // The control function tells an unwritten register, -1, from one that holds 0; a wire read
    // does not. The 16-bit value written to 0x3000 did not spill into 0x3001 either.
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3001), -1);
    // 8-bit registers read back byte by byte; unwritten ones read 0.
    EXPECT_EQ(In(0xB2, 0, 0x3010, 4), Bytes({1, 2, 3, 0}));

    ASSERT_EQ(TQRSimSensorLogClear(handle_), 0);
    EXPECT_EQ(TQRSimSensorLog(handle_, 0, &address, &value), -1);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3000), 0x99);  // the registers stay
}

// Every FPGA write as received, latch writes and writes to read-only
// registers included; reads are not writes.
TEST_F(SimFirmwareTest, FpgaRegistersRecordEveryWrite) {
    ASSERT_TRUE(Out(0xC0, 0x10, 0));
    ASSERT_TRUE(Out(0xC0, 1, 1));
    // Logged on receipt, one entry per byte, although the latch is closed: registers 8..11 come
    // before the release in the list below.
    ASSERT_TRUE(Out(0xC1, 0, 8, {3, 0, 5, 0}));
    ASSERT_TRUE(Out(0xC0, 0, 1));
    ASSERT_TRUE(Out(0xC0, 0x55, 42));  // read-only: no effect, still a write
    ASSERT_TRUE(In(0xC2, 0, 42, 6).has_value());
    ASSERT_TRUE(Out(0xC0, 0, 0));

    const std::pair<int, int> expected[] = {{0, 0x10}, {1, 1}, {8, 3},     {9, 0}, {10, 5},
                                            {11, 0},   {1, 0}, {42, 0x55}, {0, 0}};
    int reg = 0, value = 0;
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        ASSERT_EQ(TQRSimFpgaLog(handle_, static_cast<int>(i), &reg, &value), 0);
        EXPECT_EQ(std::pair(reg, value), expected[i]) << "entry " << i;
    }
    // Nine entries have the indexes 0..8, so index 9 is the first with nothing to return.
    EXPECT_EQ(TQRSimFpgaLog(handle_, std::size(expected), &reg, &value), -1);
    EXPECT_EQ(TQRSimFpgaLog(handle_, -1, &reg, &value), -1);
    EXPECT_EQ(TQRSimFpgaLog(handle_, 0, nullptr, &value), -1);
    EXPECT_EQ(TQRSimFpgaLog(handle_ + 1, 0, &reg, &value), -1);
    EXPECT_EQ(Fpga(8), 3) << "the registers stay as written";

    ASSERT_EQ(TQRSimFpgaLogClear(handle_), 0);
    EXPECT_EQ(TQRSimFpgaLog(handle_, 0, &reg, &value), -1);
    // After a clear, the next write is entry 0 again.
    ASSERT_TRUE(Out(0xC0, 7, 38));
    ASSERT_EQ(TQRSimFpgaLog(handle_, 0, &reg, &value), 0);
    EXPECT_EQ(std::pair(reg, value), std::pair(38, 7));
    EXPECT_EQ(TQRSimFpgaLogClear(handle_ + 1), -1);
}

TEST_F(SimFirmwareTest, WideSensorRegistersReadLeastSignificantByteFirst) {
    // SetUp plugged the default model, so it is replaced here; the old object must open index 0
    // again to reach the new camera.
    TQRSimUnplugAll();
    handle_ = TQRSimPlug(0xA0A0, 0x1302);
    ASSERT_TRUE(usb_->Open(0));
    // On this model a 16-bit write fills two byte addresses: 0x30B0 reads back 0x23 and 0x30B1
    // reads 0x51.
    ASSERT_TRUE(Out(0xB0, 0x5123, 0x30B0));
    ASSERT_TRUE(Out(0xB0, 0xBEEF, 0x30B2));
    EXPECT_EQ(In(0xB2, 0, 0x30B0, 4), Bytes({0x23, 0x51, 0xEF, 0xBE}));
}

TEST_F(SimFirmwareTest, GuidePortAndClimate) {
    ASSERT_TRUE(Out(0xA6, 1, 0));  // East
    ASSERT_TRUE(Out(0xA6, 1, 3));  // South
    EXPECT_EQ(In(0xA7, 0, 0, 1), Bytes{0b1001});
    ASSERT_TRUE(Out(0xA6, 0, 0));
    // The request is accepted for index 4 but sets no bit in the state read below.
    ASSERT_TRUE(Out(0xA6, 1, 4));  // no line
    ASSERT_TRUE(Out(0xA6, 1, 2));  // North
    // East was released and South was not, so bits 2 and 3 remain.
    EXPECT_EQ(In(0xA7, 0, 0, 1), Bytes{0b1100});

    // Freshly plugged: ambient 20.0 C, 45.0 % at 20.0 C.
    EXPECT_EQ(In(0xA8, 0, 0, 8), Bytes({200, 0, 0, 0, 0xC2, 0x01, 200, 0}));
}

}  // namespace
