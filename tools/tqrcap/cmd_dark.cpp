// tqrcap dark N [--exposure US] [--gain G] [--timeout MS] [--index N]:
// averages N full-frame RAW16 dark frames in the SDK, builds the dead-pixel
// table from them, writes it to the camera's flash and loads it.
#include <cstdio>
#include <optional>
#include <vector>

#include "arguments.h"
#include "camera_session.h"
#include "capture_settings.h"
#include "commands.h"
#include "config_items.h"
#include "interrupt.h"
#include "text.h"

namespace tqrcap {
namespace {

// Checks the arguments before the camera is opened, then runs one straight sequence that returns
// at the first failure. The camera is set to the whole sensor, and its settings are read back to
// size the buffer and the wait. The SDK is asked for a dark before the exposure starts, and frames
// are then pulled until it reports that it has finished. Only after the capture has stopped is the
// table built and switched on, and the figures from those two steps are compared at the end.
constexpr OptionRule kOptions[] = {
    {"--index", true}, {"--exposure", true}, {"--gain", true}, {"--timeout", true}};

constexpr const char* kUsage =
    "usage: tqrcap dark N [--exposure US] [--gain G] [--timeout MS] [--index N]";

// Frames beyond the averaged count that may pass before the SDK must have
// finished the dark: it counts only frames delivered through it.
constexpr int kSpareFrames = 3;

}  // namespace

int RunDark(const Sdk& sdk, CommandArgs args) {
    ParsedArgs parsed;
    std::string error;
    std::optional<long long> index, exposureUs, gain, timeout;
    if (!ParseArguments(args, kOptions, parsed, error) ||
        !IntOption(parsed, "--index", 0, 1000, index, error) ||
        !IntOption(parsed, "--exposure", 1, 2147483647, exposureUs, error) ||
        !IntOption(parsed, "--gain", 0, 2147483647, gain, error) ||
        !IntOption(parsed, "--timeout", 1, 2147483647, timeout, error)) {
        return Fail(kExitUsage, error);
    }
    long long frames = 0;
    // The count is tested first, so positionals[0] is read only when it exists.
    if (parsed.positionals.size() != 1 || !ParseInt(parsed.positionals[0], 1, 1000, frames)) {
        return Fail(kExitUsage, std::string(kUsage) + ", N from 1 to 1000");
    }
    CameraSession camera(sdk);
    if (const int opened = camera.Open(static_cast<int>(index.value_or(0))); opened != kExitOk) {
        return opened;
    }
    const int id = camera.id();
    const TQRCameraProperties& props = camera.props();
    TQRResult r = ResultOk;
    // Captures r by reference, so it reports the result assigned in the condition just before the
    // call. Use it only after a failing call has been stored in r.
    auto failed = [&](const std::string& what) {
        return Fail(kExitFailed, "cannot " + what + ": " + ResultText(sdk, r));
    };
    // An option left out writes nothing, so the camera keeps its present value. These writes come
    // before the read-back below, which therefore sees them.
    if (exposureUs &&
        (r = WriteConfig(sdk, id, CfgExposure, static_cast<double>(*exposureUs))) != ResultOk) {
        return failed("set the exposure");
    }
    if (gain && (r = WriteConfig(sdk, id, CfgGain, static_cast<double>(*gain))) != ResultOk) {
        return failed("set the gain");
    }
    // The SDK accumulates the whole sensor: full size, bin 1, 16-bit.
    if ((r = sdk.setImageBin(id, 1)) != ResultOk) return failed("set bin 1");
    if ((r = sdk.setImageFormat(id, FormatRaw16)) != ResultOk) return failed("select RAW16");
    if ((r = sdk.setImageSize(id, props.maxWidth, props.maxHeight)) != ResultOk) {
        return failed("select the full frame");
    }
    if ((r = sdk.setImageStartPos(id, 0, 0)) != ResultOk) return failed("set the window start");
    // From here on the code works with what the camera reports, not with what was asked: the
    // buffer size, the printed line and the default timeout come from these readings.
    int width = 0, height = 0;
    ConfigReading exposure;
    if ((r = sdk.getImageSize(id, &width, &height)) != ResultOk ||
        (r = ReadConfig(sdk, id, CfgExposure, exposure)) != ResultOk) {
        return failed("read the settings back");
    }
    if (width != props.maxWidth || height != props.maxHeight) {
        return Fail(kExitFailed, "the camera delivers " + std::to_string(width) + "x" +
                                     std::to_string(height) + ", not the full " +
                                     std::to_string(props.maxWidth) + "x" +
                                     std::to_string(props.maxHeight) + " a dark frame needs");
    }

    // The SDK takes the switch and the count by pointer and hands back a count in used. The
    // progress lines and the frame limit follow used, which may differ from requested.
    const TQRBool make = TQRTrue;
    const int requested = static_cast<int>(frames);
    int used = 0;
    if ((r = sdk.setMakeDark(id, &make, &requested, &used)) != ResultOk) {
        return failed("start a dark frame");
    }
    std::printf("%s: averaging %d dark frame%s of %dx%d RAW16, exposure %d us\n",
                camera.label().c_str(), used, used == 1 ? "" : "s", width, height,
                exposure.value.intValue);
    std::fflush(stdout);

    CatchInterrupt();
    // RAW16 takes two bytes a pixel, so a 1920x1080 frame needs 4,147,200 bytes.
    const int bytes = width * height * 2;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(bytes));
    // The exposure is in microseconds and the wait in milliseconds: 2,500,000 us gives 2500 ms
    // plus the margin. The division drops fractions, so at 999 us the margin is the whole wait.
    const int timeoutMs =
        static_cast<int>(timeout.value_or(exposure.value.intValue / 1000 + kFrameMarginMs));
    if ((r = camera.StartExposure(false)) != ResultOk) {
        return failed("start the exposure");
    }
    // The loop has no end condition of its own. With used at 10, up to 13 frames are fetched, and
    // the 14th pass fails with "after 13 frames".
    for (int taken = 1;; ++taken) {
        if (taken > used + kSpareFrames) {
            return Fail(kExitFailed, "the SDK still makes the dark after " +
                                         std::to_string(taken - 1) + " frames");
        }
        if ((r = sdk.getImageData(id, buffer.data(), bytes, timeoutMs)) != ResultOk) {
            return failed("receive dark frame " + std::to_string(taken) + " within " +
                          std::to_string(timeoutMs) + " ms");
        }
        TQRBool making = TQRTrue;
        if ((r = sdk.isMakingDark(id, &making)) != ResultOk) {
            return failed("ask whether the dark is done");
        }
        std::printf("  dark frame %d/%d\n", taken, used);
        std::fflush(stdout);
        // Completion is tested before the interrupt, so an interrupt during the last needed frame
        // no longer stops the run and the table is still written.
        if (making != TQRTrue) {
            break;
        }
        if (Interrupted()) {
            return Fail(kExitInterrupted, "interrupted; no table written");
        }
    }
    // The table is refused while a continuous capture runs.
    camera.StopExposure();

