// Vendor requests, FPGA operations, records and flash procedures of TQRUsb,
// checked on the wire through a virtual camera.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "TQRCameraSim.h"
#include "usb/byte_order.h"
#include "usb/tqr_usb.h"

namespace tqr {
namespace {

// Plugs in one virtual camera for a test and connects usb_ to it. The helpers below read
// registers, flash and the request count through the simulator's own handle instead of usb_, so an
// expectation checks what reached the camera and not what the class under test believes it sent.
class UsbProtocolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Cameras left over from another test would also take part in the numbering, so they go
        // first and index 0 is then the camera plugged on the next line.
        TQRSimUnplugAll();
        handle_ = TQRSimPlug(0xA0A0, 0x5850);
        ASSERT_GE(handle_, 0);
        usb_.SetUsbIndex(0);
        ASSERT_TRUE(usb_.UsbOpen());
    }
    void TearDown() override {
        usb_.UsbClose();
        TQRSimUnplugAll();
    }

    int Reg(int reg) const { return TQRSimFpgaRegister(handle_, reg); }
    // Joins consecutive one-byte registers, lowest byte first: a pacing of 1234 (0x04D2) is 0xD2
    // in register 40 and 0x04 in register 41. bytes may be 4 at most, as a larger shift would
    // exceed the 32-bit result.
    uint32_t RegLe(int first, int bytes) const {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint32_t>(Reg(first + i)) << (8 * i);
        }
        return v;
    }
    std::vector<uint8_t> Peek(unsigned address, int length) const {
        std::vector<uint8_t> out(length);
        // EXPECT and not ASSERT, because an ASSERT can only return from a void function. After a
        // failed peek the test goes on with the buffer as it stands.
        EXPECT_EQ(TQRSimFlashPeek(handle_, address, out.data(), length), 0);
        return out;
    }
    long long Requests() const { return TQRSimRequestCount(handle_); }

    int handle_ = -1;
    TQRUsb usb_;
};

TEST(UsbConversions, DriveValues) {
    struct Case {
        uint16_t power;
        uint8_t expected;
    };
    // The expected values follow a square root, 255 * sqrt(power / 1000) with the fraction
    // dropped: power 1 gives 8.06 and so 8, power 500 gives 180.3 and so 180. Powers above 1000
    // stay at 255.
    for (const Case& c : {Case{0, 0}, Case{1, 8}, Case{500, 180}, Case{1000, 255},
                          Case{5000, 255}}) {
        EXPECT_EQ(DriveValue(c.power), c.expected) << "power " << c.power;
    }
    // The fan is linear in percent, unlike the drive above: 50 * 255 / 100 = 127.5, cut to 127.
    // Values above 100 are held at 255.
    EXPECT_EQ(FanDriveValue(0), 0);
    EXPECT_EQ(FanDriveValue(50), 127);
    EXPECT_EQ(FanDriveValue(100), 255);
    EXPECT_EQ(FanDriveValue(200), 255);
}

TEST(UsbConversions, WhiteBalanceGains) {
    // The words fit 16384 * 10^(gain / 2000), fraction dropped. Gain 0 is the factor 1.0, 1200
    // gives 16384 * 3.981 = 65225, which still fits 16 bits, and -1200 gives 16384 * 0.2512 =
    // 4115.
    EXPECT_EQ(WbGainWord(0), 16384);
    EXPECT_EQ(WbGainWord(1200), 65225);
    EXPECT_EQ(WbGainWord(-1200), 4115);
    // The read path divides by 16386 and drops the fraction.
    EXPECT_EQ(WbGainFromWord(16384), 0);
    // A round trip may lose one step: 65225 / 16386 = 3.9805, and 2000 * log10 of that is 1199.9,
    // which is cut to 1199. Callers must not expect to read back the exact gain they set.
    EXPECT_EQ(WbGainFromWord(65225), 1199);
    // A word of 0 has no logarithm, so it has to come out as the lower limit. At the other end
    // 65535 would work out at about 1204 and is held at 1200.
    EXPECT_EQ(WbGainFromWord(0), -1200);
    EXPECT_EQ(WbGainFromWord(65535), 1200);
    EXPECT_EQ(WbGainFromWord(4115), -1200);  // clamped
}

