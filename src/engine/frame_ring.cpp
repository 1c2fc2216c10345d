#include "frame_ring.h"

#include <chrono>

namespace tqr {

namespace {
constexpr int kForeverMs = 0x10000000;
}

void FrameSignal::Interrupt() {
    std::lock_guard lock(mutex);
    ++interrupts;
    cv.notify_all();
}

TQRFrameRing::TQRFrameRing(uint32_t pixelCapacity, FrameSignal& signal)
    : frameCapacity_(pixelCapacity + kFrameOverheadBytes), signal_(signal) {
    for (FrameSlot& slot : slots_) {
        slot.buffer = std::make_unique<uint8_t[]>(frameCapacity_);
    }
}

TQRFrameRing::~TQRFrameRing() { signal_.Interrupt(); }

void TQRFrameRing::ResetRing() {
    std::lock_guard lock(signal_.mutex);
    signal_.signalled = false;
    for (FrameSlot& slot : slots_) {
        slot.ready = false;
    }
    writeIndex_ = 0;
    readIndex_ = 0;
}

uint8_t* TQRFrameRing::AcquireWriteSlot() {
    std::lock_guard lock(signal_.mutex);
    FrameSlot& slot = slots_[writeIndex_];
    if (slot.ready) {
        return nullptr;
    }
    // Old markers must not pass the check of a frame that comes short.
    uint8_t* buffer = slot.buffer.get();
    buffer[0] = buffer[1] = 0;
    if (slot.receivedLength > 2 && slot.receivedLength <= frameCapacity_) {
        buffer[slot.receivedLength - 2] = 0;
        buffer[slot.receivedLength - 1] = 0;
    }
    return buffer;
}

int TQRFrameRing::CommitFrame(uint32_t length, bool acceptFlagged) {
    std::lock_guard lock(signal_.mutex);
    FrameSlot& slot = slots_[writeIndex_];
    if (slot.ready) {
        return -1;
    }
    const uint8_t* f = slot.buffer.get();
    if (length < kFrameOverheadBytes || length > frameCapacity_) {
        return 0;
    }
    const bool valid = f[0] == 0x77 && f[1] == 0xEE && f[length - 2] == 0x55 &&
                       f[length - 1] == 0xAA && f[2] == f[length - 3];
    if (!valid) {
        return 0;
    }
    slot.receivedLength = length;
    if (f[length - 4] == 1 && !acceptFlagged) {
        return -2;
    }
    slot.ready = true;
    writeIndex_ = static_cast<uint8_t>((writeIndex_ + 1) % slots_.size());
    signal_.signalled = true;
    signal_.cv.notify_all();
    return 1;
}

uint8_t* TQRFrameRing::WaitReadSlot(uint32_t& pixelBytes, int timeoutMs,
                                    const std::atomic<bool>& removing) {
    std::unique_lock lock(signal_.mutex);
    FrameSlot* slot = &slots_[readIndex_];
    if (!slot->ready) {
        if (timeoutMs == 0) {
            return nullptr;
        }
        const auto wait = std::chrono::milliseconds(timeoutMs < 0 ? kForeverMs : timeoutMs);
        const uint64_t interrupts = signal_.interrupts;
        // The flags are changed before Interrupt() takes the mutex, so a
        // change is either seen here or wakes the wait.
        signal_.cv.wait_for(lock, wait, [&] {
            return signal_.signalled || signal_.interrupts != interrupts || removing.load();
        });
        signal_.signalled = false;
        slot = &slots_[readIndex_];
        if (!slot->ready) {
            return nullptr;
        }
    }
    signal_.signalled = false;
    pixelBytes = slot->receivedLength - kFrameOverheadBytes;
    return slot->buffer.get() + kFrameHeaderBytes;
}

void TQRFrameRing::ReleaseReadSlot() {
    std::lock_guard lock(signal_.mutex);
    if (slots_[readIndex_].ready) {
        slots_[readIndex_].ready = false;
        readIndex_ = static_cast<uint8_t>((readIndex_ + 1) % slots_.size());
    }
}

bool TQRFrameRing::ReadSlotReady() const {
    std::lock_guard lock(signal_.mutex);
    return slots_[readIndex_].ready;
}

}  // namespace tqr
