// The process-wide luminance tables: entry v of each is the colour's weight
// times v, the weights adding up to 1024 so that (R + G + B) >> 10 <= 255.
#ifndef TQR_IMAGING_LUMINANCE_H
#define TQR_IMAGING_LUMINANCE_H

#include <array>
#include <cstdint>

namespace tqr {

struct LuminanceTables {
    std::array<int32_t, 256> red;
    std::array<int32_t, 256> green;
    std::array<int32_t, 256> blue;
};

inline constexpr int32_t kLumaWeightRed = 306;
inline constexpr int32_t kLumaWeightGreen = 601;
inline constexpr int32_t kLumaWeightBlue = 117;
inline constexpr int kLumaShift = 10;
static_assert(kLumaWeightRed + kLumaWeightGreen + kLumaWeightBlue == (1 << kLumaShift));

// Fills the tables the first time it is called from any thread; later calls
// return at once. TQRImageProcessor's constructor calls it.
void FillLuminanceTables();

// True once the tables are filled.
bool LuminanceTablesFilled();

// The tables; valid after FillLuminanceTables().
const LuminanceTables& Luminance();

}  // namespace tqr

#endif  // TQR_IMAGING_LUMINANCE_H