TEST(UsbRecords, ChecksumsAndLayout) {
    const uint8_t id[] = {'S', 'c', 'o', 'p', 'e', '1'};
    const auto record = BuildCustomIdRecord(id, sizeof id);
    EXPECT_EQ(std::memcmp(record.data(), "CAMID:\0", 7), 0);
    // The length field sits at offset 22 and the id starts at 24, so a 64-byte record has room for
    // 40 id bytes.
    EXPECT_EQ(GetLe16(record.data() + 22), 6);
    EXPECT_EQ(std::memcmp(record.data() + 24, id, 6), 0);
    unsigned sum = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        // Bytes 20 and 21 hold the checksum itself and stay out of the sum. That is why
        // RecordChecksum gives the same result on a finished record as it did while the record was
        // being built.
        if (i != 20 && i != 21) {
            sum += record[i];
        }
    }
    EXPECT_EQ(GetLe16(record.data() + 20), sum & 0xFFFF);
    EXPECT_EQ(RecordChecksum(record.data()), sum & 0xFFFF);

    // Here the fields are the table's flash address at 8, its length at 12 and the checksum of its
    // data at 16. The record's own checksum is at 20, as in the custom id record, so one function
    // serves both.
    const auto header = BuildDpsHeaderRecord(1000, 0xDEADBEEF);
    EXPECT_EQ(std::memcmp(header.data(), "HPC:\0", 5), 0);
    EXPECT_EQ(GetLe32(header.data() + 8), 0x60000u);
    EXPECT_EQ(GetLe32(header.data() + 12), 1000u);
    EXPECT_EQ(GetLe32(header.data() + 16), 0xDEADBEEFu);
    EXPECT_EQ(GetLe16(header.data() + 20), RecordChecksum(header.data()));

    // 255 + 255 + 1 = 511 = 0x1FF: the sum must carry past one byte.
    const uint8_t bytes[] = {0xFF, 0xFF, 0x01};
    EXPECT_EQ(DataChecksum(bytes, sizeof bytes), 0x1FFu);
}

TEST_F(UsbProtocolTest, ConnectionAndIdentity) {
    EXPECT_TRUE(usb_.UsbOpen());  // already open: nothing happens
    char name[256];
    char path[256];
    ASSERT_TRUE(usb_.UsbDeviceName(name, sizeof name));
    ASSERT_TRUE(usb_.UsbDevicePath(path, sizeof path));
    EXPECT_STREQ(name, "Virtual IMX585");
    EXPECT_EQ(std::strncmp(path, "sim:", 4), 0);
    uint32_t pid = 0;
    uint32_t vid = 0;
    ASSERT_TRUE(usb_.UsbIds(pid, vid));
    EXPECT_EQ(pid, 0x5850u);
    EXPECT_EQ(vid, 0xA0A0u);
    EXPECT_TRUE(usb_.UsbIsSuperSpeed());
    uint8_t fw = 0;
    ASSERT_TRUE(usb_.FirmwareVersionRead(fw));
    EXPECT_EQ(fw, TQRSimFirmwareVersion);
    uint8_t a = 0;
    uint32_t b = 0;
    uint8_t c = 0;
    ASSERT_TRUE(usb_.FpgaVersionRead(a, b, c));
    EXPECT_EQ(a, TQRSimFpgaVersion1);
    // Three one-byte version parts arrive packed into one number, the lowest byte first.
    EXPECT_EQ(b, TQRSimFpgaVersion2 | (TQRSimFpgaVersion3 << 8) | (TQRSimFpgaVersion4 << 16));
    EXPECT_EQ(c, TQRSimFpgaVersion0);

    usb_.UsbClose();
    EXPECT_FALSE(usb_.UsbDeviceName(name, sizeof name));
    EXPECT_FALSE(usb_.UsbIsSuperSpeed());
    const long long before = Requests();
    EXPECT_FALSE(usb_.FirmwareVersionRead(fw));
    EXPECT_EQ(Requests(), before) << "a closed connection sends nothing";
}

