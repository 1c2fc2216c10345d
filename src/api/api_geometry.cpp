// Image geometry, pixel format and sensor mode functions.
#include <algorithm>
#include <cstring>

#include "call_frame.h"

using namespace tqr;

namespace {

// The id is the value that models list in sensorModeIds; it is not the position that callers pass.
struct SensorModeRow {
    int id;
    const char* name;
    const char* description;
};

// The readout modes a model may list by id.
constexpr SensorModeRow kSensorModeTable[] = {
    {0, "Normal", "The default mode, has relatively high frame rate."},
    {1, "Low Noise", "Low read noise, Frame rate is lower than Normal mode."},
};

// Returns a pointer into the static table, which stays valid and must not be freed, or null for an
// id that has no row.
const SensorModeRow* SensorModeById(int id) {
    for (const SensorModeRow& row : kSensorModeTable) {
        if (row.id == id) {
            return &row;
        }
    }
    return nullptr;
}

// The upper bound for every position check and loop over modes in this file. It is 0 for a model
// without modes, and the cap at kMaxSensorModes limits how far sensorModeIds is read. The explicit
// int lets std::min compare a count and a constant of different types.
int ModeCount(const ModelParams& p) {
    return p.sensorModesSupported ? std::min<int>(p.sensorModeCount, kMaxSensorModes) : 0;
}

}  // namespace

extern "C" {

// The getters here use Open::Required, not Open::Device: they answer from the camera object, so
// they still work on an open camera whose device has gone.
TQR_API TQRResult TQRGetImageBin(int cameraId, int* bin) {
    if (bin == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *bin = camera.Binning();
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetImageBin(int cameraId, int bin) {
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Support for the factor is not checked here; a false from the camera
                         // becomes ResultOperationFailed.
                         return OkOrFailed(camera.SetImageBin(static_cast<uint8_t>(bin & 0xFF)));
                     });
}

// Both pointers are checked before the camera is looked up, so a call with one null pointer writes
// neither value.
TQR_API TQRResult TQRGetImageSize(int cameraId, int* width, int* height) {
    if (width == nullptr || height == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *width = static_cast<int>(camera.ImageWidth());
                         *height = static_cast<int>(camera.ImageHeight());
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetImageSize(int cameraId, int width, int height) {
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Must come before the casts: as uint32_t, -1 would turn into 4294967295.
                         // The check sits inside the body, so a closed camera answers
                         // ResultNotOpened even when the size is bad too.
                         if (width <= 0 || height <= 0) {
                             return ResultInvalidArgs;
                         }
                         return OkOrFailed(camera.SetImageSize(static_cast<uint32_t>(width),
                                                               static_cast<uint32_t>(height)));
                     });
}

TQR_API TQRResult TQRGetImageStartPos(int cameraId, int* x, int* y) {
    if (x == nullptr || y == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *x = static_cast<int>(camera.StartX());
                         *y = static_cast<int>(camera.StartY());
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetImageStartPos(int cameraId, int x, int y) {
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Zero is allowed, unlike for the size, because 0, 0 is the first pixel
                         // of the sensor area.
                         if (x < 0 || y < 0) {
                             return ResultInvalidArgs;
                         }
                         return OkOrFailed(camera.PlaceWindowStart(x, y));
                     });
}

TQR_API TQRResult TQRGetImageFormat(int cameraId, TQRImgFormat* format) {
    if (format == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *format = camera.ImageFormat();
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetImageFormat(int cameraId, TQRImgFormat format) {
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // A C caller can pass any integer as the enum, so the value is checked
                         // against the first and last format. A format in this range that the
                         // model does not list is not caught here; TQRGetCameraProperties reports
                         // the supported ones.
                         if (format < FormatRaw8 || format > FormatMono8) {
                             return ResultInvalidArgs;
                         }
                         return OkOrFailed(camera.SetImageFormat(format));
                     });
}

// A camera without sensor modes gives a count of 0 and ResultOk, while the other three mode
// functions answer ResultAccessDenied. A caller can therefore loop from 0 to the count without a
// special case.
TQR_API TQRResult TQRGetSensorModeCount(int cameraId, int* count) {
    if (count == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *count = ModeCount(camera.Params());
                         return ResultOk;
                     });
}

// The position is an index into the model's own list, not a mode id. If a model lists the ids 1,
// 0, position 0 describes "Low Noise".
TQR_API TQRResult TQRGetSensorModeInfo(int cameraId, int position, TQRSensorModeInfo* info) {
    if (info == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         // Tested before the position, since the count is 0 without modes and each
                         // position would otherwise be reported as a bad argument.
                         if (!p.sensorModesSupported) {
                             return ResultAccessDenied;
                         }
                         if (position < 0 || position >= ModeCount(p)) {
                             return ResultInvalidArgs;
                         }
                         // Clearing both fields does two jobs: strncpy below copies at most size -
                         // 1 characters, so the last byte stays NUL, and an id without a table row
                         // yields two empty strings with ResultOk.
                         std::memset(info->name, 0, sizeof info->name);
                         std::memset(info->description, 0, sizeof info->description);
                         const SensorModeRow* row = SensorModeById(p.sensorModeIds[position]);
                         if (row != nullptr) {
                             std::strncpy(info->name, row->name, sizeof info->name - 1);
                             std::strncpy(info->description, row->description,
                                          sizeof info->description - 1);
                         }
                         return ResultOk;
                     });
}

// The reverse of TQRSetSensorMode: finds the position whose id equals the camera's current mode.
// With the ids 0, 1 and current mode 1, the answer is 1.
TQR_API TQRResult TQRGetSensorMode(int cameraId, int* position) {
    if (position == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         if (!p.sensorModesSupported) {
                             return ResultAccessDenied;
                         }
                         // Stays -1 when the current mode is not in the list; the call then fails
                         // and the caller's value is left alone.
                         int found = -1;
                         for (int i = 0; i < ModeCount(p); ++i) {
                             if (p.sensorModeIds[i] == camera.SensorMode()) {
                                 found = i;  // the last match wins
                             }
                         }
                         if (found < 0) {
                             return ResultOperationFailed;
                         }
                         *position = found;
                         return ResultOk;
                     });
}

// The only function in this file that takes the camera lock, which is held until the mode change
// has returned.
TQR_API TQRResult TQRSetSensorMode(int cameraId, int position) {
    return CallFrame(cameraId, Lock::Camera, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         if (!p.sensorModesSupported) {
                             return ResultAccessDenied;
                         }
                         // Guards the array access below. The camera receives the id stored at
                         // this position, not the position itself.
                         if (position < 0 || position >= ModeCount(p)) {
                             return ResultInvalidArgs;
                         }
                         return OkOrFailed(camera.SetSensorMode(p.sensorModeIds[position]));
                     });
}

}  // extern "C"
