// Configuration items: attributes, values, presets, cooler power, humidity.
#include <cmath>
#include <cstdint>

#include "call_frame.h"
#include "config_table.h"

using namespace tqr;

namespace {

// Relies on the enum order: a new item must lie between CfgExposure and CfgMonoBin to be accepted.
// Being in range does not mean that a given camera has the item; Offered decides that.
bool ValidItem(TQRConfig id) { return id >= CfgExposure && id <= CfgMonoBin; }

// The item lookup shared by the attribute, get and set functions.
bool Offered(const TQRCamera& camera, TQRConfig id) {
    // The range test runs first, so a bad id is refused without building the list. The list comes
    // from the camera's parameters, so the same id can be offered by one model and refused by
    // another.
    return ValidItem(id) && BuildConfigList(camera.Params()).Contains(id);
}

// Writes a preset to an optional output.
void PutPreset(int* out, uint32_t value) {
    // A null output is skipped, which lets a caller ask for just some of the presets.
    if (out != nullptr) {
        *out = static_cast<int>(value);
    }
}

// Carries one reading from ReadItem to TQRGetConfig. ReadItem fills either the integer or the
// float, and TQRGetConfig picks the field by the item's type in the table, so the two must agree:
// a float item stored through asInt would be read back as 0.0.
struct ItemValue {
    int intValue = 0;
    double floatValue = 0.0;
    // Stays false for items that have no automatic mode, since ReadItem sets it just for exposure,
    // gain, offset and white balance.
    bool automatic = false;
};

// The guide direction codes of the four guide items.
uint8_t GuideDirection(TQRConfig id) {
    // The codes do not follow the order of the items, so they cannot be derived by subtraction.
    // The default stands for West; both callers pass nothing but the four guide items.
    switch (id) {
        case CfgGuideNorth:
            return 2;
        case CfgGuideSouth:
            return 3;
        case CfgGuideEast:
            return 0;
        default:
            return 1;  // West
    }
}

// Fills out for one item and answers false when there is no reading. An item added to the table
// needs a case here, or TQRGetConfig answers ResultOperationFailed for it.
bool ReadItem(TQRCamera& camera, TQRConfig id, ItemValue& out) {
    // Brings signed, unsigned and bool getters to the one integer field; a bool becomes 0 or 1.
    const auto asInt = [&out](auto v) { out.intValue = static_cast<int>(v); };
    const bool h = camera.FlipHorizontal();
    const bool v = camera.FlipVertical();
    switch (id) {
        case CfgExposure:
            asInt(camera.ExposureUs());
            out.automatic = camera.AutoExposure();
            return true;
        case CfgGain:
            asInt(camera.Gain());
            out.automatic = camera.AutoGain();
            return true;
        case CfgHardwareBin:
            asInt(camera.HardwareBinRequested());
            return true;
        case CfgTemperature:
            // A model without a temperature sensor reads -300.0, which lies below absolute zero on
            // the Celsius scale and so cannot be mistaken for a measured temperature.
            out.floatValue = camera.Params().hasTempSensor
                                 ? static_cast<double>(camera.SensorTemperature())
                                 : -300.0;
            return true;
        case CfgWbR:
        case CfgWbG:
        case CfgWbB:
            // The subtraction turns the id into a channel index, 0 for CfgWbR. It needs the three
            // white balance ids to be consecutive in the order R, G, B. All three report the same
            // automatic flag.
            asInt(camera.WbValue(id - CfgWbR));
            out.automatic = camera.AutoWhiteBalance();
            return true;
        case CfgOffset:
            asInt(camera.Offset());
            out.automatic = camera.AutoOffset();
            return true;
        case CfgAutoExpMaxGain:
            asInt(camera.AutoExpMaxGain());
            return true;
        case CfgAutoExpMaxExpMs:
            asInt(camera.AutoExpMaxExpMs());
            return true;
        case CfgAutoExpTargetBrightness:
            asInt(camera.AutoExpTargetBrightness());
            return true;
        case CfgGuideNorth:
        case CfgGuideSouth:
        case CfgGuideEast:
        case CfgGuideWest: {
            bool on = false;
            // The one listed item whose read can fail; the others answer true without a test.
            if (!camera.GuideLine(GuideDirection(id), on)) {
                return false;
            }
            asInt(on);
            return true;
        }
        case CfgEGain:
            out.floatValue = static_cast<double>(camera.ElectronsPerAdu());
            return true;
        case CfgCoolerPower:
            // Read-only as an item: WriteItem has no case for it, and the power is set through
            // TQRSetCoolerPower.
            asInt(camera.CoolerPowerPercent());
            return true;
        case CfgTargetTemp:
            asInt(camera.TargetTemperature());
            return true;
        case CfgCooler:
            asInt(camera.CoolerOn());
            return true;
        case CfgHeater:
            asInt(camera.HeaterOn());
            return true;
        case CfgHeaterPower:
            asInt(camera.HeaterPowerPercent());
            return true;
        case CfgFanPower:
            asInt(camera.FanPowerPercent());
            return true;
        case CfgFlipNone:
            // The four flip items present two flags as four exclusive states. With h true and v
            // false, CfgFlipHori reads 1 and the other three read 0.
            asInt(!h && !v);
            return true;
        case CfgFlipHori:
            asInt(h && !v);
            return true;
        case CfgFlipVert:
            asInt(v && !h);
            return true;
        case CfgFlipBoth:
            asInt(h && v);
            return true;
        case CfgFrameLimit:
            asInt(camera.FrameRateLimit());
            return true;
        case CfgHqi:
            // The item is the inverse of the camera's flag. WriteItem inverts as well, so writing
            // 1 stores false and reads back as 1; change both places together.
            asInt(!camera.AcceptFlaggedFrames());
            return true;
        case CfgUsbBandwidthLimit:
            asInt(camera.UsbBandwidthLimit());
            return true;
        case CfgPixelBinSum:
            asInt(camera.PixelBinSum());
            return true;
        case CfgMonoBin:
            asInt(camera.MonoBin());
            return true;
        default:
            return false;
    }
}

// Hands one checked value to the camera's setter in the form that setter takes: unsigned, signed
// or flag. Setters that report success pass it on, while the others count as done. isAuto reaches
// just exposure, gain and the white balance channels; the other items ignore it.
bool WriteItem(TQRCamera& camera, TQRConfig id, TQRConfigValue value, bool isAuto) {
    // A negative value wraps here: -1 becomes 4294967295. Limiting it is left to the setters that
    // take raw, while white balance and target temperature receive the signed value instead.
    const uint32_t raw = static_cast<uint32_t>(value.intValue);
    const bool flag = value.boolValue == 1;  // only 1 is true
    switch (id) {
        case CfgExposure:
            return camera.SetExposureItem(raw, isAuto);
        case CfgGain:
            return camera.SetGainItem(raw, isAuto);
        case CfgHardwareBin:
            return camera.SetHardwareBin(flag);
        case CfgWbR:
        case CfgWbG:
        case CfgWbB:
            return camera.SetWbChannel(id - CfgWbR, value.intValue, isAuto);
        case CfgOffset:
            return camera.SetOffsetItem(raw);
        case CfgAutoExpMaxGain:
            camera.SetAutoExpMaxGain(raw);
            return true;
        case CfgAutoExpMaxExpMs:
            camera.SetAutoExpMaxExpMs(raw);
            return true;
        case CfgAutoExpTargetBrightness:
            camera.SetAutoExpTargetBrightness(raw);
            return true;
        case CfgGuideNorth:
        case CfgGuideSouth:
        case CfgGuideEast:
        case CfgGuideWest:
            return camera.SetST4Guide(GuideDirection(id), flag);
        case CfgTargetTemp:
            return camera.SetTargetTemperature(value.intValue);
        case CfgCooler:
            return camera.SetCoolerOn(flag);
        case CfgHeaterPower:
            return camera.SetHeaterPower(raw);
        case CfgFanPower:
            return camera.SetFanPower(raw);
        case CfgFlipNone:
            // For the flip items the id itself is the choice. Both flags are set in one call and
            // the value is not looked at, so changing from CfgFlipHori to CfgFlipVert needs no
            // step through CfgFlipNone.
            camera.SetFlips(false, false);
            return true;
        case CfgFlipHori:
            camera.SetFlips(true, false);
            return true;
        case CfgFlipVert:
            camera.SetFlips(false, true);
            return true;
        case CfgFlipBoth:
            camera.SetFlips(true, true);
            return true;
        case CfgFrameLimit:
            camera.SetFrameRateLimit(raw);
            return true;
        case CfgHqi:
            camera.SetAcceptFlaggedFrames(!flag);
            return true;
        case CfgUsbBandwidthLimit:
            return camera.SetUsbBandwidthLimit(raw);
        case CfgPixelBinSum:
            return camera.SetPixelBinSum(flag);
        case CfgMonoBin:
            return camera.SetMonoBin(flag);
        default:
            return false;  // read-only items never reach here
    }
}

// Items whose setter only stores the value; every other writable item
// reaches the device.
bool StoresOnly(TQRConfig id) {
    // SetItem uses the answer to decide whether a missing device matters. An item left out of the
    // list falls to false and gets the device test, so list a new item here just when its setter
    // touches no hardware.
    switch (id) {
        case CfgAutoExpMaxGain:
        case CfgAutoExpMaxExpMs:
        case CfgAutoExpTargetBrightness:
        case CfgTargetTemp:
        case CfgFanPower:
        case CfgFlipNone:
        case CfgFlipHori:
        case CfgFlipVert:
        case CfgFlipBoth:
        case CfgHqi:
            return true;
        default:
            return false;
    }
}

// The frame and checks of both setters; convert makes the item's value and
// answers false for a value that is refused (ResultInvalidArgs).
template <class Convert>
TQRResult SetItem(int cameraId, TQRConfig configId, TQRBool isAuto, Convert&& convert) {
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // The order of the checks fixes which result wins: not offered, not
                         // writable, bad value, then device gone. A read-only item on a camera
                         // that has gone is therefore still reported as ResultConfigNotWritable.
                         if (!Offered(camera, configId)) {
                             return ResultInvalidConfig;
                         }
                         // Offered has range-checked the id by now, so the table lookup gets a
                         // listed item.
                         if (!ConfigItemFor(configId).writable) {
                             return ResultConfigNotWritable;
                         }
                         TQRConfigValue value{};
                         // Runs after the id checks because the conversion may look up the item's
                         // type, and before any setter, so a refused value changes nothing.
                         if (!convert(value)) {
                             return ResultInvalidArgs;
                         }
                         // With the device gone, an exposure write stops here, while a target
                         // temperature still goes on to its setter.
                         if (!StoresOnly(configId) && camera.DeviceGone()) {
                             return ResultOperationFailed;
                         }
                         return OkOrFailed(WriteItem(camera, configId, value, isAuto == 1));
                     });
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
                         // Built afresh from the camera's parameters, so a position has meaning
                         // for this camera alone and is not an item id. With a count of 20,
                         // positions 0 to 19 are valid and 20 gets ResultInvalidIndex.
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
                         // Refuses an item this model lacks even though the table knows it, so
                         // attributes are filled just for items that the list by position would
                         // also show.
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
    // No camera is involved: the type belongs to the item, so the call also answers for items that
    // a connected camera does not offer. The range test keeps unknown ids away from the table
    // lookup.
    if (!ValidItem(configId)) {
        return ResultInvalidConfig;
    }
    *valueType = ConfigItemFor(configId).type;
    return ResultOk;
}