TEST_F(UsbProtocolTest, LongDeviceNameIsCut) {
    usb_.UsbClose();
    // 300 characters exceed both buffers below. The size passed in includes the terminating NUL,
    // so 256 leaves 255 characters and 8 leaves 7, and the call still reports success.
    const std::string longName(300, 'N');
    ASSERT_EQ(TQRSimSetName(handle_, longName.c_str()), 0);
    ASSERT_TRUE(usb_.UsbOpen());
    char name[256];
    ASSERT_TRUE(usb_.UsbDeviceName(name, sizeof name));
    EXPECT_EQ(std::strlen(name), 255u);
    char small[8];
    ASSERT_TRUE(usb_.UsbDeviceName(small, sizeof small));
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(UsbProtocolTest, OpenWithoutDevice) {
    TQRUsb other;
    EXPECT_FALSE(other.UsbOpen()) << "no index set";
    TQRSimUnplugAll();
    TQRUsb none;
    none.SetUsbIndex(0);
    EXPECT_FALSE(none.UsbOpen());
    uint32_t pid = 0;
    uint32_t vid = 0;
    EXPECT_FALSE(none.UsbIds(pid, vid));
    EXPECT_FALSE(none.UsbIsSuperSpeed());
}

// The word count is width * height, doubled for 16-bit, divided by 4 and then twice by binStep +
// 1. For 1000 x 800 at 16 bits and step 1 this is 1600000 / 4 = 400000, then / 2 / 2 = 100000. The
// division drops remainders: 1201 x 3 at 8 bits is 3603 bytes, which gives 900 words.
TEST_F(UsbProtocolTest, GeometryBlock) {
    struct Case {
        uint32_t width, height;
        bool is16Bit;
        bool keepColor;
        uint8_t binStep;
        uint32_t words;
    };
    const Case cases[] = {
        {1000, 800, true, false, 1, 100000},
        {1000, 800, false, true, 0, 200000},
        {3856, 2180, true, false, 0, 4203040},
        {9576, 6388, true, false, 0, 30585744},
        {1201, 3, false, false, 2, 100},  // 900 words, then / 3 / 3
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(usb_.FpgaGeometrySet(c.width, c.height, c.is16Bit, 0x21, c.keepColor, c.binStep));
        // The depth flag is bit 7 on top of the caller's code, so 0x21 becomes 0xA1 for a 16-bit
        // frame.
        EXPECT_EQ(Reg(2), 0x21 | (c.is16Bit ? 0x80 : 0));
        EXPECT_EQ(Reg(4), (c.keepColor ? 0x80 : 0) | c.binStep);
        EXPECT_EQ(RegLe(12, 2), c.width);
        EXPECT_EQ(RegLe(14, 2), c.height);
        EXPECT_EQ(RegLe(16, 4), c.words) << c.width << "x" << c.height;
        EXPECT_EQ(Reg(1), 0) << "latch released";
    }
    // The bin-sum bit survives a geometry change.
    ASSERT_TRUE(usb_.FpgaEnable());
    // The last case left bin step 2 in register 4. Reading exactly 0x10 after these two calls
    // shows that the old step is gone and the bin-sum bit stands alone.
    ASSERT_TRUE(usb_.FpgaBinSumSet(true));
    EXPECT_EQ(Reg(4), 0x10);
    ASSERT_TRUE(usb_.FpgaGeometrySet(64, 64, false, 0, true, 1));
    // 0x80 for keepColor, 0x10 for the bin sum set earlier and 1 for the bin step. A geometry call
    // that rebuilt the register from its own arguments would give 0x81.
    EXPECT_EQ(Reg(4), 0x91);
}

TEST_F(UsbProtocolTest, RegisterOperations) {
    // A pacing of 0 is replaced by 7 on its way to the register.
    ASSERT_TRUE(usb_.FpgaPacingSet(0));
    EXPECT_EQ(RegLe(40, 2), 7u);
    ASSERT_TRUE(usb_.FpgaPacingSet(1234));
    EXPECT_EQ(RegLe(40, 2), 1234u);

    long long before = Requests();
    // The two timing values have 16 and 24 bits of register space. Both calls go one past the
    // limit, and the accepted call further down uses the largest value that fits each.
    EXPECT_FALSE(usb_.FpgaFrameTimingSet(0x10000, 100));
    EXPECT_FALSE(usb_.FpgaFrameTimingSet(100, 0x1000000));
    EXPECT_FALSE(usb_.GuidePulseSet(5, true));
    EXPECT_EQ(Requests(), before) << "range failures send nothing";
    ASSERT_TRUE(usb_.FpgaFrameTimingSet(0xFFFF, 0xFFFFFF));
    EXPECT_EQ(RegLe(20, 2), 0xFFFFu);
    EXPECT_EQ(RegLe(22, 3), 0xFFFFFFu);

    // The register holds 1.25 counts per unit passed in: 10000 * 1.25 = 12500.
    ASSERT_TRUE(usb_.FpgaExpTimeSet(10000));
    EXPECT_EQ(RegLe(32, 4), 12500u);
    ASSERT_TRUE(usb_.FpgaExpModeSet(true, true));
    EXPECT_EQ(Reg(3), 3);
    // The second flag counts only together with the first, so (false, true) writes 0 and not 2.
    ASSERT_TRUE(usb_.FpgaExpModeSet(false, true));
    EXPECT_EQ(Reg(3), 0);
    ASSERT_TRUE(usb_.FpgaCropSet(12, 34));
    EXPECT_EQ(RegLe(8, 2), 12u);
    EXPECT_EQ(RegLe(10, 2), 34u);
    ASSERT_TRUE(usb_.FpgaColorSet(true, true, false));
    EXPECT_EQ(Reg(25), 3);

    // Register 6: hold bits kept in the shadow, the readout pulse never.
    ASSERT_TRUE(usb_.FpgaLongExpSet(true));
    // The long exposure is bit 0, hold 1 is bit 1 and hold 2 is bit 2, hence 7 with all three set.
    // The pulse adds bit 3 on the wire but not in the shadow, so the next write, 7 without bit 1,
    // gives 5 and drops the pulse as well.
    ASSERT_TRUE(usb_.FpgaHold1Set(true));
    ASSERT_TRUE(usb_.FpgaHold2Set(true));
    EXPECT_EQ(Reg(6), 7);
    ASSERT_TRUE(usb_.FpgaReadoutPulse());
    EXPECT_EQ(Reg(6), 0x0F);
    EXPECT_EQ(usb_.FpgaExpCtlShadow(), 7);
    ASSERT_TRUE(usb_.FpgaHold1Set(false));
    EXPECT_EQ(Reg(6), 5);
    // Ending the long exposure also clears hold 2, which was still set: the register goes from 5
    // to 0, not to 4.
    ASSERT_TRUE(usb_.FpgaLongExpSet(false));
    EXPECT_EQ(Reg(6), 0);

    ASSERT_TRUE(usb_.CoolerPwmSet(1));
    EXPECT_EQ(Reg(37), 8);
    ASSERT_TRUE(usb_.HeaterPwmSet(5000));
    EXPECT_EQ(Reg(38), 255);
    ASSERT_TRUE(usb_.FanPwmSet(50));
    EXPECT_EQ(Reg(39), 127);

    ASSERT_TRUE(usb_.FpgaWbGainSet(1200, 0, -1200));
    EXPECT_EQ(RegLe(26, 2), 65225u);
    EXPECT_EQ(RegLe(28, 2), 16384u);
    EXPECT_EQ(RegLe(30, 2), 4115u);
    int r = 0;
    int g = 0;
    int b = 0;
    ASSERT_TRUE(usb_.FpgaWbGainRead(r, g, b));
    // The gain set was 1200. The read path's divisor of 16386 makes it 1199, while 0 and -1200
    // come back unchanged.
    EXPECT_EQ(r, 1199);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, -1200);
}

