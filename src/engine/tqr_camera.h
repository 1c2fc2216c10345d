// TQRCamera: the camera object of one connected camera. It derives from the
// USB connection and is the base of exactly one sensor driver class, which
// implements the twelve sensor operations. The engine keeps the requested
// settings and turns them into driver calls.
#ifndef TQR_ENGINE_TQR_CAMERA_H
#define TQR_ENGINE_TQR_CAMERA_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../imaging/image_processor.h"
#include "../sensors/model_params.h"
#include "../usb/tqr_usb.h"
#include "frame_ring.h"

namespace tqr {

enum ExposureStatus : int32_t {
    ExposureIdle = 0,
    ExposureWorking = 1,
    ExposureSuccess = 2,
    ExposureFailed = 3,
};

// Reads a dead-pixel table image of length bytes (the count, then the word
// stream) for a sensor of maxWidth x maxHeight: words gets the stream,
// positions the sensor indexes it lists inside the sensor, ascending and once
// each. False for an image that is too short or too long, or whose stream
// does not start with 0xFFFF.
bool ParseDpsTableImage(const uint8_t* image, uint32_t length, uint32_t maxWidth,
                        uint32_t maxHeight, std::vector<uint16_t>& words,
                        std::vector<uint32_t>& positions);

// Dark-frame and dead-pixel table state of one camera.
struct TQRDarkDpsState {
    std::atomic<bool> makingDark{false};
    int32_t darkFramesTarget = 1;
    int32_t darkFramesDone = 0;
    uint32_t darkMean = 0;
    std::atomic<uint32_t> hotThreshold{0};  // compared unsigned
    std::atomic<int32_t> coldThreshold{-1};
    std::atomic<bool> hotThresholdSet{false};
    std::atomic<bool> coldThresholdSet{false};
    std::atomic<uint8_t> flashProgress{0};  // updated while a table is written
};

// The settings one frame delivery works from, taken once per call so that the
// size checked against the caller's buffer is the size written.
struct DeliverySnapshot {
    uint32_t imageWidth = 0;
    uint32_t imageHeight = 0;
    int32_t imageFormat = 0;
    bool is16Bit = false;
    uint8_t softBin = 1;
    bool flipHorizontal = false;
    bool flipVertical = false;
    bool isDpsEnabled = false;
    // Bytes the caller's buffer must hold.
    uint64_t NeededBytes() const;
    // The same frame on the wire: size, pixel width and binning.
    bool SameWireFrame(const DeliverySnapshot& other) const {
        return imageWidth == other.imageWidth && imageHeight == other.imageHeight &&
               is16Bit == other.is16Bit && softBin == other.softBin;
    }
};

// What a frame read ends with.
enum class Delivery { Delivered, NoFrame, BufferTooSmall };
// What the application's own start ends with.
enum class StartOutcome { Started, Exposing, Failed };

class TQRCamera : public TQRUsb {
  public:
    TQRCamera();
    ~TQRCamera() override;

    // Sensor driver operations (slots 1..12), implemented by every driver.
    virtual void CamParamInit() = 0;
    virtual bool CamInit() = 0;
    virtual bool CamStop() = 0;
    virtual bool CamStart() = 0;
    virtual bool CamGainSet(uint32_t gain) = 0;
    virtual bool CamOffsetSet(int32_t offset) = 0;
    virtual bool CamLongExpSet(bool enter) = 0;
    virtual bool CamExpTimeSet() = 0;
    virtual bool CamWaitReady() = 0;
    virtual bool CamStartPosSet() = 0;
    virtual bool CamSizeSet() = 0;
    virtual float CamTempGet() = 0;

    // Lifecycle.
    bool OpenCamera();
    bool InitCamera();
    void CloseCamera();
    bool MallocMemory();
    bool FreeMemory();
    void ResetSettings();
    // Ends both threads and closes the camera while the driver part still
    // exists; the owner calls it before destroying the object.
    void Shutdown();
    // The registry is about to remove this camera: frame waits end at once.
    void BeginRemoval() {
        removing_.store(true);
        frameSignal_.Cancel();
    }
    bool IsBeingRemoved() const { return removing_.load(); }

