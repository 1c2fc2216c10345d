/*
 * Hands frames from a capture thread to readers without copying: the pixel bytes are filled and
 * read outside the lock, while flags, indexes and lengths change only under the signal's mutex.
 * The writer pairs AcquireWriteSlot with CommitFrame, and a reader goes through WaitReady,
 * TakeReadSlot and ReleaseReadSlot. A delivered frame's slot moves from free to ready to reading
 * and back to free, and the two flags keep the writer out in between.
 */
#include "frame_ring.h"

namespace tqr {

WaitEpoch FrameSignal::Now() {
    std::lock_guard lock(mutex);
    return epoch;
}

void FrameSignal::Cancel() {
    std::lock_guard lock(mutex);
    // Counts rather than flags mark these events, so nothing has to be reset: a reader that calls
    // Now after a cancel starts from the new count and is not ended by the old one.
    ++epoch.cancels;
    cv.notify_all();
}

void FrameSignal::CaptureEnded() {
    std::lock_guard lock(mutex);
    ++epoch.ends;
    cv.notify_all();
}

TQRFrameRing::TQRFrameRing(uint32_t pixelCapacity, FrameSignal& signal)
    : frameCapacity_(pixelCapacity + kFrameOverheadBytes), signal_(signal) {
    for (FrameSlot& slot : slots_) {
        slot.buffer = std::make_unique<uint8_t[]>(frameCapacity_);
    }
}

TQRFrameRing::~TQRFrameRing() = default;

void TQRFrameRing::ResetRing() {
    std::lock_guard lock(signal_.mutex);
    for (FrameSlot& slot : slots_) {
        slot.ready = false;
    }
    // Filling restarts at the oldest slot no reader holds.
    writeIndex_ = readIndex_;
}

uint8_t* TQRFrameRing::AcquireWriteSlot() {
    std::lock_guard lock(signal_.mutex);
    FrameSlot& slot = slots_[writeIndex_];
    if (slot.ready || slot.reading) {
        return nullptr;
    }
    // Old markers must not pass the check of a frame that comes short.
    uint8_t* buffer = slot.buffer.get();
    buffer[0] = buffer[1] = 0;
    // The end markers sit where the last recorded length put them: after a 1016-byte frame they
    // are bytes 1014 and 1015.
    if (slot.receivedLength > 2 && slot.receivedLength <= frameCapacity_) {
        buffer[slot.receivedLength - 2] = 0;
        buffer[slot.receivedLength - 1] = 0;
    }
    return buffer;
}

int TQRFrameRing::CommitFrame(uint32_t length, bool acceptFlagged) {
    std::lock_guard lock(signal_.mutex);
    FrameSlot& slot = slots_[writeIndex_];
    if (slot.ready || slot.reading) {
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
    // Stored before a flagged frame is refused, so that the next AcquireWriteSlot finds and clears
    // its end markers too.
    slot.receivedLength = length;
    if (f[length - 4] == 1 && !acceptFlagged) {
        return -2;
    }
    slot.ready = true;
    writeIndex_ = static_cast<uint8_t>((writeIndex_ + 1) % slots_.size());
    signal_.cv.notify_all();
    return 1;
}

TQRFrameRing::Wait TQRFrameRing::WaitReady(std::chrono::steady_clock::time_point deadline,
                                           const WaitEpoch& since,
                                           const std::atomic<bool>& removing) {
    std::unique_lock lock(signal_.mutex);
    const auto cancelled = [&] {
        return signal_.epoch.cancels != since.cancels || removing.load();
    };
    const auto ready = [&] { return slots_[readIndex_].ready; };
    const auto ended = [&] { return signal_.epoch.ends != since.ends; };
    // The counts move under the signal's mutex, so a change is either seen
    // here or wakes the wait.
    signal_.cv.wait_until(lock, deadline, [&] { return cancelled() || ready() || ended(); });
    // The order decides: a cancel wins over a queued frame, but a queued frame wins over the
    // capture's own end, so frames committed before that end can still be delivered.
    if (cancelled()) {
        return Wait::Ended;
    }
    if (ready()) {
        return Wait::Ready;
    }
    return ended() ? Wait::Ended : Wait::TimedOut;
}

TQRFrameRing::Take TQRFrameRing::TakeReadSlot(uint64_t expectedBytes, ReadSlot& out) {
    std::lock_guard lock(signal_.mutex);
    FrameSlot& slot = slots_[readIndex_];
    if (!slot.ready) {
        return Take::None;
    }
    const uint8_t index = readIndex_;
    slot.ready = false;
    // Moves on even when the frame is discarded, so one of a stale length cannot block those
    // behind it.
    readIndex_ = static_cast<uint8_t>((readIndex_ + 1) % slots_.size());
    const uint32_t pixelBytes = slot.receivedLength - kFrameOverheadBytes;
    if (pixelBytes != expectedBytes) {
        return Take::Discarded;
    }
    slot.reading = true;
    out = ReadSlot{slot.buffer.get() + kFrameHeaderBytes, pixelBytes, index};
    return Take::Taken;
}

void TQRFrameRing::ReleaseReadSlot(const ReadSlot& slot) {
    std::lock_guard lock(signal_.mutex);
    slots_[slot.index].reading = false;
}

bool TQRFrameRing::ReadSlotReady() const {
    std::lock_guard lock(signal_.mutex);
    return slots_[readIndex_].ready;
}

}  // namespace tqr