TEST_F(UsbProtocolTest, SensorRequests) {
    ASSERT_TRUE(usb_.SensorRegWrite(0x3000, 0x01));
    const uint8_t burst[] = {0x11, 0x22, 0x33};
    // A burst writes to rising addresses from the first one, so 0x3052 receives the third byte.
    ASSERT_TRUE(usb_.SensorRegBurstWrite(0x3050, burst, 3));
    ASSERT_TRUE(usb_.SensorRegWriteAux(0x3C45, 0x5A));
    ASSERT_TRUE(usb_.SensorRegWriteAux(0x067F, 0x01));
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3000), 1);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3052), 0x33);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x3C45), 0x5A);
    EXPECT_EQ(TQRSimSensorRegister(handle_, 0x067F), 0x01);
    int address = 0;
    int value = 0;
    // Log entry 1 is the second register write, the first byte of the burst: the burst is logged
    // byte by byte, after the single write to 0x3000.
    ASSERT_EQ(TQRSimSensorLog(handle_, 1, &address, &value), 0);
    EXPECT_EQ(address, 0x3050);
    EXPECT_EQ(value, 0x11);
    uint8_t read[2] = {};
    ASSERT_TRUE(usb_.SensorRegRead(0x3051, read, 2));
    EXPECT_EQ(read[0], 0x22);
    EXPECT_EQ(read[1], 0x33);
}