    // Capture control. The application's own start and stop end every
    // waiting frame read; the setters' stop and restart do not.
    StartOutcome StartExposureForCaller(bool singleFrame);
    void StopExposureForCaller();
    bool StartExposure(bool singleFrame);
    bool StopExposure();
    bool SetExposure(uint32_t exposureUs);
    bool SetTriggerMode(bool enable);
    bool HasReadyFrame();
    DeliverySnapshot TakeSnapshot() const;
    // Waits for the oldest frame and delivers it into buffer. requested is the
    // snapshot the caller's buffer was checked against; a frame queued under
    // other settings is discarded, and when the settings changed during the
    // wait (a setter's stop and restart) the wait goes on for a frame made
    // under the new ones.
    Delivery GetImageData(uint8_t* buffer, uint64_t bufferSize, int timeoutMs,
                          DeliverySnapshot requested);
    int32_t ExposureStatusCode() const { return exposureStatus_.load(); }
    bool IsCapturing() const { return captureRunning_.load(); }
    bool IsMemoryAllocated() const { return isMemoryAllocated_.load(); }
    // The last InitCamera failed because the frame memory could not be had.
    bool LastInitAllocFailure() const { return lastInitAllocFailure_; }
    bool TriggerMode() const { return triggerMode_.load(); }
    uint32_t ReceiveFailureCount() const { return receiveFailureCount_.load(); }

    // Image geometry and format.
    bool SetImageSize(uint32_t width, uint32_t height);
    bool SetImageBin(uint8_t bin);
    bool PlaceWindowStart(int32_t x, int32_t y);
    bool SetImageFormat(int32_t format);
    bool SetSensorMode(int32_t modeId);
    bool SetHardwareBin(bool on);
    bool SetMonoBin(bool on);
    uint32_t ImageWidth() const { return imageWidth_.load(); }
    uint32_t ImageHeight() const { return imageHeight_.load(); }
    uint32_t StartX() const { return startX_.load(); }
    uint32_t StartY() const { return startY_.load(); }
    uint8_t Binning() const { return binning_.load(); }
    int32_t ImageFormat() const { return imageFormat_.load(); }
    int32_t SensorMode() const { return sensorMode_.load(); }
    bool HardwareBinRequested() const { return hardwareBinRequested_.load(); }
    bool MonoBin() const { return monoBin_.load(); }

    // Exposure and gain settings.
    uint32_t ExposureUs() const { return exposureUs_.load(); }
    bool AutoExposure() const { return autoExposure_.load(); }
    uint32_t Gain() const { return gain_.load(); }
    bool AutoGain() const { return autoGain_.load(); }
    bool SetExposureItem(uint32_t exposureUs, bool isAuto);
    bool SetGainItem(uint32_t gain, bool isAuto);
    bool SetWhiteBalance(int32_t red, int32_t green, int32_t blue);

    // The other configuration items (channel 0 red, 1 green, 2 blue).
    bool SetWbChannel(int channel, int32_t value, bool isAuto);
    bool SetOffsetItem(uint32_t value);
    void SetAutoExpMaxGain(uint32_t value);
    void SetAutoExpMaxExpMs(uint32_t value);
    void SetAutoExpTargetBrightness(uint32_t value);
    bool SetST4Guide(uint8_t direction, bool on);
    bool GuideLine(uint8_t direction, bool& on);
    bool SetTargetTemperature(int32_t value);
    bool SetCoolerOn(bool on);
    bool SetHeaterPower(uint32_t value);
    bool SetFanPower(uint32_t value);
    bool SetCoolerPower(int32_t power);
    void SetFlips(bool horizontal, bool vertical);
    void SetFrameRateLimit(uint32_t value);
    bool SetUsbBandwidthLimit(uint32_t value);
    void SetAcceptFlaggedFrames(bool accept) { acceptFlaggedFrames_.store(accept); }
    bool SetPixelBinSum(bool on);
    float ElectronsPerAdu() const;
    int32_t WbValue(int channel) const {
        return channel == 0 ? wbRed_.load() : channel == 1 ? wbGreen_.load() : wbBlue_.load();
    }
    bool AutoWhiteBalance() const { return autoWhiteBalance_.load(); }
    int32_t Offset() const { return offset_.load(); }
    bool AutoOffset() const { return autoOffset_.load(); }
    uint32_t AutoExpMaxGain() const { return autoExpMaxGain_.load(); }
    uint32_t AutoExpMaxExpMs() const { return autoExpMaxExpMs_.load(); }
    uint32_t AutoExpTargetBrightness() const { return autoExpTargetBrightness_.load(); }
    float SensorTemperature() const { return sensorTemperature_.load(); }
    float AmbientTemperature() const { return ambientTemperature_.load(); }
    float AmbientHumidity() const { return ambientHumidity_.load(); }
    int32_t TargetTemperature() const { return targetTemperature_.load(); }
    bool CoolerOn() const { return coolerOn_.load(); }
    bool HeaterOn() const { return heaterOn_.load(); }
    uint8_t CoolerPowerPercent() const { return coolerPowerPercent_.load(); }
    uint8_t FanPowerPercent() const { return fanPowerPercent_.load(); }
    uint8_t HeaterPowerPercent() const { return heaterPowerPercent_.load(); }
    bool FlipHorizontal() const { return flipHorizontal_.load(); }
    bool FlipVertical() const { return flipVertical_.load(); }
    uint32_t FrameRateLimit() const { return frameRateLimit_.load(); }
    bool AcceptFlaggedFrames() const { return acceptFlaggedFrames_.load(); }
    uint8_t UsbBandwidthLimit() const { return usbBandwidthLimit_.load(); }
    bool PixelBinSum() const { return pixelBinSum_.load(); }

