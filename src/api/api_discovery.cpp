// Discovery, identity and lifecycle functions.
#include <algorithm>
#include <cstring>

#include "call_frame.h"

using namespace tqr;

namespace {

// Clears the field over its whole width, then copies at most width bytes.
template <std::size_t N>
void CopyField(char (&field)[N], const char* text, std::size_t textLength) {
    // The zero fill runs first, so a text shorter than the field is followed by NULs to its end:
    // "abc" in a 16-byte field leaves 13 zero bytes and nothing from the caller's old buffer.
    // Characters past N are dropped.
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, textLength));
}

// Appends text to a 256-byte name, never past 255 characters and its NUL.
void AppendBounded(char (&name)[256], const char* text) {
    // The search stops at 255, so used is at most 255 and the subtraction for room cannot wrap.
    // With 250 characters present, room is 5: an 8-character text is cut to its first 5 and the
    // NUL lands in the last byte, index 255.
    const std::size_t used = strnlen(name, sizeof name - 1);
    const std::size_t room = 255 - used;
    const std::size_t n = std::min(room, std::strlen(text));
    std::memcpy(name + used, text, n);
    name[used + n] = '\0';
}

// Builds the public struct from the model parameters and the camera's own ID and path. The model
// name is copied first and gets its custom ID suffix at the very end.
void FillProperties(const TQRCamera& camera, TQRCameraProperties& props) {
    const ModelParams& p = camera.Params();
    props.cameraId = camera.CameraId();
    props.maxWidth = static_cast<int>(p.maxWidth);
    props.maxHeight = static_cast<int>(p.maxHeight);
    props.bitDepth = static_cast<int>(p.bitDepth);
    props.pixelSizeUm = static_cast<double>(p.pixelSizeUm);
    props.isColor = p.isColor ? 1 : 0;
    props.hasGuidePort = p.hasGuidePort ? 1 : 0;
    props.hasCooler = p.hasCooler ? 1 : 0;
    props.isUsb3 = p.isUsb3 ? 1 : 0;
    props.bayerPattern = p.bayerPattern;

    // An ID may use all 16 bytes and leave no room for a NUL, so its length is taken below with
    // strnlen bounded by the array, not with strlen.
    char customId[16];
    camera.CustomId(customId);
    // Held in a local string so that the pointer from c_str() stays valid until the copy below.
    const std::string path = camera.DevicePath();
    CopyField(props.modelName, p.modelName, strnlen(p.modelName, sizeof p.modelName));
    CopyField(props.customId, customId, strnlen(customId, sizeof customId));
    CopyField(props.serialNumber, p.serialNumber, strnlen(p.serialNumber, sizeof p.serialNumber));
    CopyField(props.sensorName, p.sensorName, strnlen(p.sensorName, sizeof p.sensorName));
    CopyField(props.devicePath, path.c_str(), path.size());

    // Supported factors are packed to the front and the rest stays 0. With 1, 2 and 4 supported,
    // the array begins 1, 2, 4, followed by zeros.
    std::fill(std::begin(props.bins), std::end(props.bins), 0);
    int next = 0;
    for (int f = 1; f <= 4; ++f) {
        if (p.binSupported[f - 1]) {
            props.bins[next++] = f;
        }
    }
    // The same packing for formats, where the loop value is both the index into the support flags
    // and the code that is stored.
    next = 0;
    for (int c = 0; c <= 3; ++c) {
        if (p.formatSupported[c]) {
            props.formats[next++] = c;
        }
    }
    // Formats end with a marker because 0 is itself a format code. If all four are supported the
    // marker goes to index 4, so the array needs at least five entries. Entries after the marker
    // are not written.
    props.formats[next] = FormatEnd;
    props.hasHardwareBin = p.hasHardwareBin ? 1 : 0;
    props.productId = p.productId;

    // Must follow the copy of the model name, which would wipe the suffix. A model "Cam" with the
    // ID "A1" becomes "Cam [A1]"; an empty ID adds no brackets.
    if (customId[0] != '\0') {
        // The 17th byte stays zero, so even a full 16-byte ID is terminated when AppendBounded
        // calls strlen on it.
        char id[17] = {};
        std::memcpy(id, customId, sizeof customId);
        AppendBounded(props.modelName, " [");
        AppendBounded(props.modelName, id);
        AppendBounded(props.modelName, "]");
    }
}

}  // namespace

