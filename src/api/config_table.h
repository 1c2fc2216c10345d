// The 31 configuration items: names, descriptions, value types, flags and
// limits, and the list of items each camera offers.
#ifndef TQR_API_CONFIG_TABLE_H
#define TQR_API_CONFIG_TABLE_H

#include <array>
#include <cstddef>

#include "TQRCamera.h"
#include "sensors/model_params.h"

namespace tqr {

inline constexpr int kConfigCount = 31;

struct ConfigItem {
    TQRConfig id;
    const char* name;
    const char* description;
    TQRValueType type;
    bool writable;
};

// The item with that ID (0..30).
const ConfigItem& ConfigItemFor(TQRConfig id);

// A camera's configuration list, in its fixed order.
struct ConfigList {
    std::array<TQRConfig, kConfigCount> items{};
    int count = 0;
    bool Contains(TQRConfig id) const;
};
ConfigList BuildConfigList(const ModelParams& params);

// Fills the attributes of an item the camera offers (name and description
// up to their NUL; the rest of both fields is left as it was).
void FillAttributes(const ModelParams& params, TQRConfig id, TQRConfigAttributes& attrs);

}  // namespace tqr

#endif  // TQR_API_CONFIG_TABLE_H
