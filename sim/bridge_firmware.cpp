/*
 * Answers vendor control requests by reading and changing a CameraState. ExecuteVendorRequest
 * counts the request, gives the unplug trigger and the injected faults their turn, then finds the
 * code in kRequests and checks direction and length before it calls the handler. Because of that
 * order the handlers index their data without testing its size; they judge only value and index
 * and return false to stall.
 */
#include "bridge_firmware.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "TQRCameraSim.h"
#include "le_bytes.h"
#include "usb/usb_device.h"

namespace tqr::sim {
namespace {

using Data = std::span<uint8_t>;
using Handler = bool (*)(CameraState&, const SetupPacket&, Data);

// The firmware adds this back to wIndex of SensorRegWriteAux.
constexpr uint16_t kSensorAuxOffset = 0x2000;
constexpr uint16_t kFlashMaxTransfer = 4096;

constexpr bool NoArguments(const SetupPacket& s) { return s.value == 0 && s.index == 0; }

void PutLe16(Data out, std::size_t offset, int16_t value) {
    // The cast keeps the two's complement bits: -100 becomes 0xFF9C and goes out as 9C FF. Without
    // the sim:: prefix the name would find this function, not the pointer version in the enclosing
    // namespace.
    sim::PutLe16(out.data() + offset, static_cast<uint16_t>(value));
}

// Rounds to the nearest tenth: 23.46 gives 235 and -10.04 gives -100. The result fits int16_t only
// for values within about 3276 of zero.
int16_t Tenths(double value) { return static_cast<int16_t>(std::lround(value * 10.0)); }

bool StreamSet(CameraState& c, const SetupPacket& s, Data) {
    if (s.value > 1 || s.index != 0) return false;
    c.engine.SetStream(s.value == 1);
    return true;
}

bool FirmwareVersionRead(CameraState&, const SetupPacket& s, Data data) {
    if (!NoArguments(s)) return false;
    data[0] = TQRSimFirmwareVersion;
    return true;
}

bool SerialNumberRead(CameraState& c, const SetupPacket& s, Data data) {
    if (!NoArguments(s)) return false;
    // The serial field is 20 bytes: a shorter text is padded with 0.
    const std::size_t n = std::min(data.size(), c.serial.size());
    std::copy_n(c.serial.begin(), n, data.begin());
    std::fill(data.begin() + n, data.end(), 0);
    return true;
}

bool GuidePulseSet(CameraState& c, const SetupPacket& s, Data) {
    constexpr uint16_t kLines = 4;  // direction 4 is accepted and drives no line
    if (s.value > 1 || s.index > kLines) return false;
    if (s.index < kLines) {
        // Each line has its own bit, so pulses on different lines can overlap: index 2 with value
        // 1 turns 0b0001 into 0b0101. The request carries no duration; ending the pulse takes
        // another one with value 0.
        const auto bit = static_cast<uint8_t>(1u << s.index);
        c.guideLines = s.value ? (c.guideLines | bit) : (c.guideLines & ~bit);
    }
    return true;
}

bool GuideStateRead(CameraState& c, const SetupPacket& s, Data data) {
    if (!NoArguments(s)) return false;
    data[0] = c.guideLines;
    return true;
}

// Four 16-bit fields in tenths fill the 8 bytes that kRequests demands: sensor temperature, a
// zero, humidity and ambient temperature. Only the first comes from the camera's state.
bool TempHumidityRead(CameraState& c, const SetupPacket& s, Data data) {
    if (!NoArguments(s)) return false;
    PutLe16(data, 0, Tenths(c.thermal.SensorC(ThermalModel::Clock::now())));
    PutLe16(data, 2, 0);
    PutLe16(data, 4, Tenths(kAmbientHumidityPercent));
    PutLe16(data, 6, Tenths(kAmbientC));
    return true;
}

bool SensorRegWrite(CameraState& c, const SetupPacket& s, Data) {
    c.sensor.Write(s.index, s.value);
    return true;
}

bool SensorRegBurstWrite(CameraState& c, const SetupPacket& s, Data data) {
    // The sum is computed in size_t, so it cannot wrap: two bytes at 0xFFFF give 0x10001 and are
    // refused before a register is written.
    if (s.value != 0 || s.index + data.size() > 0x10000) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        c.sensor.Write(static_cast<uint16_t>(s.index + i), data[i]);
    }
    return true;
}

bool SensorRegRead(CameraState& c, const SetupPacket& s, Data data) {
    return s.value == 0 && c.SensorRead(s.index, data);
}

bool SensorRegWriteAux(CameraState& c, const SetupPacket& s, Data) {
    if (s.value > 0xFF) return false;
    c.sensor.Write(static_cast<uint16_t>(s.index + kSensorAuxOffset), s.value);
    return true;
}

bool FpgaRegWrite(CameraState& c, const SetupPacket& s, Data) {
    if (s.value > 0xFF || s.index >= kFpgaRegisterCount) return false;
    c.FpgaWrite(static_cast<uint8_t>(s.index), static_cast<uint8_t>(s.value));
    return true;
}

bool FpgaRegBurstWrite(CameraState& c, const SetupPacket& s, Data data) {
    // Checking the whole range first means a refused burst changes no register. The casts below
    // lose nothing as long as kFpgaRegisterCount is at most 256.
    if (s.value != 0 || s.index + data.size() > kFpgaRegisterCount) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        c.FpgaWrite(static_cast<uint8_t>(s.index + i), data[i]);
    }
    return true;
}

