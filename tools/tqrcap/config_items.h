// The camera's configuration items as the SDK reports them: looking one up by
// name, reading and writing it with the union member of its type, and the
// text forms of values and types.
#ifndef TQRCAP_CONFIG_ITEMS_H
#define TQRCAP_CONFIG_ITEMS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk.h"

namespace tqrcap {

// Every item the camera offers, in the SDK's order. False with a message when
// the SDK refuses to list them.
bool ListConfigItems(const Sdk& sdk, int cameraId, std::vector<TQRConfigAttributes>& items,
                     std::string& error);

// The item called name (ASCII case-insensitive), or null.
const TQRConfigAttributes* FindConfigItem(const std::vector<TQRConfigAttributes>& items,
                                          std::string_view name);

// "Exposure, Gain, ..." for messages.
std::string ItemNames(const std::vector<TQRConfigAttributes>& items);

const char* TypeName(TQRValueType type);
std::string ValueText(TQRValueType type, const TQRConfigValue& value);
// The value as JSON: a number, or true/false for Bool items.
std::string ValueJson(TQRValueType type, const TQRConfigValue& value);
bool SameValue(TQRValueType type, const TQRConfigValue& a, const TQRConfigValue& b);

// The camera clamps values into an item's range; when kept differs from
// asked, prints "note: asked for NAME ASKED; the camera keeps KEPT (range MIN
// to MAX)". Shared by set and capture.
void NoteIfClamped(const TQRConfigAttributes& item, const TQRConfigValue& asked,
                   const TQRConfigValue& kept);

// False, with a message naming the item, when value is negative and the item
// has no negative values: the interface compares unsigned, so the camera would
// take -1 as the largest value, which is never what a person typing it meant.
bool RefuseNegative(const TQRConfigAttributes& item, const TQRConfigValue& value,
                    std::string& error);

// A value of the given type from command-line text: whole numbers for Int,
// any number for Float, 0/1, on/off, true/false, yes/no for Bool.
bool ParseConfigValue(TQRValueType type, std::string_view text, TQRConfigValue& value);

struct ConfigReading {
    TQRConfigValue value{};
    bool isAuto = false;
};

// TQRGetConfig of one item.
TQRResult ReadConfig(const Sdk& sdk, int cameraId, TQRConfig configId, ConfigReading& reading);

// TQRSetConfig with the member that TQRGetConfigValueType names for the item.
TQRResult WriteConfig(const Sdk& sdk, int cameraId, TQRConfig configId, double value,
                      bool isAuto = false);

}  // namespace tqrcap

#endif  // TQRCAP_CONFIG_ITEMS_H
