/*
 * Moves configuration values between the SDK's typed union and the forms the tool uses:
 * command-line text, display text, JSON and plain doubles. Which union member counts depends on
 * the item's value type, so the conversions here switch on that type before touching a value.
 * Items are first listed into a vector, then found by name in it, and the found item's configId is
 * what reading and writing take. The functions keep no state of their own; SDK failures come back
 * as a result code or as false with a message.
 */
#include "config_items.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "arguments.h"
#include "text.h"

namespace tqrcap {

// The SDK is asked for the count first and then for each position from 0 to count - 1. If counting
// fails, items keeps its old content; if a later read fails, it holds the items read so far, so
// use it only after true. A count of zero gives an empty list and true.
bool ListConfigItems(const Sdk& sdk, int cameraId, std::vector<TQRConfigAttributes>& items,
                     std::string& error) {
    int count = 0;
    TQRResult r = sdk.getConfigsCount(cameraId, &count);
    if (r != ResultOk) {
        error = "cannot count the configuration items: " + ResultText(sdk, r);
        return false;
    }
    items.clear();
    for (int position = 0; position < count; ++position) {
        TQRConfigAttributes attrs{};
        r = sdk.getConfigAttributes(cameraId, position, &attrs);
        if (r != ResultOk) {
            error = "cannot read configuration item " + std::to_string(position) + ": " +
                    ResultText(sdk, r);
            return false;
        }
        items.push_back(attrs);
    }
    return true;
}

// The result points into items, so the vector must outlive it and must not grow or be cleared
// while the pointer is in use.
const TQRConfigAttributes* FindConfigItem(const std::vector<TQRConfigAttributes>& items,
                                          std::string_view name) {
    for (const TQRConfigAttributes& item : items) {
        if (EqualsIgnoreCase(FieldText(item.name), name)) {
            return &item;
        }
    }
    return nullptr;
}

std::string ItemNames(const std::vector<TQRConfigAttributes>& items) {
    std::string names;
    for (const TQRConfigAttributes& item : items) {
        names += (names.empty() ? "" : ", ") + FieldText(item.name);
    }
    return names;
}

const char* TypeName(TQRValueType type) {
    switch (type) {
        case ValueInt:
            return "int";
        case ValueFloat:
            return "float";
        case ValueBool:
            return "bool";
        default:
            return "unknown type";
    }
}

// Floats are shown with six significant digits, so 0.123456789 prints as 0.123457: fit for
// reading, not for restoring the exact value. A Bool counts as on only when it equals TQRTrue, and
// a type not known here prints "?" rather than a number from the wrong member.
std::string ValueText(TQRValueType type, const TQRConfigValue& value) {
    switch (type) {
        case ValueInt:
            return std::to_string(value.intValue);
        case ValueBool:
            return value.boolValue == TQRTrue ? "1" : "0";
        case ValueFloat: {
            char text[64];
            std::snprintf(text, sizeof text, "%.6g", value.floatValue);
            return text;
        }
        default:
            return "?";
    }
}

// Nine significant digits keep more of a float than ValueText shows. Unlike ValueText, a type not
// known here falls back to the integer member, so the output remains valid JSON.
std::string ValueJson(TQRValueType type, const TQRConfigValue& value) {
    switch (type) {
        case ValueBool:
            return value.boolValue == TQRTrue ? "true" : "false";
        case ValueFloat: {
            // JSON has no spelling for NaN or infinity, and printing them as they are would break
            // the whole document.
            if (!std::isfinite(value.floatValue)) {
                return "null";
            }
            char text[64];
            std::snprintf(text, sizeof text, "%.9g", value.floatValue);
            return text;
        }
        default:
            return std::to_string(value.intValue);
    }
}

// Only the member for type is compared, as the others carry no meaning. Floats must match exactly,
// with no tolerance, and Bools are reduced to on or off first, so two different values that both
// are not TQRTrue count as the same.
bool SameValue(TQRValueType type, const TQRConfigValue& a, const TQRConfigValue& b) {
    switch (type) {
        case ValueFloat:
            return a.floatValue == b.floatValue;
        case ValueBool:
            return (a.boolValue == TQRTrue) == (b.boolValue == TQRTrue);
        default:
            return a.intValue == b.intValue;
    }
}

// kept should be a value read back after the write, because the comparison is between what was
// asked and what the camera holds. The same value prints nothing.
void NoteIfClamped(const TQRConfigAttributes& item, const TQRConfigValue& asked,
                   const TQRConfigValue& kept) {
    const TQRValueType type = item.valueType;
    if (SameValue(type, asked, kept)) {
        return;
    }
    std::printf("note: asked for %s %s; the camera keeps %s (range %s to %s)\n",
                FieldText(item.name).c_str(), ValueText(type, asked).c_str(),
                ValueText(type, kept).c_str(), ValueText(type, item.minValue).c_str(),
                ValueText(type, item.maxValue).c_str());
}

// The item's own minimum decides: with a minimum of 0, -1 is refused, while with a minimum of -40,
// -10 passes. It checks the sign alone, so a value above the maximum passes, and so does every
// Bool.
bool RefuseNegative(const TQRConfigAttributes& item, const TQRConfigValue& value,
                    std::string& error) {
    const bool negative = (item.valueType == ValueInt && value.intValue < 0 &&
                           item.minValue.intValue >= 0) ||
                          (item.valueType == ValueFloat && value.floatValue < 0.0 &&
                           item.minValue.floatValue >= 0.0);
    if (!negative) {
        return true;
    }
    error = FieldText(item.name) + " has no negative values (range " +
            ValueText(item.valueType, item.minValue) + " to " +
            ValueText(item.valueType, item.maxValue) + "); " + ValueText(item.valueType, value) +
            " refused";
    return false;
}

// The value is zeroed first, so an Int or Bool that fails to parse leaves no remains of an earlier
// value. A type not known here is refused whatever the text.
bool ParseConfigValue(TQRValueType type, std::string_view text, TQRConfigValue& value) {
    value = TQRConfigValue{};
    switch (type) {
        case ValueInt: {
            long long number = 0;
            // The limits are those of a 32-bit int, so that the cast below cannot change the
            // number.
            if (!ParseInt(text, INT32_MIN, INT32_MAX, number)) {
                return false;
            }
            value.intValue = static_cast<int>(number);
            return true;
        }
        case ValueFloat:
            return ParseDouble(text, value.floatValue);
        case ValueBool:
            for (const char* on : {"1", "on", "true", "yes"}) {
                if (EqualsIgnoreCase(text, on)) {
                    value.boolValue = TQRTrue;
                    return true;
                }
            }
            for (const char* off : {"0", "off", "false", "no"}) {
                if (EqualsIgnoreCase(text, off)) {
                    value.boolValue = TQRFalse;
                    return true;
                }
            }
            return false;
        default:
            return false;
    }
}

// The reading is reset before the call, so nothing from an earlier item survives in it. Check the
// result before using the value.
TQRResult ReadConfig(const Sdk& sdk, int cameraId, TQRConfig configId, ConfigReading& reading) {
    TQRBool isAuto = TQRFalse;
    reading = ConfigReading{};
    const TQRResult r = sdk.getConfig(cameraId, configId, &reading.value, &isAuto);
    reading.isAuto = isAuto == TQRTrue;
    return r;
}

TQRResult WriteConfig(const Sdk& sdk, int cameraId, TQRConfig configId, double value, bool isAuto) {
    TQRValueType type = ValueInt;
    const TQRResult typed = sdk.getConfigValueType(configId, &type);
    if (typed != ResultOk) {
        return typed;
    }
    TQRConfigValue v{};
    switch (type) {
        case ValueFloat:
            v.floatValue = value;
            break;
        case ValueBool:
            v.boolValue = value != 0.0 ? TQRTrue : TQRFalse;
            break;
        default:
            v.intValue = static_cast<int>(std::lround(value));
            break;
    }
    return sdk.setConfig(cameraId, configId, v, isAuto ? TQRTrue : TQRFalse);
}

}  // namespace tqrcap