TEST_F(UsbProtocolTest, GuidePort) {
    // The state has one bit per direction, 1 << direction: 2 sets 0x04 and 1 sets 0x02, together
    // 0x06. Releasing one direction must leave the other active.
    ASSERT_TRUE(usb_.GuidePulseSet(2, true));  // North
    ASSERT_TRUE(usb_.GuidePulseSet(1, true));  // West
    uint8_t state = 0;
    ASSERT_TRUE(usb_.GuideStateRead(state));
    EXPECT_EQ(state, 0x06);
    ASSERT_TRUE(usb_.GuidePulseSet(2, false));
    ASSERT_TRUE(usb_.GuideStateRead(state));
    EXPECT_EQ(state, 0x02);
}

TEST_F(UsbProtocolTest, FailingRequestsReportFailure) {
    // The last argument is how many requests fail. With 1, the first read uses the fault up and
    // the second works on the same connection.
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultControlFail, 1), 0);
    uint8_t fw = 0;
    EXPECT_FALSE(usb_.FirmwareVersionRead(fw));
    EXPECT_TRUE(usb_.FirmwareVersionRead(fw));
    // 0xC1 is the request that carries the register block. Returning early on its failure would
    // leave the latch in register 1 set, so the operation has to finish the sequence and still
    // report the error.
    ASSERT_EQ(TQRSimInjectRequestFault(handle_, 0xC1, 1), 0);
    EXPECT_FALSE(usb_.FpgaCropSet(1, 2)) << "the block's failure is the operation's";
    EXPECT_EQ(Reg(1), 0) << "the closing latch write still went out";
    TQRSimUnplug(handle_);
    EXPECT_FALSE(usb_.FirmwareVersionRead(fw));
}

