// TQRFrameRing: three frame slots between the capture thread, which fills
// them in order, and delivery, which takes them in the same order. A ready
// slot is never written, nor one that a reader is processing; when every
// slot is ready or being read new frames are dropped.
#ifndef TQR_ENGINE_FRAME_RING_H
#define TQR_ENGINE_FRAME_RING_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace tqr {

inline constexpr uint32_t kFrameOverheadBytes = 16;  // 12-byte header, 4-byte trailer
inline constexpr uint32_t kFrameHeaderBytes = 12;

// Why a frame wait ends without a frame. A reader notes the counts when its
// call begins and gives up when one of them moves.
struct WaitEpoch {
    uint64_t cancels = 0;  // the application started or stopped, or the ring went
    uint64_t ends = 0;     // the capture ended by itself: no further frame comes
};

// The ring's signal. It belongs to the camera and outlives every ring, so a
// waiting reader can be woken without touching the ring itself.
struct FrameSignal {
    std::mutex mutex;
    std::condition_variable cv;
    WaitEpoch epoch;
    WaitEpoch Now();
    // Ends every frame wait at once.
    void Cancel();
    // Ends the frame waits that find no ready frame.
    void CaptureEnded();
};

class TQRFrameRing {
  public:
    // A slot taken for delivery: its first pixel and pixel byte count.
    struct ReadSlot {
        uint8_t* pixels = nullptr;
        uint32_t pixelBytes = 0;
        uint8_t index = 0;
    };
    enum class Take { Taken, Discarded, None };

    // Throws std::bad_alloc when the slots cannot be allocated.
    TQRFrameRing(uint32_t pixelCapacity, FrameSignal& signal);
    ~TQRFrameRing();
    TQRFrameRing(const TQRFrameRing&) = delete;
    TQRFrameRing& operator=(const TQRFrameRing&) = delete;

    uint32_t FrameCapacity() const { return frameCapacity_; }

    // Discards every queued frame; slots being read stay with their readers.
    void ResetRing();
    // The buffer of the slot to fill next, its old markers cleared; none when
    // that slot still holds an unread frame or is being read.
    uint8_t* AcquireWriteSlot();
    // Checks the frame in the write slot: 1 committed, 0 bad markers or
    // length, -1 the slot is not free, -2 flagged frame refused.
    int CommitFrame(uint32_t length, bool acceptFlagged);
    enum class Wait { Ready, Ended, TimedOut };
    // Waits until the oldest frame is ready, at most until deadline. Ended at
    // once when a cancel count moved past `since` or the camera is being
    // removed, and when the capture ended by itself (ends moved) with no
    // frame ready.
    Wait WaitReady(std::chrono::steady_clock::time_point deadline, const WaitEpoch& since,
                   const std::atomic<bool>& removing);
    // Takes the oldest ready frame for delivery when it holds expectedBytes
    // of pixels; one of another length is discarded (queued under settings
    // that have changed). None when no frame is ready.
    Take TakeReadSlot(uint64_t expectedBytes, ReadSlot& slot);
    // Gives a taken slot back to the capture thread.
    void ReleaseReadSlot(const ReadSlot& slot);
    bool ReadSlotReady() const;

  private:
    struct FrameSlot {
        std::unique_ptr<uint8_t[]> buffer;
        uint32_t receivedLength = 0;
        bool ready = false;    // holds a committed frame not yet taken
        bool reading = false;  // taken by a reader that is processing it
    };

    uint32_t frameCapacity_;
    // The signal's mutex also guards indexes, flags and lengths.
    FrameSignal& signal_;
    uint8_t writeIndex_ = 0;
    uint8_t readIndex_ = 0;
    std::array<FrameSlot, 3> slots_;
};

}  // namespace tqr

#endif  // TQR_ENGINE_FRAME_RING_H
