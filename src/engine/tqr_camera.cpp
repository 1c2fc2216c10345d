// TQRCamera: construction, destruction, identity and the lifecycle operations.
#include "tqr_camera.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "../usb/trace.h"

namespace tqr {

// Brings a camera object from identification through opening, setup and closing to teardown, and
// keeps its two background threads and its frame memory in step. ReadIdentity fills params_,
// OpenCamera checks the device against those IDs, and InitCamera then allocates memory, loads
// defaults, programs the sensor and starts the cooler thread. CloseCamera undoes this. Atomics
// carry state between threads, while settingsMutex_ makes a stop, change and restart one unit.
// Shutdown has to run before destruction, because the driver's overrides are gone once this base
// destructor runs.
TQRCamera::TQRCamera() { Trace("TQRCamera::TQRCamera", "TQRCamera Constructor\n"); }

TQRCamera::~TQRCamera() {
    Trace("TQRCamera::~TQRCamera", "~TQRCamera Destructor\n");
    // The owner runs Shutdown() while the driver part still exists; by now
    // both threads have ended and this only releases what is left.
    JoinThreads();
    // Frees the USB buffers directly instead of through FreeMemory, which would go through
    // StopExposure after the driver part has been destroyed.
    if (isMemoryAllocated_.load()) {
        UsbBulkBufFree();
        isMemoryAllocated_.store(false);
    }
}

// Can run twice, as it does from Shutdown and then the destructor: a joined thread is no longer
// joinable. Call it without settingsMutex_ held, since the cooler thread may need that mutex to
// finish its pass.
void TQRCamera::JoinThreads() {
    RequestCaptureStop();
    if (captureThread_.joinable()) {
        captureThread_.join();
    }
    RequestCoolerStop();
    if (coolerThread_.joinable()) {
        coolerThread_.join();
    }
}

void TQRCamera::Shutdown() {
    CloseCamera();
    JoinThreads();
    // CloseCamera returns early for a camera that is not open, so memory can still be allocated
    // here. FreeMemory clears the flag, which keeps the destructor from freeing again.
    if (isMemoryAllocated_.load()) {
        FreeMemory();
    }
}

// Opens the device just for these reads and closes it at the end, so OpenCamera has to open it
// again. If the open fails, params_ and devicePath_ stay unchanged.
void TQRCamera::ReadIdentity() {
    if (!UsbOpen()) {
        return;
    }
    char name[256] = {};
    // A device without a readable name keeps the model's display name.
    if (UsbDeviceName(name, sizeof name) && name[0] != '\0') {
        std::memset(params_.modelName, 0, sizeof params_.modelName);
        // Copies a fixed number of bytes, not the string length; name was zero-filled, and the
        // last byte of modelName stays zero from the memset, so a long name is cut but terminated.
        std::memcpy(params_.modelName, name, sizeof params_.modelName - 1);
    }
    {
        std::lock_guard lock(identityMutex_);
        std::memset(devicePath_, 0, sizeof devicePath_);
        UsbDevicePath(devicePath_, sizeof devicePath_);
    }
    std::memset(params_.serialNumber, 0, sizeof params_.serialNumber);
    SerialNumberRead(reinterpret_cast<uint8_t*>(params_.serialNumber));
    params_.serialNumber[sizeof params_.serialNumber - 1] = '\0';
    {
        std::lock_guard lock(identityMutex_);
        // Cleared first so that an ID shorter than the field leaves no bytes of an earlier one
        // behind it.
        std::memset(params_.customId, 0, sizeof params_.customId);
        uint8_t capacity = sizeof params_.customId;
        CustomIdRead(reinterpret_cast<uint8_t*>(params_.customId), capacity);
    }
    params_.isUsb3 = UsbIsSuperSpeed() ? 1 : 0;
    FirmwareVersionRead(params_.firmwareVersion);
    FpgaVersionRead(params_.fpgaVersionA, params_.fpgaVersionB, params_.fpgaVersionC);
    UsbClose();
}

std::string TQRCamera::DevicePath() const {
    std::lock_guard lock(identityMutex_);
    // strnlen stops at the array's end, so a path that fills all 256 bytes without a terminator is
    // still read within bounds.
    return std::string(devicePath_, strnlen(devicePath_, sizeof devicePath_));
}

void TQRCamera::CustomId(char (&out)[16]) const {
    std::lock_guard lock(identityMutex_);
    std::memcpy(out, params_.customId, sizeof out);
}

bool TQRCamera::SetCustomId(const uint8_t* text, uint8_t length) {
    std::lock_guard settings(settingsMutex_);
    // Limits the request to the field size: with the 16-byte ID, a length of 20 becomes 16 for
    // both the flash write and the copy below.
    length = std::min<uint8_t>(length, sizeof params_.customId);
    // Must be read before StopExposure, or the restart at the end would not know that a capture
    // was running.
    const bool wasRunning = captureRunning_.load();
    StopExposure();
    const bool ok = CustomIdWrite(text, length) == FlashResult::Ok;
    // The copy in memory changes only after the flash write succeeded, so a failure leaves the old
    // ID visible. Copying ends at the first zero byte, and the cleared field pads the rest.
    if (ok) {
        std::lock_guard lock(identityMutex_);
        std::memset(params_.customId, 0, sizeof params_.customId);
        for (uint8_t i = 0; i < length && text[i] != 0; ++i) {
            params_.customId[i] = static_cast<char>(text[i]);
        }
    }
    RestartCapture(wasRunning);
    return ok;
}

void TQRCamera::RestartCapture(bool wasRunning) {
    if (wasRunning && !triggerMode_.load() && !isSnapMode_.load()) {
        StartExposure(false);
    }
}

bool TQRCamera::OpenCamera() {
    if (isOpened_.load()) {
        return true;
    }
    if (UsbIndex() < 0) {
        return false;
    }
    if (params_.vendorId == 0 || params_.productId == 0) {
        Trace("TQRCamera::OpenCamera", "PID or PID not Initialized!!!\n");
        return false;
    }
    if (!UsbOpen()) {
        Trace("TQRCamera::OpenCamera", "Open Camera Failed... \n");
        isOpened_.store(false);
        return false;
    }
    // The opened device must carry the IDs stored in params_. On a mismatch or a failed query it
    // is closed again and isOpened_ is not set.
    uint32_t productId = 0;
    uint32_t vendorId = 0;
    if (UsbIds(productId, vendorId) && vendorId == params_.vendorId &&
        productId == params_.productId) {
        isOpened_.store(true);
        Trace("TQRCamera::OpenCamera", "open camera success\n");
        return true;
    }
    UsbClose();
    return false;
}

bool TQRCamera::InitCamera() {
    // Held throughout: no setter and no automatic exposure restarts a capture
    // while the sensor and the frame memory are set up again.
    std::lock_guard settings(settingsMutex_);
    lastInitAllocFailure_ = false;
    // The capture thread has to be stopped before the sensor is initialised and MallocMemory
    // replaces the ring.
    StopExposure();
    if (!CamInit()) {
        return false;
    }
    if (!MallocMemory()) {
        lastInitAllocFailure_ = true;
        UsbClose();
        // The device is closed, so the camera is no longer open and can be
        // opened again.
        isOpened_.store(false);
        return false;
    }
    {
        // Stores defaults without sending them; the calls that follow program size, gain, offset
        // and white balance. It also zeroes the size and clears geometryApplied_, so SetImageSize
        // starts from a geometry not yet applied.
        ResetSettings();
        if (params_.hasHeater && HeaterPwmSet(0)) {
            heaterOn_.store(false);
        }
        if (params_.hasCooler) {
            coolerOn_.store(false);
            if (params_.hasHeater && HeaterPwmSet(0)) {
                heaterOn_.store(false);
            }
        }
        SetImageSize(params_.maxWidth, params_.maxHeight);
        // Keeps the stored and the sent gain equal and in range: with limits 100 to 500, a default
        // of 50 is stored and sent as 100.
        gain_.store(std::clamp(gain_.load(), params_.gainMin, params_.gainMax));
        CamGainSet(gain_.load());
        if (params_.offsetSupported) {
            offset_.store(static_cast<int32_t>(std::clamp(static_cast<uint32_t>(offset_.load()),
                                                          params_.offsetMin, params_.offsetMax)));
            CamOffsetSet(offset_.load());
        }
        SetWhiteBalance(wbRed_.load(), wbGreen_.load(), wbBlue_.load());
        isDpsEnabled_.store(true);
        // Correction stays enabled only if a table could be read from flash; otherwise the flag
        // set just above is taken back, and initialisation still goes on.
        if (ReadDPSTableFromFlash()) {
            ResetDeadPixPos();
            Trace("TQRCamera::SetDPSEnable", "Enable DPS success\n");
        } else {
            Trace("TQRCamera::SetDPSEnable", "Enable DPS failed\n");
            isDpsEnabled_.store(false);
        }
        sensorTemperature_.store(CamTempGet());
    }
    if (coolerThreadRunning_.load()) {
        return true;  // a second initialisation keeps the running cooler thread
    }
    std::lock_guard cooler(coolerThreadMutex_);
    if (coolerThread_.joinable()) {
        // Left by a thread that has ended (it clears the running flag last).
        RequestCoolerStop();
        coolerThread_.join();
    }
    Trace("TQRCamera::InitCamera", "Start to create temperature control thread.. \n");
    coolerStopRequested_.store(false);
    // Set before the thread exists: the thread clears this flag when it ends, and setting it
    // afterwards could overwrite that and make an ended thread look alive.
    coolerThreadRunning_.store(true);
    try {
        coolerThread_ = std::thread(&TQRCamera::CoolerThread, this);
    } catch (const std::system_error& error) {
        coolerThreadRunning_.store(false);
        Trace("TQRCamera::InitCamera", "Create temperature thread failed: %s", error.what());
        return false;
    }
    return true;
}

void TQRCamera::CloseCamera() {
    {
        std::lock_guard settings(settingsMutex_);
        // Makes a repeated close harmless: the second call finds the flag cleared and leaves.
        if (!isOpened_.load()) {
            return;
        }
        StopExposure();
        // From here the camera counts as closed: no setter or automatic
        // exposure starts a capture again, and frame reads end.
        isOpened_.store(false);
        frameSignal_.Cancel();
    }
    // Without the settings mutex: the cooler thread takes it for the
    // automatic exposure and must be able to finish its pass.
    StopCoolerThread();
    // Taken again only after the join, so the device is closed and the memory freed once the
    // cooler thread has ended.
    std::lock_guard settings(settingsMutex_);
    UsbClose();
    FreeMemory();
    Trace("TQRCamera::CloseCamera", "Camera Closed\n");
}

void TQRCamera::StopCoolerThread() {
    std::thread cooler;
    {
        // Only to take the handle: the join below holds no lock.
        std::lock_guard lock(coolerThreadMutex_);
        RequestCoolerStop();
        // Moving leaves coolerThread_ empty, so a second caller finds nothing to join and the
        // thread is joined once.
        cooler = std::move(coolerThread_);
    }
    if (cooler.joinable()) {
        cooler.join();
    }
    coolerThreadRunning_.store(false);
}

bool TQRCamera::MallocMemory() {
    if (!UsbBulkBufInit()) {
        return false;
    }
    {
        std::lock_guard frame(frameMutex_);
        // Drops the old ring before the new one is built, so both need not fit in memory together
        // unless a reader still holds the old one.
        frameRing_.reset();
        frameSignal_.Cancel();  // waits on the old ring end
        try {
            // Sized for the full sensor at two bytes per pixel, whatever format is in use: 1920 x
            // 1080 gives 4,147,200 bytes.
            frameRing_ = std::make_shared<TQRFrameRing>(params_.maxWidth * params_.maxHeight * 2,
                                                        frameSignal_);
            isMemoryAllocated_.store(true);
            Trace("TQRCamera::MallocMemory", "Malloc Memory Success... \n");
            return true;
        } catch (const std::bad_alloc& error) {
            Trace("TQRCamera::MallocMemory", "Memory Insufficient: %s \n", error.what());
        }
    }
    // Reached only after a failed allocation, and outside the block above because FreeMemory locks
    // frameMutex_ itself and that mutex is not recursive.
    FreeMemory();
    isMemoryAllocated_.store(false);
    return false;
}

bool TQRCamera::FreeMemory() {
    // Comes first so that capture has stopped before the tables, the ring and the USB buffers go
    // away.
    StopExposure();
    {
        std::lock_guard dps(dpsMutex_);
        dpsTableRaw_ = {};
        deadPixelPositions_ = {};
        deadPixelMap_ = {};
        dpsListsValid_ = false;
    }
    {
        std::lock_guard frame(frameMutex_);
        // Gives up only this object's reference; a reader that copied the pointer keeps its ring
        // alive until it is done.
        frameRing_.reset();
    }
    frameSignal_.Cancel();
    UsbBulkBufFree();
    isMemoryAllocated_.store(false);
    Trace("TQRCamera::FreeMemory", "Free Memory ... \n");
    return true;
}

// Changes stored values only, so the caller must have stopped capture and must program the camera
// afterwards. It leaves sensorMode_, monoBin_ and pixelBinSum_ as they are.
void TQRCamera::ResetSettings() {
    binning_ = params_.defaultBin;
    hardwareBinRequested_ = params_.hwBinDefault != 0;
    exposureUs_.store(params_.expDefaultUs);
    autoExpMaxExpMs_ = params_.aeMaxExpMsDefault;
    autoExpTargetBrightness_ = params_.aeTargetDefault;
    gain_.store(params_.gainDefault);
    autoExpMaxGain_ = params_.gainPresetHigh;
    offset_ = static_cast<int32_t>(params_.offsetDefault);
    wbRed_ = params_.wbRDefault;
    wbGreen_ = params_.wbGDefault;
    wbBlue_ = params_.wbBDefault;
    targetTemperature_.store(params_.targetTempDefault);
    coolerPowerPercent_.store(params_.coolerPowerDefault);
    fanPowerPercent_.store(params_.fanPowerDefault);
    heaterPowerPercent_.store(params_.heaterPowerDefault);
    isSnapMode_.store(false);
    isDpsEnabled_.store(false);
    exposureStatus_.store(ExposureIdle);
    startX_ = startY_ = 0;
    imageWidth_ = imageHeight_ = 0;
    geometryApplied_ = false;
    imageFormat_ = 0;
    is16Bit_ = false;
    softBin_ = hardBin_ = 1;
    isLongExposure_.store(false);
    autoExposure_.store(false);
    autoGain_.store(false);
    autoWhiteBalance_.store(false);
    flipHorizontal_.store(false);
    flipVertical_.store(false);
    acceptFlaggedFrames_.store(true);
    frameRateLimit_ = 0;
    triggerMode_.store(false);
    triggerArmed_.store(false);
    // Written back to params_ as well, so that Params() reports the same default the camera starts
    // with: 100 with an image buffer, 80 without.
    params_.bandwidthDefault = params_.hasImageBuffer ? 100 : 80;
    usbBandwidthLimit_ = params_.bandwidthDefault;
}

}  // namespace tqr