TEST_F(UsbProtocolTest, CustomIdRecordRoundTrip) {
    // 40 bytes is the longest id that fits: 24 + 40 fills the 64-byte record exactly.
    const std::string id40 = "0123456789abcdefghijABCDEFGHIJ!@#$%^&*()";
    ASSERT_EQ(id40.size(), 40u);
    ASSERT_EQ(usb_.CustomIdWrite(reinterpret_cast<const uint8_t*>(id40.data()), 40),
              FlashResult::Ok);
    const auto stored = Peek(0x43000, 64);
    const auto expected = BuildCustomIdRecord(reinterpret_cast<const uint8_t*>(id40.data()), 40);
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), expected.begin()));

    uint8_t out[40] = {};
    // capacity goes in as the buffer size and comes back as the number of bytes copied. A buffer
    // shorter than the stored id gets its first bytes, and the read still succeeds.
    uint8_t capacity = 16;
    ASSERT_TRUE(usb_.CustomIdRead(out, capacity));
    EXPECT_EQ(capacity, 16);
    EXPECT_EQ(std::memcmp(out, id40.data(), 16), 0);
    capacity = 40;
    ASSERT_TRUE(usb_.CustomIdRead(out, capacity));
    EXPECT_EQ(capacity, 40);
    EXPECT_EQ(std::memcmp(out, id40.data(), 40), 0);

    // An empty id is a valid record of length 0 and may be passed as null. Reading it succeeds
    // with capacity 0, unlike erased flash, where the read fails.
    ASSERT_EQ(usb_.CustomIdWrite(nullptr, 0), FlashResult::Ok);
    capacity = 16;
    ASSERT_TRUE(usb_.CustomIdRead(out, capacity));
    EXPECT_EQ(capacity, 0);

    EXPECT_EQ(usb_.CustomIdWrite(reinterpret_cast<const uint8_t*>(id40.data()), 41),
              FlashResult::TooLong);
}

TEST_F(UsbProtocolTest, DamagedCustomIdRecordsAreRejected) {
    const uint8_t id[] = {'A', 'B'};
    auto good = BuildCustomIdRecord(id, 2);
    struct Damage {
        const char* what;
        std::size_t offset;
        int delta;
    };
    const Damage damages[] = {
        {"checksum off by one", 20, 1},
        {"wrong tag", 0, 1},
        {"tag without NUL", 6, 1},
    };
    uint8_t out[40];
    for (const Damage& d : damages) {
        auto record = good;
        record[d.offset] = static_cast<uint8_t>(record[d.offset] + d.delta);
        ASSERT_EQ(TQRSimFlashPoke(handle_, 0x43000, record.data(), 64), 0);
        uint8_t capacity = 16;
        EXPECT_FALSE(usb_.CustomIdRead(out, capacity)) << d.what;
    }
    // A length of 41 with a matching checksum is still refused.
    auto record = good;
    PutLe16(record.data() + 22, 41);
    // The checksum covers the length field, so it must be computed after the new length is in
    // place. With a matching checksum, the length check is what has to refuse the record.
    PutLe16(record.data() + 20, RecordChecksum(record.data()));
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x43000, record.data(), 64), 0);
    uint8_t capacity = 40;
    EXPECT_FALSE(usb_.CustomIdRead(out, capacity));
    // Erased flash holds no record.
    std::vector<uint8_t> erased(64, 0xFF);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x43000, erased.data(), 64), 0);
    EXPECT_FALSE(usb_.CustomIdRead(out, capacity));
}

TEST_F(UsbProtocolTest, FlashFaultsAreReported) {
    const uint8_t id[] = {'X'};
    // The injected faults show the steps of a write and the result for each: erase (request 0xD2),
    // write, read back (request 0xD1) and compare. Each fault is armed for one use, so the final
    // write succeeds.
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultFlashWriteFail, 1), 0);
    EXPECT_EQ(usb_.CustomIdWrite(id, 1), FlashResult::WriteFailed);
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultFlashCorrupt, 1), 0);
    EXPECT_EQ(usb_.CustomIdWrite(id, 1), FlashResult::Mismatch);
    ASSERT_EQ(TQRSimInjectRequestFault(handle_, 0xD2, 1), 0);
    EXPECT_EQ(usb_.CustomIdWrite(id, 1), FlashResult::EraseFailed);
    ASSERT_EQ(TQRSimInjectRequestFault(handle_, 0xD1, 1), 0);
    EXPECT_EQ(usb_.CustomIdWrite(id, 1), FlashResult::ReadBackFailed);
    EXPECT_EQ(usb_.CustomIdWrite(id, 1), FlashResult::Ok);
}

