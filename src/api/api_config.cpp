// Configuration items: attributes, values, presets, cooler power, humidity.
#include <cmath>

#include "call_frame.h"
#include "config_table.h"

using namespace tqr;

namespace {

bool ValidItem(TQRConfig id) { return id >= CfgExposure && id <= CfgMonoBin; }

// The item lookup shared by the attribute, get and set functions.
bool Offered(const TQRCamera& camera, TQRConfig id) {
    return ValidItem(id) && BuildConfigList(camera.Params()).Contains(id);
}

}  // namespace

extern "C" {

TQR_API TQRResult TQRGetConfigsCount(int cameraId, int* count) {
    if (count == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *count = BuildConfigList(camera.Params()).count;
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetConfigAttributes(int cameraId, int position, TQRConfigAttributes* attrs) {
    if (attrs == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ConfigList list = BuildConfigList(camera.Params());
                         if (position < 0 || position >= list.count) {
                             return ResultInvalidIndex;
                         }
                         FillAttributes(camera.Params(), list.items[position], *attrs);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetConfigAttributesByConfigID(int cameraId, TQRConfig configId,
                                                   TQRConfigAttributes* attrs) {
    if (attrs == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (!Offered(camera, configId)) {
                             return ResultInvalidConfig;
                         }
                         FillAttributes(camera.Params(), configId, *attrs);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetConfigValueType(TQRConfig configId, TQRValueType* valueType) {
    if (valueType == nullptr) {
        return ResultNullPointer;
    }
    if (!ValidItem(configId)) {
        return ResultInvalidConfig;
    }
    *valueType = ConfigItemFor(configId).type;
    return ResultOk;
}

TQR_API TQRResult TQRGetConfig(int cameraId, TQRConfig configId, TQRConfigValue* value,
                               TQRBool* isAuto) {
    if (value == nullptr && isAuto == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (isAuto != nullptr) {
                             *isAuto = 0;
                         }
                         if (!Offered(camera, configId)) {
                             return ResultInvalidConfig;
                         }
                         int current = 0;
                         bool automatic = false;
                         switch (configId) {
                             case CfgExposure:
                                 current = static_cast<int>(camera.ExposureUs());
                                 automatic = camera.AutoExposure();
                                 break;
                             case CfgGain:
                                 current = static_cast<int>(camera.Gain());
                                 automatic = camera.AutoGain();
                                 break;
                             default:
                                 return ResultOperationFailed;  // not implemented yet
                         }
                         if (value != nullptr) {
                             value->intValue = current;
                         }
                         if (isAuto != nullptr) {
                             *isAuto = automatic ? 1 : 0;
                         }
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetConfig(int cameraId, TQRConfig configId, TQRConfigValue value,
                               TQRBool isAuto) {
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         if (!Offered(camera, configId)) {
                             return ResultInvalidConfig;
                         }
                         if (!ConfigItemFor(configId).writable) {
                             return ResultConfigNotWritable;
                         }
                         const bool automatic = isAuto == 1;
                         const uint32_t raw = static_cast<uint32_t>(value.intValue);
                         switch (configId) {
                             case CfgExposure:
                                 return OkOrFailed(camera.SetExposureItem(raw, automatic));
                             case CfgGain:
                                 return OkOrFailed(camera.SetGainItem(raw, automatic));
                             default:
                                 return ResultOperationFailed;  // not implemented yet
                         }
                     });
}

TQR_API TQRResult TQRSetConfig_M(int cameraId, TQRConfig configId, double value, TQRBool isAuto) {
    if (!ValidItem(configId)) {
        return ResultInvalidConfig;
    }
    TQRConfigValue converted{};
    switch (ConfigItemFor(configId).type) {
        case ValueFloat:
            converted.floatValue = value;
            break;
        case ValueBool:
            converted.boolValue = std::trunc(value) != 0.0 ? 1 : 0;
            break;
        default:
            // Truncated toward zero to 32 bits; values outside the range wrap
            // as a 64-bit integer cut to its low half.
            converted.intValue = std::isfinite(value) && std::fabs(value) < 9.2e18
                                     ? static_cast<int>(static_cast<int64_t>(value))
                                     : 0;
            break;
    }
    return TQRSetConfig(cameraId, configId, converted, isAuto);
}

TQR_API TQRResult TQRGetGainOffset(int cameraId, int* offsetPresetZero, int* offsetPresetUnity,
                                   int* gainPresetHigh, int* offsetPresetHigh, int* hcgGain) {
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         const auto put = [](int* out, uint32_t v) {
                             if (out != nullptr) {
                                 *out = static_cast<int>(v);
                             }
                         };
                         put(offsetPresetZero, p.offsetPresetZero);
                         put(offsetPresetUnity, p.offsetPresetUnity);
                         put(gainPresetHigh, p.gainPresetHigh);
                         put(offsetPresetHigh, p.offsetPresetHigh);
                         put(hcgGain, p.hcgGain);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetGainsAndOffsets(int cameraId, int* gainPresetZero, int* hcgGain,
                                        int* unityGain, int* gainPresetHigh,
                                        int* offsetPresetZero, int* offsetPresetHcg,
                                        int* offsetPresetUnity, int* offsetPresetHigh) {
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         const auto put = [](int* out, uint32_t v) {
                             if (out != nullptr) {
                                 *out = static_cast<int>(v);
                             }
                         };
                         put(gainPresetZero, p.gainPresetZero);
                         put(hcgGain, p.hcgGain);
                         put(unityGain, p.unityGain);
                         put(gainPresetHigh, p.gainPresetHigh);
                         put(offsetPresetZero, p.offsetPresetZero);
                         put(offsetPresetHcg, p.offsetPresetHcg);
                         put(offsetPresetUnity, p.offsetPresetUnity);
                         put(offsetPresetHigh, p.offsetPresetHigh);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetCoolerPower(int cameraId, int /*power*/) {
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera&, TQRCamerasManager&) -> TQRResult {
                         return ResultOperationFailed;  // not implemented yet
                     });
}

TQR_API TQRResult TQRGetHumiAndTemp(int cameraId, float* humidity, float* temperature) {
    if (humidity == nullptr || temperature == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera&, TQRCamerasManager&) -> TQRResult {
                         return ResultOperationFailed;  // not implemented yet
                     });
}

}  // extern "C"
