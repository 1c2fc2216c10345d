// FPGA register operations: short fixed sequences of vendor requests.
#include <algorithm>
#include <cmath>

#include "byte_order.h"
#include "tqr_usb.h"

namespace tqr {

// Drive follows the square root of power, so a quarter of the power gives half the drive: 250
// yields 127 and 1000 yields 255. Larger inputs count as 1000, and any nonzero power gives at
// least 1, leaving 0 to mean off.
uint8_t DriveValue(uint16_t power) {
    if (power == 0) {
        return 0;
    }
    const uint16_t q = std::min<uint16_t>(power, 1000);
    const double value = 255.0 * std::sqrt(static_cast<double>(q)) / 31.6200008392334;
    const int drive = static_cast<int>(value);
    return static_cast<uint8_t>(std::clamp(drive, 1, 255));
}

uint8_t FanDriveValue(uint8_t percent) {
    if (percent == 0) {
        return 0;
    }
    // Linear, unlike DriveValue, and rounded down: 50 percent gives 12750 / 100 = 127. Values
    // above 100 count as 100, which keeps the result within a byte.
    return static_cast<uint8_t>(std::min<unsigned>(percent, 100) * 255 / 100);
}

// The value is logarithmic, 2000 steps per factor of ten, with 16384 as unity gain: 0 gives 16384
// and 1200 gives 65225. The highest value whose word fits 16 bits is 1204; beyond it the mask
// keeps just the low bits.
uint16_t WbGainWord(int16_t value) {
    const double gain = std::pow(10.0, value / 2000.0) * 16384.0;
    return static_cast<uint16_t>(static_cast<int64_t>(gain) & 0xFFFF);
}

// Results stay within -1200 to 1200 and are truncated toward zero, so a round trip can lose a
// step: 1200 is written as 65225 and reads back as 1199.
int WbGainFromWord(uint16_t word) {
    // The read path divides by 16386, as the camera's gain words are read back.
    double value = 2000.0 * std::log10(word / 16386.0);
    if (!(value >= -1200.0)) {  // also catches -inf for a zero word
        value = -1200.0;
    }
    value = std::min(value, 1200.0);
    return static_cast<int>(value);
}

// The latch is put back to 0 even when the burst fails, so that write must not be moved behind an
// early return. The result reports the burst alone.
bool TQRUsb::LatchedBlockWrite(uint8_t reg, const uint8_t* bytes, uint16_t count) {
    FpgaRegWrite(fpga::kLatch, 1);
    const bool ok = FpgaRegBurstWrite(reg, bytes, count);
    FpgaRegWrite(fpga::kLatch, 0);
    return ok;
}

bool TQRUsb::FpgaResetSet(bool on) { return FpgaRegWrite(fpga::kControl, on ? 4 : 0); }

bool TQRUsb::FpgaEnable() {
    // Later calls build the two registers from these copies and never read them back, so old bits
    // must be cleared here. Settings held in them have to be made again after enabling.
    fpgaExpCtlShadow_.store(0);
    fpgaBinCtlShadow_.store(0);
    return FpgaRegWrite(fpga::kControl, 1);
}

bool TQRUsb::FpgaRun() { return FpgaRegWrite(fpga::kControl, 0x10); }

bool TQRUsb::FpgaStop() { return FpgaRegWrite(fpga::kControl, 0); }

bool TQRUsb::FpgaExpModeSet(bool nonFreeRun, bool sensorTimedTrigger) {
    uint8_t value = nonFreeRun ? 1 : 0;
    // The second bit is set only together with the first: sensorTimedTrigger without nonFreeRun
    // writes 0, both together write 3.
    if (nonFreeRun && sensorTimedTrigger) {
        value |= 2;
    }
    return FpgaRegWrite(fpga::kExpMode, value);
}

bool TQRUsb::FpgaCropSet(uint16_t columns, uint16_t lines) {
    uint8_t block[4];
    PutLe16(block, columns);
    PutLe16(block + 2, lines);
    return LatchedBlockWrite(fpga::kCrop, block, sizeof block);
}

bool TQRUsb::FpgaGeometrySet(uint32_t width, uint32_t height, bool is16Bit, uint8_t formatCode,
                             bool keepColorPattern, uint8_t binStep) {
    const uint8_t format = static_cast<uint8_t>((formatCode & 0x7F) | (is16Bit ? 0x80 : 0));
    if (!FpgaRegWrite(fpga::kFormat, format)) {
        return false;
    }
    // Only the 0x10 bit owned by FpgaBinSumSet is carried over; the rest is rebuilt. binStep goes
    // in unmasked, so it must stay clear of 0x10 and 0x80.
    const uint8_t binCtl = static_cast<uint8_t>((fpgaBinCtlShadow_.load() & 0x10) |
                                                (keepColorPattern ? 0x80 : 0) | binStep);
    fpgaBinCtlShadow_.store(binCtl);
    if (!FpgaRegWrite(fpga::kBinCtl, binCtl)) {
        return false;
    }
    // 64-bit so that large frames never wrap before the division.
    uint64_t words = static_cast<uint64_t>(width) * (is16Bit ? 2 : 1) * height / 4;
    // Binning divides once per axis: 1920 x 1080 at 16 bits is 1036800 four-byte words, and
    // binStep 1 makes it 259200.
    if (binStep > 0) {
        words /= binStep + 1u;
        words /= binStep + 1u;
    }
    uint8_t block[8];
    PutLe16(block, static_cast<uint16_t>(width));
    PutLe16(block + 2, static_cast<uint16_t>(height));
    PutLe32(block + 4, static_cast<uint32_t>(words));
    return LatchedBlockWrite(fpga::kGeometry, block, sizeof block);
}

bool TQRUsb::FpgaFrameTimingSet(uint32_t lineTicks, uint32_t frameLines) {
    // The limits match the 2-byte and 3-byte fields below; PutLe would silently drop higher bits.
    if (lineTicks > 0xFFFF || frameLines > 0xFFFFFF) {
        return false;
    }
    uint8_t block[5];
    PutLe(block, lineTicks, 2);
    PutLe(block + 2, frameLines, 3);
    return LatchedBlockWrite(fpga::kTiming, block, sizeof block);
}

bool TQRUsb::FpgaColorSet(bool isColor, bool autoWb, bool bit4) {
    const uint8_t value =
        static_cast<uint8_t>((isColor ? 1 : 0) | (autoWb ? 2 : 0) | (bit4 ? 0x10 : 0));
    return FpgaRegWrite(fpga::kColor, value);
}

bool TQRUsb::FpgaWbGainSet(int16_t red, int16_t green, int16_t blue) {
    uint8_t block[6];
    PutLe16(block, WbGainWord(red));
    PutLe16(block + 2, WbGainWord(green));
    PutLe16(block + 4, WbGainWord(blue));
    return LatchedBlockWrite(fpga::kWbGain, block, sizeof block);
}

bool TQRUsb::FpgaWbGainRead(int& red, int& green, int& blue) {
    uint8_t block[6] = {};
    if (!FpgaRegRead(fpga::kWbGain, block, sizeof block)) {
        return false;
    }
    red = WbGainFromWord(GetLe16(block));
    green = WbGainFromWord(GetLe16(block + 2));
    blue = WbGainFromWord(GetLe16(block + 4));
    return true;
}

bool TQRUsb::FpgaExpTimeSet(uint32_t exposureUs) {
    // One tick is 0.8 microseconds, so 1000 us becomes 1250 ticks. The exposure must stay below
    // about 3435 seconds for the count to fit 32 bits.
    const float ticks = static_cast<float>(exposureUs) / 0.8f;
    uint8_t block[4];
    PutLe32(block, static_cast<uint32_t>(ticks));
    return LatchedBlockWrite(fpga::kExpTime, block, sizeof block);
}

bool TQRUsb::FpgaOutputHoldSet(bool on) { return FpgaRegWrite(fpga::kOutputHold, on ? 1 : 0); }

bool TQRUsb::FpgaPacingSet(uint16_t value) {
    uint8_t block[2];
    // Values below 7 are raised to 7, so passing 0 asks for the minimum.
    PutLe16(block, std::max<uint16_t>(value, 7));
    return LatchedBlockWrite(fpga::kPacing, block, sizeof block);
}

bool TQRUsb::FpgaBinSumSet(bool on) {
    uint8_t value = fpgaBinCtlShadow_.load();
    value = on ? static_cast<uint8_t>(value | 0x10) : static_cast<uint8_t>(value & ~0x10);
    fpgaBinCtlShadow_.store(value);
    return FpgaRegWrite(fpga::kBinCtl, value);
}

bool TQRUsb::WriteExpCtl(uint8_t value) {
    fpgaExpCtlShadow_.store(value);
    return FpgaRegWrite(fpga::kExpCtl, value);
}

// Writes an absolute value, so both on and off also clear the 0x02 and 0x04 hold bits. Holds that
// should last must be set after this call.
bool TQRUsb::FpgaLongExpSet(bool on) { return WriteExpCtl(on ? 1 : 0); }

bool TQRUsb::FpgaHold1Set(bool on) {
    const uint8_t v = fpgaExpCtlShadow_.load();
    return WriteExpCtl(on ? static_cast<uint8_t>(v | 0x02) : static_cast<uint8_t>(v & ~0x02));
}

bool TQRUsb::FpgaHold2Set(bool on) {
    const uint8_t v = fpgaExpCtlShadow_.load();
    return WriteExpCtl(on ? static_cast<uint8_t>(v | 0x04) : static_cast<uint8_t>(v & ~0x04));
}

bool TQRUsb::FpgaReadoutPulse() {
    // The pulse bit is sent once and never kept in the shadow.
    const uint8_t v = static_cast<uint8_t>(fpgaExpCtlShadow_.load() & ~0x08);
    fpgaExpCtlShadow_.store(v);
    // With 0x07 in the shadow this sends 0x0F, and the next hold change goes out without 0x08.
    return FpgaRegWrite(fpga::kExpCtl, static_cast<uint8_t>(v | 0x08));
}

// False means either not held or a failed read; the caller cannot tell them apart.
bool TQRUsb::FpgaFrameHeld() {
    uint8_t value = 0;
    if (!FpgaRegRead(fpga::kFrameHeld, &value, 1)) {
        return false;
    }
    return (value & 0x10) != 0;
}

bool TQRUsb::FpgaFrameResend() { return FpgaRegWrite(fpga::kFrameHeld, 1); }

bool TQRUsb::FpgaStatusRead(uint8_t& status) {
    return FpgaRegRead(fpga::kStatus, &status, 1);
}

bool TQRUsb::FpgaVersionRead(uint8_t& a, uint32_t& b, uint8_t& c) {
    uint8_t bytes[5] = {};
    if (!FpgaRegRead(fpga::kVersion, bytes, sizeof bytes)) {
        return false;
    }
    // The reply is not in parameter order: byte 0 goes to c, byte 1 to a, and bytes 2 to 4 form
    // the 24-bit b. A failed read leaves all three untouched.
    a = bytes[1];
    b = static_cast<uint32_t>(GetLe(bytes + 2, 3));
    c = bytes[0];
    return true;
}

bool TQRUsb::CoolerPwmSet(uint16_t power) { return FpgaRegWrite(fpga::kCoolerPwm, DriveValue(power)); }

bool TQRUsb::HeaterPwmSet(uint16_t power) { return FpgaRegWrite(fpga::kHeaterPwm, DriveValue(power)); }

bool TQRUsb::FanPwmSet(uint8_t percent) { return FpgaRegWrite(fpga::kFanPwm, FanDriveValue(percent)); }

}  // namespace tqr
