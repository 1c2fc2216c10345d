// TQRFrameRing: three frame slots between the capture thread, which fills
// them in order, and delivery, which takes them in the same order. A ready
// slot is never written; when all three are ready new frames are dropped.
#ifndef TQR_ENGINE_FRAME_RING_H
#define TQR_ENGINE_FRAME_RING_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace tqr {

inline constexpr uint32_t kFrameOverheadBytes = 16;  // 12-byte header, 4-byte trailer
inline constexpr uint32_t kFrameHeaderBytes = 12;

// The ring's signal. It belongs to the camera and outlives every ring, so a
// waiting reader can be woken without touching the ring itself.
struct FrameSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool signalled = false;
    uint64_t interrupts = 0;
    // Wakes a waiting reader, which then returns without a frame unless one
    // is ready.
    void Interrupt();
};

class TQRFrameRing {
  public:
    // Throws std::bad_alloc when the slots cannot be allocated.
    TQRFrameRing(uint32_t pixelCapacity, FrameSignal& signal);
    ~TQRFrameRing();
    TQRFrameRing(const TQRFrameRing&) = delete;
    TQRFrameRing& operator=(const TQRFrameRing&) = delete;

    uint32_t FrameCapacity() const { return frameCapacity_; }

    // Discards every queued frame.
    void ResetRing();
    // The buffer of the slot to fill next, its old markers cleared; none when
    // every slot still holds an unread frame.
    uint8_t* AcquireWriteSlot();
    // Checks the frame in the write slot: 1 committed, 0 bad markers or
    // length, -1 the slot is still ready, -2 flagged frame refused.
    int CommitFrame(uint32_t length, bool acceptFlagged);
    // Waits for the oldest frame: its first pixel and pixel byte count, or
    // none on timeout (0 = no wait, negative = 0x10000000 ms), when the wait
    // is interrupted (the capture ended, or the ring is about to be reset),
    // or as soon as the camera is being removed.
    uint8_t* WaitReadSlot(uint32_t& pixelBytes, int timeoutMs, const std::atomic<bool>& removing);
    void ReleaseReadSlot();
    bool ReadSlotReady() const;

  private:
    struct FrameSlot {
        std::unique_ptr<uint8_t[]> buffer;
        uint32_t receivedLength = 0;
        bool ready = false;
    };

    uint32_t frameCapacity_;
    // The signal's mutex also guards indexes, ready flags and lengths.
    FrameSignal& signal_;
    uint8_t writeIndex_ = 0;
    uint8_t readIndex_ = 0;
    std::array<FrameSlot, 3> slots_;
};

}  // namespace tqr

#endif  // TQR_ENGINE_FRAME_RING_H