TEST_F(UsbProtocolTest, DpsTableWriteAndRead) {
    // Something in block 8 must survive; something at the end of block 7 is erased.
    const uint8_t marker = 0x5A;
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x7FFFF, &marker, 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x80000, &marker, 1), 0);

    // Data is sent in pieces of 4096 bytes, so 12388 bytes make three full pieces and a short one
    // of 100.
    std::vector<uint8_t> data(4096 * 3 + 100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Starts at a value that is neither 0 nor 100, so the final 100 must have come from the write.
    std::atomic<uint8_t> progress{77};
    ASSERT_EQ(usb_.DpsTableWrite(data.data(), static_cast<uint32_t>(data.size()), &progress),
              FlashResult::Ok);
    EXPECT_EQ(progress.load(), 100);
    EXPECT_EQ(Peek(0x60000, static_cast<int>(data.size())), data);
    // 12388 bytes need one block: block 7 stays as it was.
    EXPECT_EQ(Peek(0x7FFFF, 1)[0], marker);

    const auto header = Peek(0x42000, 64);
    const auto expected = BuildDpsHeaderRecord(static_cast<uint32_t>(data.size()),
                                               DataChecksum(data.data(), data.size()));
    EXPECT_TRUE(std::equal(header.begin(), header.end(), expected.begin()));

    std::vector<uint8_t> back(640000);
    uint32_t capacity = 640000;
    ASSERT_TRUE(usb_.DpsTableRead(back.data(), capacity));
    EXPECT_EQ(capacity, data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));

    // A capacity below the stored length fails after the header alone.
    capacity = static_cast<uint32_t>(data.size() - 1);
    const long long before = Requests();
    EXPECT_FALSE(usb_.DpsTableRead(back.data(), capacity));
    EXPECT_EQ(Requests(), before + 1);

    // A data byte changed in flash fails the checksum.
    const uint8_t wrong = 0;
    // Offset 16 held 16 * 7 + 3 = 115. Setting it to 0 lowers the data sum by 115 while the header
    // still carries the old sum.
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x60010, &wrong, 1), 0);
    capacity = 640000;
    EXPECT_FALSE(usb_.DpsTableRead(back.data(), capacity));
    EXPECT_EQ(Peek(0x80000, 1)[0], marker);
}

TEST_F(UsbProtocolTest, DpsTableWriteErasesWholeBlocks) {
    const uint8_t marker = 0x5A;
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x7FFFF, &marker, 1), 0);
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x80000, &marker, 1), 0);
    // Blocks are 0x10000 bytes, so this table fills block 6 and puts one byte at 0x70000. Erasing
    // works on whole blocks: the marker at 0x7FFFF goes, although no data reaches it, and the one
    // at 0x80000, in block 8, stays.
    std::vector<uint8_t> data(0x10001, 0xFF);  // two blocks, the last byte in block 7
    data.front() = 1;
    ASSERT_EQ(usb_.DpsTableWrite(data.data(), static_cast<uint32_t>(data.size()), nullptr),
              FlashResult::Ok);
    EXPECT_EQ(Peek(0x7FFFF, 1)[0], 0xFF);
    EXPECT_EQ(Peek(0x80000, 1)[0], marker);
}

TEST_F(UsbProtocolTest, DpsTableEdgeLengths) {
    // One byte above the longest table accepted, 0xA0000.
    std::vector<uint8_t> big(0xA0001, 0);
    const long long before = Requests();
    EXPECT_EQ(usb_.DpsTableWrite(big.data(), 0xA0001, nullptr), FlashResult::TooLong);
    EXPECT_EQ(Requests(), before) << "too long: the flash is not touched";
    // 0x61000 is a multiple of 4096 but not of the 0x10000 erase block. Accepting it would mean
    // erasing from 0x60000, data in front of the range the caller named.
    EXPECT_EQ(usb_.FlashWriteErased(0x61000, big.data(), 16, nullptr), FlashResult::NotAligned);
    EXPECT_EQ(usb_.FlashWriteVerified(0x42010, big.data(), 16, nullptr), FlashResult::NotAligned);
    EXPECT_EQ(Requests(), before);

    // An empty table needs no data pointer. A header with length 0 and checksum 0 is still
    // written, so the read below finds a valid record and returns 0 bytes.
    ASSERT_EQ(usb_.DpsTableWrite(nullptr, 0, nullptr), FlashResult::Ok);
    const auto header = Peek(0x42000, 64);
    EXPECT_EQ(GetLe32(header.data() + 12), 0u);
    EXPECT_EQ(GetLe32(header.data() + 16), 0u);
    uint8_t dummy[1];
    uint32_t capacity = 1;
    EXPECT_TRUE(usb_.DpsTableRead(dummy, capacity));
    EXPECT_EQ(capacity, 0u);
}

