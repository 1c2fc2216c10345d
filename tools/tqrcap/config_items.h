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