extern "C" {

// Translates a list position into a camera ID and hands over to the by-ID function. No ID is known
// at the start, so this part runs outside CallFrame and needs its own catch to keep exceptions
// from reaching the C caller.
TQR_API TQRResult TQRGetCameraProperties(int cameraIndex, TQRCameraProperties* props) {
    if (props == nullptr) {
        return ResultNullPointer;
    }
    try {
        std::shared_ptr<TQRCamerasManager> registry = TQRCamerasManager::Instance();
        if (!registry || cameraIndex < 0 || cameraIndex >= registry->DeviceCount()) {
            return ResultInvalidIndex;
        }
        const int cameraId = registry->IdForIndex(cameraIndex);
        // Caught here so that the caller is told about the index it passed; the by-ID call would
        // answer ResultInvalidId.
        if (cameraId < 0) {
            return ResultInvalidIndex;
        }
        return TQRGetCameraPropertiesByID(cameraId, props);
    } catch (...) {
        return ResultOperationFailed;
    }
}

// Open::Any lets an application read the properties before it opens the camera.
TQR_API TQRResult TQRGetCameraPropertiesByID(int cameraId, TQRCameraProperties* props) {
    if (props == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Any, [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
        FillProperties(camera, *props);
        return ResultOk;
    });
}

TQR_API TQRResult TQRGetCameraPID(int cameraId, int* productId) {
    if (productId == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Any, [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
        *productId = camera.Params().productId;
        return ResultOk;
    });
}

TQR_API TQRResult TQRGetIsSupportTrigger(int cameraId, TQRBool* supported) {
    if (supported == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Any, [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
        *supported = camera.Params().triggerSupported ? 1 : 0;
        return ResultOk;
    });
}

// Unlike the product ID and trigger queries above, this one needs an open camera whose device is
// still present.
TQR_API TQRResult TQRGetCameraFWAndFPGAVer(int cameraId, int* fwVersion, int* fpgaA, int* fpgaB,
                                           int* fpgaC) {
    if (fwVersion == nullptr || fpgaA == nullptr || fpgaB == nullptr || fpgaC == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         uint8_t firmware = 0;
                         const bool fwOk = camera.FirmwareVersionRead(firmware);
                         // The two reads are independent: a failed firmware read does not stop the
                         // FPGA read, and each group of outputs is written only if its own read
                         // worked. After ResultOperationFailed, one group may therefore hold new
                         // values while the other is unchanged.
                         if (fwOk) {
                             *fwVersion = firmware;
                         }
                         uint8_t a = 0;
                         uint32_t b = 0;
                         uint8_t c = 0;
                         const bool fpgaOk = camera.FpgaVersionRead(a, b, c);
                         if (fpgaOk) {
                             *fpgaA = a;
                             *fpgaB = static_cast<int>(b);
                             *fpgaC = c;
                         }
                         return OkOrFailed(fwOk && fpgaOk);
                     });
}

// A null text is refused only with a positive length. Null with length 0 passes and reaches the
// camera as a zero-length ID.
TQR_API TQRResult TQRSetUserCustomID(int cameraId, const unsigned char* text, int length) {
    if (text == nullptr && length > 0) {
        return ResultNullPointer;  // nothing to store: the ID is kept
    }
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (camera.IsCapturing()) {
                             return ResultExposing;
                         }
                         // Clamps to 0..16, so the cast to uint8_t loses nothing: 20 becomes 16
                         // and -3 becomes 0.
                         int n = (text == nullptr || length <= 0) ? 0 : std::min(length, 16);
                         return OkOrFailed(camera.SetCustomId(text, static_cast<uint8_t>(n)));
                     });
}

// Uses Open::Any because the camera is normally still closed here; a stricter mode would refuse
// every first open.
TQR_API TQRResult TQROpenCamera(int cameraId) {
    return CallFrame(cameraId, Lock::Camera, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager& registry) -> TQRResult {
                         // The position in the enumeration is looked up on each open, as it is a
                         // different number from the camera ID. A negative result ends the call
                         // before the camera is changed.
                         const int index = registry.EnumIndexForId(cameraId);
                         if (index < 0) {
                             return ResultNotConnected;
                         }
                         // The index is handed over before OpenCamera runs.
                         camera.SetUsbIndex(index);
                         return OkOrFailed(camera.OpenCamera());
                     });
}

// Needs a successful TQROpenCamera first; otherwise CallFrame answers ResultNotOpened.
TQR_API TQRResult TQRInitCamera(int cameraId) {
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (camera.InitCamera()) {
                             return ResultOk;
                         }
                         // Asked only after a failed init, and under the same lock, to tell a lack
                         // of memory from other failures.
                         return camera.LastInitAllocFailure() ? ResultAllocFailed
                                                              : ResultOperationFailed;
                     });
}

// Open::Any matters here: with Open::Device, a camera that was unplugged while open would be
// refused and could not be closed. Closing a camera that is not open also returns ResultOk.
TQR_API TQRResult TQRCloseCamera(int cameraId) {
    return CallFrame(cameraId, Lock::Camera, Open::Any, [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
        camera.CloseCamera();
        return ResultOk;
    });
}

}  // extern "C"
