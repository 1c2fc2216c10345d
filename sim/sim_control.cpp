// The control interface of the virtual cameras (TQRCameraSim.h).
#include <chrono>
#include <span>

#include "TQRCameraSim.h"
#include "bus.h"

namespace {

using tqr::sim::Bus;
using tqr::sim::CameraState;
using tqr::sim::Fault;

// Shares the return value with real results; register reads give 0 to 65535, so -1 cannot be
// mistaken for one.
constexpr int kFail = -1;

// Also used for sensor addresses. Passing it makes the later casts to uint16_t lossless; 65536
// would otherwise become 0.
bool IsId(int id) { return id >= 0 && id <= 0xFFFF; }

// Runs f(CameraState&) on the plugged camera with that handle under its
// mutex; failure when there is none. No exception leaves a C function.
template <typename R, typename F>
R OnCamera(int handle, R failure, F&& f) noexcept {
    try {
        // Locked brings the engine up to the present before f and syncs it afterwards, so the
        // lambdas below see current state and need no locking or wake-up of their own.
        const auto camera = Bus::Instance().Find(handle);
        return camera ? camera->Locked(std::forward<F>(f)) : failure;
    } catch (...) {
        // An allocation that throws inside f, for example while storing a longer name, ends here
        // as an ordinary failure.
        return failure;
    }
}

template <typename F>
int OnCamera(int handle, F&& f) noexcept {
    return OnCamera<int>(handle, kFail, std::forward<F>(f));
}

}  // namespace

extern "C" {

TQR_API int TQRSimPlug(int vendorId, int productId) {
    if (!IsId(vendorId) || !IsId(productId)) return kFail;
    try {
        return Bus::Instance().Plug(static_cast<uint16_t>(vendorId),
                                    static_cast<uint16_t>(productId));
    } catch (...) {
        return kFail;
    }
}

TQR_API int TQRSimUnplug(int handle) {
    try {
        return Bus::Instance().Unplug(handle) ? 0 : kFail;
    } catch (...) {
        return kFail;
    }
}

TQR_API void TQRSimUnplugAll(void) {
    try {
        Bus::Instance().UnplugAll();
    } catch (...) {  // only the bus's first creation can fail, and then nothing is plugged
    }
}

TQR_API int TQRSimInjectFault(int handle, int fault, int count) {
    if (fault < TQRSimFaultShortChunk || fault > TQRSimFaultOpenFail || count < 0) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // The number carries over unchanged, so Fault has to keep the same numbering as the
        // TQRSimFault constants checked above.
        s.SetFault(static_cast<Fault>(fault), count);
        return 0;
    });
}

TQR_API int TQRSimSetPattern(int handle, int pattern, int value) {
    // Treats Scene and Row as the lowest and highest pattern; a pattern numbered outside them is
    // refused until these bounds move.
    if (pattern < TQRSimPatternScene || pattern > TQRSimPatternRow) return kFail;
    // A constant is a pixel value: the 16-bit word of a 16-bit output.
    if (pattern == TQRSimPatternConstant && (value < 0 || value > 0xFFFF)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        s.engine.SetPattern(pattern, value);
        return 0;
    });
}

TQR_API int TQRSimTrigger(int handle) {
    return OnCamera(handle, [](CameraState& s) {
        s.engine.Trigger();
        return 0;
    });
}

TQR_API int TQRSimSetByteRate(int handle, long long bytesPerSecond) {
    if (bytesPerSecond < 0) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        s.engine.SetByteRate(bytesPerSecond);
        return 0;
    });
}

// Returns kFail for a register that was never written as well as for a missing camera, so a
// written 0 stays distinct from an untouched register.
TQR_API int TQRSimSensorRegister(int handle, int address) {
    if (!IsId(address)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        const auto value = s.sensor.LastWritten(static_cast<uint16_t>(address));
        return value ? int{*value} : kFail;
    });
}

TQR_API int TQRSimFpgaRegister(int handle, int reg) {
    if (reg < 0 || reg >= tqr::sim::kFpgaRegisterCount) return kFail;
    // Goes through FpgaRead, not the stored registers, so the frame-held and status registers show
    // the engine's state at this moment.
    return OnCamera(handle,
                    [&](CameraState& s) { return int{s.FpgaRead(static_cast<uint8_t>(reg))}; });
}

TQR_API int TQRSimFlashPeek(int handle, unsigned address, unsigned char* out, int length) {
    // A null buffer is accepted with length 0, where the span is simply empty.
    if (length < 0 || (length > 0 && !out)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        const std::span<uint8_t> bytes(out, static_cast<std::size_t>(length));
        // Contains is asked first and short-circuits, so a refused range never reaches Read and
        // leaves out untouched.
        return s.flash.Contains(address, bytes.size()) && s.flash.Read(address, bytes) ? 0 : kFail;
    });
}

TQR_API int TQRSimFlashPoke(int handle, unsigned address, const unsigned char* data, int length) {
    if (length < 0 || (length > 0 && !data)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        const std::span<const uint8_t> bytes(data, static_cast<std::size_t>(length));
        // As in the peek, a range that Contains refuses never reaches Poke, so no part of it is
        // written.
        return s.flash.Contains(address, bytes.size()) && s.flash.Poke(address, bytes) ? 0 : kFail;
    });
}

TQR_API int TQRSimInjectRequestFault(int handle, int requestCode, int count) {
    if (requestCode < 0 || requestCode > 0xFF || count < 0) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // The check above keeps the index inside the 256 entries. The count replaces what was left
        // of an earlier one; it is not added to it.
        s.requestFaults[requestCode] = count;
        return 0;
    });
}