    // Temperature regulation: one step of the incremental regulator.
    float CoolerPidStep(float temperature, float target);
    // Automatic exposure and gain from the last frame's mean brightness.
    void AutoExposureStep();

    // Dark frames and the dead-pixel table.
    bool ReadDPSTableFromFlash();
    void ResetDeadPixPos();
    int32_t SetMakeDark(bool on, int32_t frames);
    bool IsMakingDark() const { return darkDps_.makingDark.load(); }
    bool ReadDarkBuffer(uint8_t* buffer, uint64_t size) const;
    bool DoMakeDPS(int32_t& deadCount, uint32_t& tableBytes);
    bool DoMakeDPSByBitmap(const uint8_t* bitmap, int32_t& deadCount, uint32_t& tableBytes);
    bool SetDPSEnable(bool on);
    void DeadPixelNumbers(int32_t& deadCount, uint32_t& tableBytes);
    bool ReadDpsTableImage(uint8_t* buffer, uint64_t size);
    void SetHotThreshold(uint32_t value, bool isSet) {
        darkDps_.hotThreshold.store(value);
        darkDps_.hotThresholdSet.store(isSet);
    }
    void SetColdThreshold(int32_t value, bool isSet) {
        darkDps_.coldThreshold.store(value);
        darkDps_.coldThresholdSet.store(isSet);
    }
    uint8_t FlashProgress() const { return darkDps_.flashProgress.load(); }

    // Identity as the registry and the properties functions see it.
    const ModelParams& Params() const { return params_; }
    std::string DevicePath() const;
    int CameraId() const { return cameraId_.load(); }
    void SetCameraId(int id) { cameraId_.store(id); }
    bool IsOpened() const { return isOpened_.load(); }
    // Copies the custom ID (16 bytes, not terminated when full).
    void CustomId(char (&out)[16]) const;
    // Stores a new custom ID in flash and in the object (capture stopped and
    // restarted around it). False when the flash write failed.
    bool SetCustomId(const uint8_t* text, uint8_t length);

