// Exposure control and the capture thread: starting and stopping captures,
// long exposures timed by the host, receive recovery and the frame counts.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "../usb/byte_order.h"
#include "../usb/trace.h"
#include "tqr_camera.h"

namespace tqr {

namespace {

using Clock = std::chrono::steady_clock;

// How long the trigger wait pauses between polls of the arming flag.
constexpr auto kTriggerPoll = std::chrono::milliseconds(2);

}  // namespace

StartOutcome TQRCamera::StartExposureForCaller(bool singleFrame) {
    std::lock_guard settings(settingsMutex_);
    if (captureRunning_.load()) {
        return StartOutcome::Exposing;
    }
    frameSignal_.Cancel();  // a waiting reader gives way: its frames are about to go
    return StartExposure(singleFrame) ? StartOutcome::Started : StartOutcome::Failed;
}

void TQRCamera::StopExposureForCaller() {
    // Under the settings mutex: a setter's stop, change and restart is either
    // wholly before this stop or wholly after it.
    std::lock_guard settings(settingsMutex_);
    frameSignal_.Cancel();
    StopExposure();
}

void TQRCamera::RequestCaptureStop() {
    {
        std::lock_guard lock(stopMutex_);
        captureStopRequested_.store(true);
    }
    stopCv_.notify_all();
}

void TQRCamera::RequestCoolerStop() {
    {
        std::lock_guard lock(stopMutex_);
        coolerStopRequested_.store(true);
    }
    stopCv_.notify_all();
}

bool TQRCamera::PauseUnless(const std::atomic<bool>& stop, Clock::duration d) {
    std::unique_lock lock(stopMutex_);
    return !stopCv_.wait_for(lock, d, [&stop] { return stop.load(); });
}

std::shared_ptr<TQRFrameRing> TQRCamera::CurrentRing() {
    std::lock_guard frame(frameMutex_);
    return frameRing_;
}

bool TQRCamera::StartExposure(bool singleFrame) {
    if (!isOpened_.load() || DeviceGone()) {
        return false;
    }
    const bool snap = singleFrame && !triggerMode_.load();
    std::lock_guard exposure(exposureMutex_);
    if (captureThread_.joinable()) {
        RequestCaptureStop();
        captureThread_.join();
    }
    std::lock_guard frame(frameMutex_);
    if (!frameRing_) {
        return false;
    }
    frameRing_->ResetRing();
    captureStopRequested_.store(false);
    exposureStatus_.store(ExposureIdle);
    isSnapMode_.store(snap);
    Trace("TQRCamera::StartExposure", "Start to create capture thread.. \n");
    // The thread may run before the flag is set below; it clears the flag
    // itself only on exit, so set it first and undo it on failure.
    captureRunning_.store(true);
    try {
        captureThread_ = std::thread(&TQRCamera::CameraImgRcvThr, this, frameRing_);
    } catch (const std::system_error& error) {
        captureRunning_.store(false);
        Trace("TQRCamera::StartExposure", "Create exposure thread failed: %s", error.what());
        exposureStatus_.store(ExposureFailed);
        return false;
    }
    exposureStatus_.store(ExposureWorking);
    if (triggerMode_.load()) {
        triggerArmed_.store(true);  // each start arms one triggered exposure
    }
    return true;
}

bool TQRCamera::StopExposure() {
    if (!isOpened_.load()) {
        return false;
    }
    std::lock_guard exposure(exposureMutex_);
    if (captureRunning_.load()) {
        Trace("TQRCamera::StopExposure", "Stop Capture...\n");
        Trace("TQRCamera::StopExposure", "Waiting Work thread exit\n");
        // The thread's pauses and frame waits end at once: a stop never waits
        // for an exposure or a frame to finish.
        RequestCaptureStop();
        if (captureThread_.joinable()) {
            captureThread_.join();
        }
        captureRunning_.store(false);
        exposureStatus_.store(ExposureIdle);
        Trace("TQRCamera::StopExposure", "Exposure Working thread exit\n");
    } else if (captureThread_.joinable()) {
        // A thread that ended by itself (a finished single frame) may still be
        // on its way out; join it so that nothing it touches goes before it.
        captureThread_.join();
    }
    return true;
}

bool TQRCamera::SetExposure(uint32_t exposureUs) {
    std::lock_guard settings(settingsMutex_);
    exposureUs = std::clamp(exposureUs, params_.expMinUs, params_.expMaxUs);
    exposureUs_.store(exposureUs);
    const bool wasLong = isLongExposure_.load();
    const bool isLong = exposureUs >= params_.longExpThresholdUs;
    isLongExposure_.store(isLong);
    bool wasRunning = false;
    if (isLong != wasLong) {
        wasRunning = captureRunning_.load();
        StopExposure();
    }
    if (!CamExpTimeSet()) {
        return false;
    }
    RestartCapture(wasRunning);
    return true;
}

bool TQRCamera::SetTriggerMode(bool enable) {
    if (!params_.triggerSupported) {
        return false;
    }
    std::lock_guard settings(settingsMutex_);
    if (enable != triggerMode_.load()) {
        StopExposure();
        triggerMode_.store(enable);
        SetExposure(exposureUs_.load());
    }
    return true;
}

bool TQRCamera::WaitUntil(Clock::time_point deadline, uint32_t exposureSnapshot) {
    for (;;) {
        // A device that has gone ends the exposure: nothing will be read out.
        if (captureStopRequested_.load() || exposureUs_.load() != exposureSnapshot ||
            DeviceGone()) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return true;
        }
        // Pieces of at most 100 ms, so that an exposure change is seen.
        PauseUnless(captureStopRequested_,
                    std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(100)));
    }
}