// Index 0 is the oldest entry. A caller can count up until kFail, which leaves both outputs
// unchanged, but an unplugged camera gives the same result as the end of the log.
TQR_API int TQRSimSensorLog(int handle, int index, int* address, int* value) {
    if (index < 0 || !address || !value) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        const auto& log = s.sensor.Log();
        if (static_cast<std::size_t>(index) >= log.size()) return kFail;
        *address = log[index].address;
        *value = log[index].value;
        return 0;
    });
}

TQR_API int TQRSimSensorLogClear(int handle) {
    return OnCamera(handle, [](CameraState& s) {
        // Empties only the log: register values and their written flags stay, and recording
        // resumes if the cap had stopped it.
        s.sensor.ClearLog();
        return 0;
    });
}

TQR_API int TQRSimSetReadyStuck(int handle, int stuck) {
    if (stuck != 0 && stuck != 1) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // FpgaRead masks the ready bit while this is set; the engine is not told.
        s.readyStuck = stuck == 1;
        return 0;
    });
}

// Entries are recorded before the register file handles the write, so the log shows what was sent
// even when a write changes nothing. It obeys the same cap as the sensor log.
TQR_API int TQRSimFpgaLog(int handle, int index, int* reg, int* value) {
    if (index < 0 || !reg || !value) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        if (static_cast<std::size_t>(index) >= s.fpgaLog.size()) return kFail;
        *reg = s.fpgaLog[index].reg;
        *value = s.fpgaLog[index].value;
        return 0;
    });
}

TQR_API int TQRSimFpgaLogClear(int handle) {
    return OnCamera(handle, [](CameraState& s) {
        s.fpgaLog.clear();
        return 0;
    });
}

TQR_API int TQRSimSetSuperSpeed(int handle, int superSpeed) {
    if (superSpeed != 0 && superSpeed != 1) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // The USB device reads this flag on each IsSuperSpeed call, so a change shows even on a
        // camera that is already open.
        s.superSpeed = superSpeed == 1;
        return 0;
    });
}

TQR_API int TQRSimSetName(int handle, const char* name) {
    if (!name) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // Stored at full length; the USB device cuts it to kUsbTextMax when the name is read.
        s.name.assign(name);
        return 0;
    });
}

// The length decides, not a terminator, so zero bytes are kept: 0x41 0x00 0x42 with length 3
// stores three characters. Length 0 leaves an empty serial and allows null bytes.
TQR_API int TQRSimSetSerial(int handle, const unsigned char* bytes, int length) {
    if (length < 0 || length > 256 || (!bytes && length > 0)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        s.serial.clear();
        if (length > 0) s.serial.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        return 0;
    });
}

// Changes only the ids the camera reports. The sensor model, register width and name were chosen
// from the ids given at plug time and stay as they are.
TQR_API int TQRSimSetIds(int handle, int vendorId, int productId) {
    if (!IsId(vendorId) || !IsId(productId)) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        s.vendorId = static_cast<uint16_t>(vendorId);
        s.productId = static_cast<uint16_t>(productId);
        return 0;
    });
}

TQR_API long long TQRSimRequestCount(int handle) {
    // Names long long explicitly because the two-argument form would narrow the count to int.
    return OnCamera<long long>(handle, kFail, [](CameraState& s) { return s.requestCount; });
}

// Counts successful opens only; one refused by an OpenFail fault is not included, and closing does
// not lower it.
TQR_API int TQRSimOpenCount(int handle) {
    return OnCamera(handle, [](CameraState& s) { return s.openCount; });
}

// Unplug triggers.

TQR_API int TQRSimUnplugAfterBulkBytes(int handle, long long bytes) {
    if (bytes <= 0) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // Only arms the trigger. The camera leaves the bus in UnplugIfDue, which Locked and Await
        // run after advancing the engine, so the unplug happens on the access that finds it due.
        s.engine.UnplugAfterBulkBytes(static_cast<uint64_t>(bytes));
        return 0;
    });
}

TQR_API int TQRSimUnplugAtNextRequest(int handle, int requestCode) {
    if (requestCode < 0 || requestCode > 0xFF) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        // Replaces a code armed earlier. Unplug puts back -1, the value for no trigger, which the
        // range check refuses here.
        s.unplugAtRequest = requestCode;
        return 0;
    });
}

}  // extern "C"

extern "C" {

TQR_API int TQRSimGuideLines(int handle) {
    // A bit mask, not a count: 5 is bits 0 and 2, East and North together.
    return OnCamera(handle, [](CameraState& s) { return static_cast<int>(s.guideLines); });
}

TQR_API int TQRSimFrameStats(int handle, long long* framesSent, long long* costNs) {
    if (!framesSent || !costNs) return kFail;
    // Both figures are taken under one lock, so they describe the same moment and can be divided
    // for a cost per frame once framesSent is above 0.
    return OnCamera(handle, [&](CameraState& s) {
        *framesSent = static_cast<long long>(s.engine.FramesSent());
        *costNs = static_cast<long long>(s.engine.CostNs());
        return 0;
    });
}

TQR_API int TQRSimSetFrameMakeDelayUs(int handle, int microseconds) {
    if (microseconds < 0 || microseconds > 1'000'000) return kFail;
    return OnCamera(handle, [&](CameraState& s) {
        s.engine.SetMakeDelay(std::chrono::microseconds(microseconds));
        return 0;
    });
}

TQR_API long long TQRSimLastExposureUs(int handle) {
    return OnCamera<long long>(handle, kFail, [](CameraState& s) -> long long {
        const auto hold = s.engine.LastExposure();
        // An engine with no exposure to report gives the same -1 as a missing camera. A real hold
        // is cut to whole microseconds, so one shorter than that returns 0.
        if (!hold) return kFail;
        return std::chrono::duration_cast<std::chrono::microseconds>(*hold).count();
    });
}

}  // extern "C"
