/*
 * Fills three 256-entry weight tables once per process; readers get a plain reference without
 * locking, so the fill must come before the first lookup.
 */
#include "luminance.h"

#include <atomic>
#include <mutex>

namespace tqr {

namespace {

LuminanceTables g_tables{};
std::once_flag g_fillOnce;
std::atomic<bool> g_filled{false};

}  // namespace

void FillLuminanceTables() {
    std::call_once(g_fillOnce, [] {
        for (int32_t v = 0; v < 256; ++v) {
            g_tables.red[v] = kLumaWeightRed * v;
            g_tables.green[v] = kLumaWeightGreen * v;
            g_tables.blue[v] = kLumaWeightBlue * v;
        }
        // Pairs with the acquire load below: a thread that reads true also sees the finished
        // entries.
        g_filled.store(true, std::memory_order_release);
    });
}

bool LuminanceTablesFilled() { return g_filled.load(std::memory_order_acquire); }

const LuminanceTables& Luminance() { return g_tables; }

}  // namespace tqr
