/*
 * Describes the configuration items and works out which of them a camera offers and with what
 * limits. BuildConfigList picks item IDs from the feature flags in the model parameters.
 * FillAttributes then takes one ID, joins its fixed table row with the limits that LimitsFor
 * derives from the same parameters, and writes both to the caller's struct. The row's value type
 * decides which member of each value is filled. The code keeps no state between calls and reads no
 * live values from a camera.
 */
#include "config_table.h"

#include <cstring>

namespace tqr {

namespace {

// ConfigItemFor uses the ID as the row number, so the rows must stay in the order of the enum
// values; a moved row would give one item the name, type and flags of another. The size is fixed,
// so a forgotten row still compiles and leaves a zeroed last row with null texts.
constexpr ConfigItem kItems[kConfigCount] = {
    {CfgExposure, "Exposure", "exposure duration(microsecond(us))", ValueInt, true},
    {CfgGain, "Gain", "gain", ValueInt, true},
    {CfgHardwareBin, "HardwareBin", "support hardware bin?", ValueBool, true},
    {CfgTemperature, "Temperature", "sensor temperature(degrees celsius)", ValueFloat, false},
    {CfgWbR, "WB_R", "white balance: red pixels", ValueInt, true},
    {CfgWbG, "WB_G", "white balance: green pixels", ValueInt, true},
    {CfgWbB, "WB_B", "white balance: blue pixels", ValueInt, true},
    {CfgOffset, "Offset", "offset", ValueInt, true},
    {CfgAutoExpMaxGain, "AutoExpMaxGain", "maximum gain value when gain is automatic", ValueInt,
     true},
    {CfgAutoExpMaxExpMs, "AutoExpMaxExpMS",
     "maximum exposure value(ms) when exposure is automatic", ValueInt, true},
    {CfgAutoExpTargetBrightness, "AutoExpTargetBrightness",
     "target brightness value when exposure is automatic", ValueInt, true},
    {CfgGuideNorth, "Guide North", "set and get guide north status(has ST4 port only)", ValueBool,
     true},
    {CfgGuideSouth, "Guide South", "set and get guide south status(has ST4 port only)", ValueBool,
     true},
    {CfgGuideEast, "Guide East", "set and get guide east status(has ST4 port only)", ValueBool,
     true},
    {CfgGuideWest, "Guide West", "set and get guide west status(has ST4 port only)", ValueBool,
     true},
    {CfgEGain, "e/ADU", "e/ADU", ValueFloat, false},
    {CfgCoolerPower, "CoolPowerPerc", "percentage of cooler power", ValueInt, false},
    {CfgTargetTemp, "TargetTemp", "target temperature", ValueInt, true},
    {CfgCooler, "CoolerOn", "turn on/off cooler", ValueBool, true},
    {CfgHeater, "LensHeater", "turn on/off lens heater", ValueBool, false},
    {CfgHeaterPower, "LensHeaterPowerPerc", "percentage of lens heater power", ValueInt, true},
    {CfgFanPower, "FanPowerPerc", "percentage of radiator fan power", ValueInt, true},
    {CfgFlipNone, "Flip None", "the image is not flipped", ValueBool, true},
    {CfgFlipHori, "Flip Hori", "flip the image horizontally", ValueBool, true},
    {CfgFlipVert, "Flip Vert", "flip the image vertically", ValueBool, true},
    {CfgFlipBoth, "Flip Both", "flip the image horizontally and vertically", ValueBool, true},
    {CfgFrameLimit, "FrameLimit", "frame rate limit", ValueInt, true},
    {CfgHqi, "HQI", "high quality image", ValueBool, true},
    {CfgUsbBandwidthLimit, "USBBandWidthLimit", "USB bandwidth limit", ValueInt, true},
    {CfgPixelBinSum, "Pixels Binning Sum", "take the sum of pixels after binning", ValueBool, true},
    {CfgMonoBin, "Mono Bin", "pixel binning will use neighbour pixels", ValueBool, true},
};

// Doubles serve integer, float and boolean items alike; PutValue converts them to the item's own
// type.
struct Limits {
    double minValue;
    double maxValue;
    double defaultValue;
    bool autoSupported;
};

// Most ranges come from the model; the others are constants.
Limits LimitsFor(const ModelParams& p, TQRConfig id) {
    switch (id) {
        case CfgExposure:
            return {double(p.expMinUs), double(p.expMaxUs), double(p.expDefaultUs),
                    p.expAutoSupported != 0};
        case CfgGain:
            return {double(p.gainMin), double(p.gainMax), double(p.gainDefault),
                    p.gainAutoSupported != 0};
        case CfgTemperature:
            return {-50.0, 100.0, 0.0, false};
        // The three colour channels share one range and one auto flag and differ only in their
        // default.
        case CfgWbR:
            return {double(p.wbMin), double(p.wbMax), double(p.wbRDefault), p.wbAutoSupported != 0};
        case CfgWbG:
            return {double(p.wbMin), double(p.wbMax), double(p.wbGDefault), p.wbAutoSupported != 0};
        case CfgWbB:
            return {double(p.wbMin), double(p.wbMax), double(p.wbBDefault), p.wbAutoSupported != 0};
        case CfgOffset:
            return {double(p.offsetMin), double(p.offsetMax), double(p.offsetDefault),
                    p.offsetAutoSupported != 0};
        // The maximum and the default are both the high gain preset, not gainMax, so this item can
        // have a smaller range than CfgGain.
        case CfgAutoExpMaxGain:
            return {double(p.gainMin), double(p.gainPresetHigh), double(p.gainPresetHigh), false};
        case CfgAutoExpMaxExpMs:
            return {double(p.aeMaxExpMsMin), double(p.aeMaxExpMsMax), double(p.aeMaxExpMsDefault),
                    false};
        case CfgAutoExpTargetBrightness:
            return {double(p.aeTargetMin), double(p.aeTargetMax), double(p.aeTargetDefault), false};
        // The range is fixed, but the default carries the model's own value.
        case CfgEGain:
            return {0.0, 10.0, static_cast<double>(p.eAdu), false};
        case CfgCoolerPower:
            return {double(p.coolerPowerMin), double(p.coolerPowerMax),
                    double(p.coolerPowerDefault), false};
        case CfgTargetTemp:
            return {double(p.targetTempMin), double(p.targetTempMax), double(p.targetTempDefault),
                    false};
        case CfgHeaterPower:
            return {double(p.heaterPowerMin), double(p.heaterPowerMax),
                    double(p.heaterPowerDefault), false};
        case CfgFanPower:
            return {double(p.fanPowerMin), double(p.fanPowerMax), double(p.fanPowerDefault), false};
        // The one boolean item that defaults to 1. The other three flip items fall through to the
        // default of 0, so exactly one of the four is on at the start.
        case CfgFlipNone:
            return {0.0, 1.0, 1.0, false};
        case CfgFrameLimit:
            return {double(p.frameLimitMin), double(p.frameLimitMax), double(p.frameLimitDefault),
                    false};
        case CfgUsbBandwidthLimit:
            return {double(p.bandwidthMin), double(p.bandwidthMax), double(p.bandwidthDefault),
                    false};
        // A new item that is not boolean needs its own case above, or it is silently offered with
        // the range 0 to 1.
        default:  // the remaining boolean items
            return {0.0, 1.0, 0.0, false};
    }
}

// Boolean items go to intValue along with the integers; only ValueFloat uses floatValue.
void PutValue(TQRConfigValue& out, TQRValueType type, double value) {
    if (type == ValueFloat) {
        out.floatValue = value;
    } else {
        // Goes through int64_t because casting a double outside the range of int directly is
        // undefined. Fractions are cut toward zero: 2.9 gives 2.
        out.intValue = static_cast<int>(static_cast<int64_t>(value));
    }
}

// The + 1 copies the NUL as well. The length of the field is not known here, so it must hold the
// longest table text plus its NUL.
void CopyText(char* field, const char* text) { std::memcpy(field, text, std::strlen(text) + 1); }

}  // namespace

// The reference points into the static table and stays valid. The ID is not checked, so it must be
// in range.
const ConfigItem& ConfigItemFor(TQRConfig id) { return kItems[id]; }

bool ConfigList::Contains(TQRConfig id) const {
    // Stops at count because the unused entries are zero, which is also a real ID; searching them
    // would report item 0 as present in any list that is not full.
    for (int i = 0; i < count; ++i) {
        if (items[i] == id) {
            return true;
        }
    }
    return false;
}

// The order of the calls is the order of the list. A mono model without offset support starts with
// CfgExposure, CfgGain, CfgAutoExpMaxGain.
ConfigList BuildConfigList(const ModelParams& p) {
    ConfigList list;
    // Has no bounds check: each ID is added at most once, so a model with every option and no
    // image buffer reaches 31, exactly the size of the array. Adding an ID twice could overrun it.
    const auto add = [&list](TQRConfig id) { list.items[list.count++] = id; };
    add(CfgExposure);
    add(CfgGain);
    if (p.isColor) {
        add(CfgWbR);
        add(CfgWbG);
        add(CfgWbB);
        // Offered only on colour models, together with white balance.
        add(CfgMonoBin);
    }
    if (p.offsetSupported) {
        add(CfgOffset);
    }
    add(CfgAutoExpMaxGain);
    add(CfgAutoExpMaxExpMs);
    add(CfgAutoExpTargetBrightness);
    if (p.hasHardwareBin) {
        add(CfgHardwareBin);
    }
    if (p.hasTempSensor) {
        add(CfgTemperature);
    }
    if (p.hasCooler) {
        add(CfgCoolerPower);
        add(CfgTargetTemp);
        add(CfgCooler);
        // Fan power depends on the cooler flag; it has no flag of its own.
        add(CfgFanPower);
    }
    if (p.hasHeater) {
        add(CfgHeater);
        add(CfgHeaterPower);
    }
    if (p.hasGuidePort) {
        add(CfgGuideNorth);
        add(CfgGuideSouth);
        add(CfgGuideEast);
        add(CfgGuideWest);
    }
    add(CfgEGain);
    add(CfgFlipNone);
    add(CfgFlipHori);
    add(CfgFlipVert);
    add(CfgFlipBoth);
    if (p.frameLimitSupported) {
        add(CfgFrameLimit);
    }
    // The condition is inverted: this item is for models without an image buffer.
    if (!p.hasImageBuffer) {
        add(CfgHqi);
    }
    if (p.bandwidthLimitSupported) {
        add(CfgUsbBandwidthLimit);
    }
    add(CfgPixelBinSum);
    return list;
}

// Does not check that the model offers the item; ConfigList::Contains answers that. For an item
// that is not offered it would still fill in limits.
void FillAttributes(const ModelParams& p, TQRConfig id, TQRConfigAttributes& attrs) {
    const ConfigItem& item = ConfigItemFor(id);
    const Limits limits = LimitsFor(p, id);
    attrs.configId = id;
    attrs.isReadable = 1;
    CopyText(attrs.name, item.name);
    CopyText(attrs.description, item.description);
    attrs.isWritable = item.writable ? 1 : 0;
    attrs.isAutoSupported = limits.autoSupported ? 1 : 0;
    // The same type is used for all three values and is stored in valueType, which tells the
    // caller which member to read: for CfgTemperature, 100.0 goes to floatValue, while the limits
    // of CfgGain go to intValue.
    PutValue(attrs.maxValue, item.type, limits.maxValue);
    PutValue(attrs.minValue, item.type, limits.minValue);
    PutValue(attrs.defaultValue, item.type, limits.defaultValue);
    attrs.valueType = item.type;
}

}  // namespace tqr