TEST_F(UsbProtocolTest, DpsTableFullLength) {
    std::vector<uint8_t> data(0xA0000);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Mixing in the higher address bits makes neighbouring 256-byte pages differ, so a page
        // written to its neighbour's place shows up in the comparison.
        data[i] = static_cast<uint8_t>(i ^ (i >> 8));
    }
    const uint8_t marker = 0x33;
    ASSERT_EQ(TQRSimFlashPoke(handle_, 0x5FFFF, &marker, 1), 0);
    const long long before = Requests();
    ASSERT_EQ(usb_.DpsTableWrite(data.data(), 0xA0000, nullptr), FlashResult::Ok);
    // 160 pieces of data, each written and read back; 10 block erases.
    EXPECT_GE(Requests() - before, 160 * 2 + 10);
    EXPECT_EQ(Peek(0x60000, 0xA0000), data);
    EXPECT_EQ(Peek(0x5FFFF, 1)[0], marker) << "block 5 is not erased";
}

TEST_F(UsbProtocolTest, DpsHeaderFromDeviceIsBounded) {
    // A header with a length beyond the limit, or an address whose pages run
    // past 16 bits, is refused before any data is read.
    struct Case {
        uint32_t address;
        uint32_t length;
    };
    // The first case is one byte over the length limit. In the second the length is fine, but the
    // address divided into 256-byte pages is 0xFFFFFF, more than 16 bits hold.
    for (const Case& c : {Case{0x60000, 0xA0001}, Case{0xFFFFFF00, 0x1000}}) {
        auto header = BuildDpsHeaderRecord(c.length, 0);
        PutLe32(header.data() + 8, c.address);
        // The address was changed after the record was built. Without a new checksum the header
        // would be refused for that and the bounds would go untested.
        PutLe16(header.data() + 20, RecordChecksum(header.data()));
        ASSERT_EQ(TQRSimFlashPoke(handle_, 0x42000, header.data(), 64), 0);
        std::vector<uint8_t> buffer(640000);
        // Larger than the buffer on purpose: the capacity check cannot be what refuses these
        // headers, so the limits on length and address have to.
        uint32_t capacity = 0xFFFFFFFF;
        const long long before = Requests();
        EXPECT_FALSE(usb_.DpsTableRead(buffer.data(), capacity));
        EXPECT_EQ(Requests(), before + 1);
    }
}

TEST_F(UsbProtocolTest, DpsWriteFailureStopsAtTheFailingStep) {
    // 5000 bytes make two pieces, 4096 and 904. The fault hits the first, so progress stays at 50,
    // the value reached when erasing is finished.
    std::vector<uint8_t> data(5000, 1);
    std::atomic<uint8_t> progress{0};
    ASSERT_EQ(TQRSimInjectFault(handle_, TQRSimFaultFlashWriteFail, 1), 0);
    EXPECT_EQ(usb_.DpsTableWrite(data.data(), 5000, &progress), FlashResult::WriteFailed);
    EXPECT_EQ(progress.load(), 50) << "erase done, first piece failed";
    uint8_t dummy[8];
    uint32_t capacity = 8;
    EXPECT_FALSE(usb_.DpsTableRead(dummy, capacity)) << "no valid header was left behind";
}

}  // namespace
}  // namespace tqr