TQR_API TQRResult TQRGetConfig(int cameraId, TQRConfig configId, TQRConfigValue* value,
                               TQRBool* isAuto) {
    // Either output may be left out, but not both. A caller can ask for the automatic flag alone.
    if (value == nullptr && isAuto == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // Cleared ahead of the checks, so the flag reads 0 when the item is
                         // refused or its read fails. The value gets no such default and keeps the
                         // caller's content in those cases.
                         if (isAuto != nullptr) {
                             *isAuto = 0;
                         }
                         if (!Offered(camera, configId)) {
                             return ResultInvalidConfig;
                         }
                         ItemValue item;
                         if (!ReadItem(camera, configId, item)) {
                             return ResultOperationFailed;
                         }
                         if (value != nullptr) {
                             // Just float items use the float field. Bool items leave through the
                             // integer field as 0 or 1, like the integers.
                             if (ConfigItemFor(configId).type == ValueFloat) {
                                 value->floatValue = item.floatValue;
                             } else {
                                 value->intValue = item.intValue;
                             }
                         }
                         if (isAuto != nullptr) {
                             *isAuto = item.automatic ? 1 : 0;
                         }
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetConfig(int cameraId, TQRConfig configId, TQRConfigValue value,
                               TQRBool isAuto) {
    // Passes the caller's value on unchanged and never refuses it, so limits are left to the
    // camera's setters.
    return SetItem(cameraId, configId, isAuto, [&](TQRConfigValue& out) {
        out = value;
        return true;
    });
}

TQR_API TQRResult TQRSetConfig_M(int cameraId, TQRConfig configId, double value, TQRBool isAuto) {
    // Answered before the camera is looked up, so an unknown item is reported even when the camera
    // id is wrong too.
    if (!ValidItem(configId)) {
        return ResultInvalidConfig;
    }
    return SetItem(cameraId, configId, isAuto, [&](TQRConfigValue& out) {
        // Comparisons with NaN are false, so without this test it would reach the integer cast
        // below, where the conversion is undefined.
        if (std::isnan(value)) {
            return false;  // no number: refused, nothing changes
        }
        switch (ConfigItemFor(configId).type) {
            case ValueFloat:
                out.floatValue = value;
                break;
            case ValueBool:
                // The fraction is dropped first: 0.5 gives 0, while 2.0 and -1.5 give 1. Writing
                // exactly 1 matters because WriteItem takes no other number as true.
                out.boolValue = std::trunc(value) != 0.0 ? 1 : 0;
                break;
            // The limits are tested ahead of the cast because converting an out-of-range double to
            // int is undefined. For example, 3e9 gives INT32_MAX and -7.9 gives -7.
            default:
                // Truncated toward zero; values outside 32 bits saturate.
                out.intValue = value >= 2147483647.0    ? INT32_MAX
                               : value <= -2147483648.0 ? INT32_MIN
                                                        : static_cast<int>(value);
                break;
        }
        return true;
    });
}

TQR_API TQRResult TQRGetGainOffset(int cameraId, int* offsetPresetZero, int* offsetPresetUnity,
                                   int* gainPresetHigh, int* offsetPresetHigh, int* hcgGain) {
    // The presets are model parameters, not device state, so the camera need not be open and
    // nothing is read from the hardware.
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         PutPreset(offsetPresetZero, p.offsetPresetZero);
                         PutPreset(offsetPresetUnity, p.offsetPresetUnity);
                         PutPreset(gainPresetHigh, p.gainPresetHigh);
                         PutPreset(offsetPresetHigh, p.offsetPresetHigh);
                         PutPreset(hcgGain, p.hcgGain);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRGetGainsAndOffsets(int cameraId, int* gainPresetZero, int* hcgGain,
                                        int* unityGain, int* gainPresetHigh,
                                        int* offsetPresetZero, int* offsetPresetHcg,
                                        int* offsetPresetUnity, int* offsetPresetHigh) {
    // Reads the same parameters as TQRGetGainOffset and adds gainPresetZero, unityGain and
    // offsetPresetHcg. The argument order differs between the two, and since all outputs are int
    // pointers the compiler will not notice a mix-up.
    return CallFrame(cameraId, Lock::None, Open::Any,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         const ModelParams& p = camera.Params();
                         PutPreset(gainPresetZero, p.gainPresetZero);
                         PutPreset(hcgGain, p.hcgGain);
                         PutPreset(unityGain, p.unityGain);
                         PutPreset(gainPresetHigh, p.gainPresetHigh);
                         PutPreset(offsetPresetZero, p.offsetPresetZero);
                         PutPreset(offsetPresetHcg, p.offsetPresetHcg);
                         PutPreset(offsetPresetUnity, p.offsetPresetUnity);
                         PutPreset(offsetPresetHigh, p.offsetPresetHigh);
                         return ResultOk;
                     });
}

TQR_API TQRResult TQRSetCoolerPower(int cameraId, int power) {
    return CallFrame(cameraId, Lock::None, Open::Device,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         // The power goes on as given, with no range test here; the camera's
                         // setter decides what it accepts. CfgCoolerPower is the matching read.
                         return OkOrFailed(camera.SetCoolerPower(power));
                     });
}

TQR_API TQRResult TQRGetHumiAndTemp(int cameraId, float* humidity, float* temperature) {
    // Both outputs are required here, unlike in the preset functions.
    if (humidity == nullptr || temperature == nullptr) {
        return ResultNullPointer;
    }
    return CallFrame(cameraId, Lock::None, Open::Required,
                     [&](TQRCamera& camera, TQRCamerasManager&) -> TQRResult {
                         *humidity = camera.AmbientHumidity();
                         *temperature = camera.AmbientTemperature();
                         return ResultOk;
                     });
}

}  // extern "C"