    // Both figures are kept to be compared with the loaded table below.
    int dead = 0;
    unsigned int tableBytes = 0;
    if ((r = sdk.doMakeDps(id, &dead, &tableBytes)) != ResultOk) {
        return failed("build and store the dead-pixel table");
    }
    std::printf("dead-pixel table written to the camera: %d dead pixel%s, %u table bytes\n", dead,
                dead == 1 ? "" : "s", tableBytes);
    const TQRBool enable = TQRTrue;
    if ((r = sdk.setEnableDps(id, &enable)) != ResultOk) {
        return failed("load the new table");
    }
    int loaded = 0;
    unsigned int loadedBytes = 0;
    if ((r = sdk.dpsDeadPixelNumber(id, &loaded, &loadedBytes)) != ResultOk) {
        return failed("read the loaded table's size");
    }
    std::printf("dead-pixel suppression on: %d pixel%s corrected\n", loaded,
                loaded == 1 ? "" : "s");
    // A mismatch in either figure fails the command, but nothing is rolled back: by now the table
    // has been written and suppression switched on.
    if (loaded != dead || loadedBytes != tableBytes) {
        return Fail(kExitFailed, "the loaded table (" + std::to_string(loaded) + " pixels, " +
                                     std::to_string(loadedBytes) +
                                     " bytes) differs from the one written");
    }
    return kExitOk;
}

}  // namespace tqrcap