  protected:
    // Reads the identity from the device into params_ and devicePath_:
    // the common second half of every CamParamInit.
    void ReadIdentity();
    // Settings that the camera holds, for the drivers: the frame size as the
    // correction sees it and similar derived values live here.
    void ApplyBinSplit(uint8_t bin, bool hardware);
    // Size, start, exposure timing after a geometry change; records whether
    // the geometry reached the camera.
    bool ReprogramGeometry();
    // Records the outcome of applying the geometry and passes it on.
    bool GeometryApplied(bool ok) {
        geometryApplied_.store(ok);
        return ok;
    }
    // Pixel bytes one frame of these settings takes on the wire.
    uint64_t WirePixelBytes(const DeliverySnapshot& s) const;
    std::shared_ptr<TQRFrameRing> CurrentRing();
    void CameraImgRcvThr(std::shared_ptr<TQRFrameRing> ring);
    // Stop requests of the two threads; their pauses end at once on them.
    void RequestCaptureStop();
    void RequestCoolerStop();
    // Sleeps for d unless stop is or becomes set; false when it cut the pause short.
    bool PauseUnless(const std::atomic<bool>& stop, std::chrono::steady_clock::duration d);
    // The capture thread's pauses: ms milliseconds unless a stop comes first.
    void CapturePauseMs(int64_t ms) {
        PauseUnless(captureStopRequested_, std::chrono::milliseconds(ms));
    }
    void StopCoolerThread();
    // The stored white-balance gains to the FPGA (zero gains on mono models).
    bool SendWbGains();
    void JoinThreads();
    void AccumulateDark(const uint8_t* frame);
    void CorrectDeadPixels(uint8_t* frame, uint32_t width, uint32_t height, bool is16Bit);
    // Builds the table image from a dead-pixel predicate, writes it to flash
    // and checks it back.
    bool WriteDpsTable(const std::function<bool(uint32_t x, uint32_t y)>& dead, int32_t& deadCount,
                       uint32_t& tableBytes);
    void CoolerThread();
    void LongExposureSequence(uint32_t exposureSnapshot);
    bool ReloadSequence(uint32_t frameBytes);
    // Sleeps until deadline in pieces of at most 100 ms; false when a stop, an
    // exposure change or a gone device cut it short.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline, uint32_t exposureSnapshot);

    // The capture restart rule: a continuous capture that ran before a change
    // starts again unless the camera is in trigger or single-frame mode.
    void RestartCapture(bool wasRunning);

    ModelParams params_;

    // Current settings.
    char devicePath_[256] = {};
    std::atomic<int> cameraId_{-1};
    std::atomic<bool> isOpened_{false};
    std::atomic<bool> isSnapMode_{false};
    std::atomic<bool> isDpsEnabled_{false};
    std::atomic<int32_t> exposureStatus_{ExposureIdle};
    std::atomic<uint32_t> startX_{0};
    std::atomic<uint32_t> startY_{0};
    std::atomic<uint32_t> programmedStartX_{0};
    std::atomic<uint32_t> programmedStartY_{0};
    std::atomic<uint32_t> imageWidth_{0};
    std::atomic<uint32_t> imageHeight_{0};
    std::atomic<int32_t> imageFormat_{0};
    std::atomic<bool> is16Bit_{false};
    std::atomic<uint8_t> binning_{1};
    std::atomic<uint8_t> softBin_{1};
    std::atomic<uint8_t> hardBin_{1};
    std::atomic<bool> hardwareBinRequested_{false};
    std::atomic<bool> pixelBinSum_{false};
    std::atomic<bool> monoBin_{false};
    // The stored geometry reached the camera: false after a failed apply
    // (and until the first one), so that the same request applies again.
    std::atomic<bool> geometryApplied_{false};
    std::atomic<uint32_t> exposureUs_{0};
    std::atomic<bool> isLongExposure_{false};
    std::atomic<bool> autoExposure_{false};
    std::atomic<uint32_t> autoExpMaxExpMs_{0};
    std::atomic<uint32_t> autoExpTargetBrightness_{0};
    std::atomic<uint32_t> gain_{0};
    std::atomic<bool> autoGain_{false};
    std::atomic<uint32_t> autoExpMaxGain_{0};
    std::atomic<int32_t> offset_{0};
    std::atomic<bool> autoOffset_{false};
    std::atomic<int32_t> wbRed_{0};
    std::atomic<int32_t> wbBlue_{0};
    std::atomic<int32_t> wbGreen_{0};
    std::atomic<bool> autoWhiteBalance_{false};
    std::atomic<bool> flipHorizontal_{false};
    std::atomic<bool> flipVertical_{false};
    std::atomic<float> sensorTemperature_{0.0f};
    std::atomic<float> ambientTemperature_{0.0f};
    std::atomic<float> ambientHumidity_{0.0f};
    std::atomic<int32_t> targetTemperature_{0};
    std::atomic<bool> coolerOn_{false};
    std::atomic<bool> heaterOn_{false};
    std::atomic<uint8_t> coolerPowerPercent_{0};
    std::atomic<uint8_t> fanPowerPercent_{0};
    std::atomic<uint8_t> heaterPowerPercent_{0};
    std::atomic<uint32_t> readoutTimeUs_{10000};
    std::atomic<uint32_t> frameIntervalUs_{10000};
    std::atomic<float> fps_{0.0f};
    std::atomic<uint32_t> streamByteRate_{1000};
    std::atomic<bool> acceptFlaggedFrames_{true};
    std::atomic<uint32_t> frameRateLimit_{0};
    std::atomic<uint8_t> usbBandwidthLimit_{100};
    std::atomic<bool> triggerMode_{false};
    std::atomic<bool> triggerArmed_{false};
    std::atomic<int32_t> sensorMode_{0};

