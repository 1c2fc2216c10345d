// The library's trace hook. It takes a function name ("TQRCamera::OpenCamera")
// and a printf-style message. It is switched off: no sink is installed, so the
// texts go nowhere, but every trace point is in place.
#ifndef TQR_USB_TRACE_H
#define TQR_USB_TRACE_H

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace tqr {

using TraceSink = void (*)(const char* function, const char* message);

// The installed sink, none by default; internal tests may install one.
inline std::atomic<TraceSink>& TraceSinkSlot() {
    static std::atomic<TraceSink> sink{nullptr};
    return sink;
}

__attribute__((format(printf, 2, 3))) inline void Trace(const char* function,
                                                        const char* format, ...) {
    TraceSink sink = TraceSinkSlot().load(std::memory_order_acquire);
    if (sink == nullptr) {
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink(function, text);
}

}  // namespace tqr

#endif  // TQR_USB_TRACE_H