void TQRCamera::LongExposureSequence(uint32_t exposureSnapshot) {
    const auto t0 = Clock::now();
    const int64_t readoutPauseMs = readoutTimeUs_.load() / 1000 + 50;
    const int64_t firstWaitMs =
        (static_cast<int64_t>(exposureUs_.load()) - params_.longExpTailUs) / 1000 - 20 -
        readoutPauseMs;
    bool ok = FpgaLongExpSet(true);
    CapturePauseMs(readoutPauseMs);
    if (ok) {
        ok = CamLongExpSet(true);
        if (ok) {
            WaitUntil(t0 + std::chrono::milliseconds(firstWaitMs), exposureSnapshot);
            ok = CamLongExpSet(false);
            CapturePauseMs(20);
        }
    }
    const auto t1 = Clock::now();
    if (ok) {
        WaitUntil(t1 + std::chrono::milliseconds(params_.longExpTailUs / 1000), exposureSnapshot);
        if (FpgaLongExpSet(false)) {
            CamWaitReady();
        }
    }
}

bool TQRCamera::ReloadSequence(uint32_t frameBytes) {
    FpgaOutputHoldSet(true);
    StreamSet(false);
    BulkPipeReset();
    CapturePauseMs(10);
    StreamSet(true);
    FpgaOutputHoldSet(false);
    if (BulkStart(frameBytes, isSnapMode_.load())) {
        return true;
    }
    BulkCancel();
    BulkPipeReset();
    CapturePauseMs(10);
    if (BulkStart(frameBytes, isSnapMode_.load())) {
        return true;
    }
    BulkCancel();
    CamStop();
    BulkPipeReset();
    CapturePauseMs(10);
    return false;
}