    // Runtime state.
    std::atomic<bool> isMemoryAllocated_{false};
    FrameSignal frameSignal_;
    // Shared with the capture thread and the readers that use it, so a ring
    // replaced by InitCamera or freed by CloseCamera outlives its last user.
    std::shared_ptr<TQRFrameRing> frameRing_;
    TQRImageProcessor imageProcessor_;
    int32_t deadPixelCount_ = 0;
    int32_t deadPixelMapCount_ = 0;
    uint32_t dpsTableBytes_ = 0;
    std::vector<uint32_t> deadPixelPositions_;
    std::vector<uint32_t> deadPixelMap_;
    std::vector<uint16_t> dpsTableRaw_;
    bool dpsListsValid_ = false;  // a table was loaded since the memory was set up
    // Guards the dead-pixel lists and map (never held while waiting).
    std::mutex dpsMutex_;
    TQRDarkDpsState darkDps_;
    std::vector<uint16_t> darkBuffer_;  // maxWidth x maxHeight, made on first use
    // Guards the dark buffer and the dark counts: frames are accumulated by
    // readers that hold no camera lock.
    mutable std::mutex darkMutex_;
    // Lock order, outermost first; a thread holding one of these takes only
    // those below it:
    //   1. the registry's refreshLock (TQRGetCameraCount only)
    //   2. the camera's slot lock (the lock-holding exported functions, and
    //      the refresh while it removes or inserts the camera)
    //   3. settingsMutex_ (recursive): the setters and the automatic exposure
    //      around their whole stop, change and restart; InitCamera; the
    //      application's start and stop; CloseCamera except while it joins
    //      the cooler thread, which takes it for the automatic exposure
    //   4. coolerThreadMutex_ (the cooler thread's start)
    //   5. exposureMutex_ (start and stop of the capture thread)
    //   6. frameMutex_ (the frameRing_ pointer, held only to copy or swap it)
    //   7. the frame signal's mutex (the ring's slots and the wait counts),
    //      stopMutex_, dpsMutex_, darkMutex_, identityMutex_: never two of
    //      them at once
    //   8. TQRUsb's bulkMutex, deviceMutex, controlMutex, in that order
    //   9. the registry's registryMutex_, always last, held only for a read
    // Neither of the camera's threads takes a slot lock. The capture thread
    // takes nothing above 7; the cooler thread takes settingsMutex_ only for
    // the automatic exposure step, so it is joined with no lock held. Frame
    // reads take no camera lock and wait holding only the frame signal's
    // mutex, so no start, stop, setter or lifecycle call waits for a reader.
    std::recursive_mutex settingsMutex_;
    std::atomic<uint32_t> receiveFailureCount_{0};
    std::thread captureThread_;
    std::thread coolerThread_;
    std::mutex exposureMutex_;
    std::mutex frameMutex_;
    std::mutex coolerThreadMutex_;
    // Wakes the threads' pauses when a stop is requested.
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    std::atomic<bool> captureStopRequested_{false};
    std::atomic<bool> captureRunning_{false};
    std::atomic<bool> wbAutoRed_{false};
    std::atomic<bool> wbAutoGreen_{false};
    std::atomic<bool> wbAutoBlue_{false};
    std::atomic<bool> coolerStopRequested_{false};
    std::atomic<bool> coolerThreadRunning_{false};
    uint8_t coolerSampleTicks_ = 30;
    float coolerKp_ = 0.025f;
    float coolerKi_ = 0.0018f;
    float coolerKd_ = 0.015f;
    float coolerErrPrev_ = 0.0f;
    float coolerErrPrev2_ = 0.0f;
    std::atomic<uint32_t> imageMean_{0};
    std::atomic<bool> imageMeanValid_{false};

  private:
    std::atomic<bool> removing_{false};
    bool lastInitAllocFailure_ = false;
    mutable std::mutex identityMutex_;  // guards customId and devicePath_
};

}  // namespace tqr

#endif  // TQR_ENGINE_TQR_CAMERA_H