bool FpgaRegRead(CameraState& c, const SetupPacket& s, Data data) {
    if (s.value != 0 || s.index + data.size() > kFpgaRegisterCount) return false;
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = c.FpgaRead(static_cast<uint8_t>(s.index + i));
    }
    return true;
}

bool FlashWrite(CameraState& c, const SetupPacket& s, Data data) {
    const uint32_t address = uint32_t{s.index} * kFlashPageBytes;
    if (s.value != 0 || !c.flash.Contains(address, data.size())) return false;
    // Tested after the range check, so a request refused for its address leaves the armed fault
    // for the next valid write.
    if (c.ConsumeFault(Fault::FlashWriteFail)) return false;
    return c.flash.Program(address, data);
}

bool FlashRead(CameraState& c, const SetupPacket& s, Data data) {
    const uint32_t address = uint32_t{s.index} * kFlashPageBytes;
    // The corruption fault below is consumed only once a read has succeeded. It inverts the middle
    // byte, such as byte 128 of 256.
    if (s.value != 0 || !c.flash.Read(address, data)) return false;
    // A corrupted read: the flash content stays as it is.
    if (c.ConsumeFault(Fault::FlashCorrupt)) data[data.size() / 2] ^= 0xFF;
    return true;
}

bool FlashErase(CameraState& c, const SetupPacket& s, Data) {
    switch (s.value) {
        case 0:
            return c.flash.EraseBlock(s.index);
        case 1:
            return c.flash.EraseSector(s.index);
        default:
            return false;
    }
}

bool FlashStatusRead(CameraState& c, const SetupPacket& s, Data data) {
    if (!NoArguments(s)) return false;
    data[0] = c.flash.PollBusy() ? 1 : 0;
    return true;
}

// Direction and data length each request code accepts.
struct RequestRule {
    uint8_t code;
    bool in;
    uint16_t minLength;
    uint16_t maxLength;
    Handler handler;
};

constexpr uint16_t kAny = 0xFFFF;

// The array size must equal the number of entries: a leftover zeroed entry would match request
// code 0 and carry a null handler. Handlers that write data[0] or fixed offsets rely on the
// minimum lengths here, so lowering one needs a change there too.
constexpr std::array<RequestRule, 17> kRequests{{
    {0xA0, false, 0, 0, StreamSet},
    {0xA2, true, 1, 1, FirmwareVersionRead},
    {0xA3, true, 20, 20, SerialNumberRead},
    {0xA6, false, 0, 0, GuidePulseSet},
    {0xA7, true, 1, 1, GuideStateRead},
    {0xA8, true, 8, 8, TempHumidityRead},
    {0xB0, false, 0, 0, SensorRegWrite},
    {0xB1, false, 1, kAny, SensorRegBurstWrite},
    {0xB2, true, 1, kAny, SensorRegRead},
    {0xB3, false, 0, 0, SensorRegWriteAux},
    {0xC0, false, 0, 0, FpgaRegWrite},
    {0xC1, false, 1, kFpgaRegisterCount, FpgaRegBurstWrite},
    {0xC2, true, 1, kFpgaRegisterCount, FpgaRegRead},
    {0xD0, false, 1, kFlashMaxTransfer, FlashWrite},
    {0xD1, true, 1, kFlashMaxTransfer, FlashRead},
    {0xD2, false, 0, 0, FlashErase},
    {0xD3, true, 1, 1, FlashStatusRead},
}};

const RequestRule* FindRule(uint8_t code) {
    const auto it = std::find_if(kRequests.begin(), kRequests.end(),
                                 [code](const RequestRule& r) { return r.code == code; });
    return it == kRequests.end() ? nullptr : &*it;
}

}  // namespace

bool ExecuteVendorRequest(CameraState& state, const SetupPacket& setup, uint8_t* data) {
    ++state.requestCount;
    if (setup.request == state.unplugAtRequest) {
        state.Unplug();  // the cable goes while the request is on it
        return false;
    }
    // Faults are spent before the request is validated, so even an unknown code uses one up.
    // ControlFail goes first and leaves the per-code count untouched; a count of 2 for 0xC2 fails
    // the next two such requests that get past this line.
    if (state.ConsumeFault(Fault::ControlFail)) return false;
    int& requestFault = state.requestFaults[setup.request];
    if (requestFault > 0) {
        --requestFault;
        return false;
    }
    const RequestRule* rule = FindRule(setup.request);
    if (!rule) return false;
    if (setup.requestType != (rule->in ? kVendorIn : kVendorOut)) return false;
    if (setup.length < rule->minLength || setup.length > rule->maxLength) return false;
    if (setup.length > 0 && !data) return false;
    return rule->handler(state, setup, Data(data, setup.length));
}

}  // namespace tqr::sim