void TQRCamera::CameraImgRcvThr(std::shared_ptr<TQRFrameRing> ring) {
    Trace("TQRCamera::CameraImgRcvThr", "Cam Work Thread Enter!\n");
    fps_.store(0.0f);
    receiveFailureCount_.store(0);
    const DeliverySnapshot settings = TakeSnapshot();
    const uint32_t bytesPerPixel = settings.is16Bit ? 2 : 1;
    const uint32_t frameBytes =
        static_cast<uint32_t>(WirePixelBytes(settings) + kFrameOverheadBytes);
    uint32_t exposureSnapshot = exposureUs_.load();
    auto fpsWindowStart = Clock::now();
    uint32_t fpsFrames = 0;
    bool firstFrame = true;
    bool reloaded = false;
    uint8_t errorCount = 0;
    bool needStart = true;
    uint8_t reloadsUsed = params_.reloadRetries;
    uint8_t snapAttempts = 0;
    // Nothing more can come from a gone device: the thread ends and waiting
    // readers get their answer at once.
    const auto deviceGone = [this] {
        if (!DeviceGone()) {
            return false;
        }
        Trace("TQRCamera::CameraImgRcvThr", "Device gone! \n");
        exposureStatus_.store(ExposureFailed);
        return true;
    };

    for (;;) {
        if (captureStopRequested_.load()) {
            exposureStatus_.store(ExposureIdle);
            break;
        }
        if (isSnapMode_.load() && !reloaded) {
            if (snapAttempts > 3 || (isLongExposure_.load() && snapAttempts != 0)) {
                exposureStatus_.store(ExposureFailed);
                break;
            }
            ++snapAttempts;
        }
        if (needStart) {
            for (int attempt = 0; attempt < 3; ++attempt) {
                CamStart();
                if (BulkStart(frameBytes, isSnapMode_.load())) {
                    needStart = false;
                    break;
                }
                BulkCancel();
                CamStop();
                BulkPipeReset();
                CapturePauseMs(10);
            }
            firstFrame = true;
        }
        if (!reloaded && !needStart) {
            if (triggerMode_.load() && !triggerArmed_.load()) {
                if (deviceGone()) {
                    break;
                }
                std::this_thread::sleep_for(kTriggerPoll);
                continue;
            }
            triggerArmed_.store(false);
            exposureStatus_.store(ExposureWorking);
            if (isLongExposure_.load()) {
                exposureSnapshot = exposureUs_.load();
                reloadsUsed = 0;  // each long exposure may be resent from the held frame
                LongExposureSequence(exposureSnapshot);
            } else if (triggerMode_.load()) {
                FpgaLongExpSet(true);
                CamWaitReady();
                firstFrame = true;
            } else if (firstFrame) {
                CamWaitReady();
            }
        }
        if (exposureUs_.load() != exposureSnapshot) {
            exposureSnapshot = exposureUs_.load();
            firstFrame = true;
        }
        if (captureStopRequested_.load()) {
            exposureStatus_.store(ExposureIdle);
            break;
        }
        uint32_t timeoutMs = frameIntervalUs_.load() / 1000;
        if (firstFrame) {
            timeoutMs *= params_.firstFrameTimeoutFactor;
        }
        if (reloaded || isLongExposure_.load()) {
            timeoutMs = 0;
        }
        firstFrame = false;

        int r = 0;
        uint8_t* slot = nullptr;
        uint32_t pixelSum = 0;
        if (!needStart) {
            slot = ring->AcquireWriteSlot();
            uint32_t length = 0;
            r = BulkReadFrame(slot, length, timeoutMs + 150, streamByteRate_.load(),
                              isSnapMode_.load(), &captureStopRequested_);
            if (captureStopRequested_.load()) {
                exposureStatus_.store(ExposureIdle);
                break;
            }
            if (r == 1) {
                // Read before the commit: from then on a reader may hold the slot.
                pixelSum = GetLe32(slot + 4);
                r = ring->CommitFrame(length, acceptFlaggedFrames_.load());
                if (r == -1) {
                    Trace("TQRCamera::CameraImgRcvThr", "ImgBuf Rcv Err!\n");
                    exposureStatus_.store(ExposureFailed);
                    break;
                }
                if (r == -2) {
                    r = -1;
                }
            }
        }
        reloaded = false;
        if (r == 1) {
            ++fpsFrames;
            const uint32_t divisor = frameBytes / bytesPerPixel / 16;
            imageMean_.store(divisor == 0 ? 0 : pixelSum / divisor);
            imageMeanValid_.store(true);
            errorCount = 0;
            if (isSnapMode_.load() || triggerMode_.load()) {
                exposureStatus_.store(ExposureSuccess);
                if (isSnapMode_.load()) {
                    break;
                }
            }
        }
        // A frame still came: the reads that completed before the device left
        // may hold more.
        if (r != 1 && deviceGone()) {
            break;
        }
        if (needStart) {
            UsbPortReset();
            errorCount = 0;
            Trace("TQRCamera::CameraImgRcvThr", "CamStartFail error! \n");
            continue;
        }
        if (r == -1) {
            Trace("TQRCamera::CameraImgRcvThr", "Drop Frame! \n");
            ++fpsFrames;
            errorCount = 0;
        } else if (r != 1) {
            if (++errorCount >= params_.rcvErrorLimit) {
                UsbPortReset();
                errorCount = 0;
                Trace("TQRCamera::CameraImgRcvThr", "Receive data error! \n");
            }
            BulkCancel();
            bool resent = false;
            if (isLongExposure_.load() && params_.hasImageBuffer &&
                reloadsUsed < params_.reloadRetries && FpgaFrameHeld()) {
                if (ReloadSequence(frameBytes)) {
                    Trace("TQRCamera::CameraImgRcvThr", "Reload Img!\n");
                    ++reloadsUsed;
                    FpgaFrameResend();
                    reloaded = true;
                    resent = true;
                }
            }
            if (resent) {
                continue;
            }
            CamStop();
            BulkPipeReset();
            CapturePauseMs(10);
            receiveFailureCount_.fetch_add(1);
            needStart = true;
        }
        if (triggerMode_.load() && exposureStatus_.load() != ExposureSuccess) {
            exposureStatus_.store(ExposureFailed);
        }
        const auto now = Clock::now();
        const auto elapsedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - fpsWindowStart).count();
        if (elapsedMs > 2000) {
            fps_.store(static_cast<float>(fpsFrames) / static_cast<float>(elapsedMs) * 1000.0f);
            Trace("TQRCamera::CameraImgRcvThr", "FPS: %f \n", static_cast<double>(fps_.load()));
            fpsWindowStart = now;
            fpsFrames = 0;
            if (params_.hwImageMean && (autoExposure_.load() || autoGain_.load())) {
                Trace("TQRCamera::CameraImgRcvThr", "ImgMean %d \n",
                      static_cast<int>(imageMean_.load()));
            }
            if (params_.hwAutoWb && autoWhiteBalance_.load()) {
                int red = 0;
                int green = 0;
                int blue = 0;
                if (FpgaWbGainRead(red, green, blue)) {
                    wbRed_.store(red);
                    wbGreen_.store(green);
                    wbBlue_.store(blue);
                }
                Trace("TQRCamera::CameraImgRcvThr", "AWb R G B %d %d %d\n", wbRed_.load(),
                      wbGreen_.load(), wbBlue_.load());
            }
        }
    }

    CamStop();
    BulkCancel();
    BulkPipeReset();
    receiveFailureCount_.store(0);
    fps_.store(0.0f);
    const bool stopped = captureStopRequested_.load();
    captureRunning_.store(false);
    // A capture that ended by itself (a single frame, a failure) makes no
    // further frame: a reader still waiting gets its answer now. One that was
    // stopped leaves the readers alone: the application's stop has ended
    // them already, and a setter's stop is followed by its restart.
    if (!stopped) {
        frameSignal_.CaptureEnded();
    }
    Trace("TQRCamera::CameraImgRcvThr", "Cam Work Thread Exit!\n");
}

bool TQRCamera::HasReadyFrame() {
    std::lock_guard frame(frameMutex_);
    return frameRing_ && frameRing_->ReadSlotReady();
}

}  // namespace tqr
