// The ring of 64 asynchronous bulk reads that cuts the bulk-IN stream into
// frames by counting chunks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "trace.h"
#include "tqr_usb.h"

namespace tqr {

// Keeps up to 64 bulk reads queued and joins their chunks into frames. Once the buffers and
// completions exist, BulkStart works out the chunk layout and fills the ring; BulkReadFrame then
// waits for the slots in ring order, copies each chunk out and queues the slot again through
// SubmitSlot. Two counters carry the state: chunkIndex_ is the frame position of the next read to
// submit, ringIndex_ the slot to wait for next. Where several of the locks are taken here, the
// order is bulkMutex_, deviceMutex_, controlMutex_.
bool TQRUsb::UsbBulkBufInit() {
    std::lock_guard bulk(bulkMutex_);
    for (auto& slot : transfers_) {
        slot = TransferSlot{};
    }
    for (auto& slot : transfers_) {
        slot.buffer.reset(new (std::nothrow) uint8_t[kBulkChunkBytes]);
        if (!slot.buffer) {
            Trace("TQRUsb::UsbBulkBufInit", "UsbBulkBufInit Failed, error: %s",
                  "out of memory");
            for (auto& s : transfers_) {
                s.buffer.reset();
            }
            return false;
        }
    }
    for (auto& slot : transfers_) {
        slot.completion = device_ ? device_->CreateCompletion() : nullptr;
        if (!slot.completion) {
            for (auto& s : transfers_) {
                s.completion.reset();
                s.buffer.reset();
            }
            return false;
        }
    }
    return true;
}

void TQRUsb::UsbBulkBufFree() {
    std::lock_guard bulk(bulkMutex_);
    for (auto& slot : transfers_) {
        // The context goes first: releasing it waits until the backend has let
        // go of the buffer.
        slot.context.reset();
        slot.isPending = false;
        slot.completion.reset();
        slot.buffer.reset();
    }
}

// Both callers hold deviceMutex_. The slot takes its frame position from chunkIndex_, which
// advances only on success, so a refused chunk is the next one asked for.
bool TQRUsb::SubmitSlot(TransferSlot& slot, bool singleFrame, bool* refusedForMemory) {
    slot.isFirstChunk = chunkIndex_ == 1;
    slot.isLastChunk = chunkIndex_ == chunksPerFrame_;
    slot.length = slot.isLastChunk ? lastChunkBytes_ : kBulkChunkBytes;
    if (!slot.buffer || !slot.completion) {
        return false;
    }
    int status = 0;
    device_->BulkReadBegin(slot.buffer.get(), slot.length, *slot.completion, slot.context, status);
    // A memory refusal skips AbortPipe so that reads already in flight go on; without the pointer,
    // as in BulkReadFrame, it is treated like any other failure below.
    if (status == kBulkStatusNoMemory && refusedForMemory != nullptr) {
        *refusedForMemory = true;
        slot.context.reset();
        slot.isPending = false;
        return false;
    }
    if (status != 0 || !slot.context) {
        device_->AbortPipe();
        slot.context.reset();
        slot.isPending = false;
        return false;
    }
    slot.isPending = true;
    // Once the last chunk of a single frame is queued, finished slots are not queued again; a
    // frame of more than 64 chunks reuses slots until then.
    if (slot.isLastChunk && singleFrame) {
        requeueEnabled_ = false;
    }
    chunkIndex_ = chunkIndex_ == chunksPerFrame_ ? 1 : chunkIndex_ + 1;
    return true;
}

bool TQRUsb::BulkStart(uint32_t frameBytes, bool singleFrame) {
    std::lock_guard bulk(bulkMutex_);
    std::lock_guard device(deviceMutex_);
    if (!connected_.load() || frameBytes == 0) {
        return false;
    }
    frameBytes_ = frameBytes;
    // A frame of two full chunks plus 100 bytes gives chunksPerFrame_ = 3 and lastChunkBytes_ =
    // 100; an exact multiple keeps a full-size last chunk.
    chunksPerFrame_ = frameBytes / kBulkChunkBytes;
    lastChunkBytes_ = kBulkChunkBytes;
    if (frameBytes % kBulkChunkBytes != 0) {
        chunksPerFrame_ += 1;
        lastChunkBytes_ = frameBytes % kBulkChunkBytes;
    }
    chunkIndex_ = 1;
    ringIndex_ = 0;
    requeueEnabled_ = true;
    ringSlots_ = kBulkRingSize;
    std::size_t submitted = 0;
    for (auto& slot : transfers_) {
        slot.context.reset();
        slot.isPending = false;
        bool refused = false;
        if (!SubmitSlot(slot, singleFrame, &refused)) {
            if (!refused || !KeepReadsThatFit(submitted)) {
                return false;
            }
            break;
        }
        ++submitted;
        if (singleFrame && slot.isLastChunk) {
            break;
        }
    }
    // The version itself is not used; the start succeeds only if this read works with the bulk
    // reads queued.
    uint8_t version = 0;
    if (!FirmwareVersionRead(version)) {
        device_->AbortPipe();
        return false;
    }
    return true;
}

// A submission refused for memory (Linux limits the memory of the transfers
// in flight, 16 MiB by default): the stream goes on with the reads already
// submitted, provided they hold a whole frame (or the whole ring).
bool TQRUsb::KeepReadsThatFit(std::size_t submitted) {
    // A frame of 10 chunks needs 10 reads in flight, one of 200 chunks the full 64.
    const std::size_t needed = std::min<std::size_t>(chunksPerFrame_, kBulkRingSize);
    if (submitted < needed) {
        Trace("TQRUsb::BulkStart", "bulk reads refused for memory: %zu of the %zu of a frame fit",
              submitted, needed);
        device_->AbortPipe();
        return false;
    }
    if (!memoryLimitTraced_) {
        memoryLimitTraced_ = true;
        Trace("TQRUsb::BulkStart",
              "bulk reads refused for memory: streaming with %zu reads in flight instead of %zu "
              "(raise usbfs_memory_mb)",
              submitted, kBulkRingSize);
    }
    // The ring now wraps at this count, so BulkReadFrame stays clear of the slots that got no
    // read.
    ringSlots_ = submitted;
    return true;
}

// Appends at the received offset, so data after a short chunk moves up without a gap. A chunk that
// would overrun the frame is counted but not copied: with frameBytes 100 and received 90, a chunk
// of 20 makes received 110, where it stays, unequal to the frame size.
void CollectChunk(uint8_t* destination, uint32_t frameBytes, const uint8_t* chunk,
                  uint32_t asked, uint32_t arrived, uint32_t& received) {
    const uint32_t n = std::min(arrived, asked);  // never trust a count beyond what was asked for
    if (static_cast<uint64_t>(received) + n <= frameBytes && destination != nullptr) {
        std::memcpy(destination + received, chunk, n);
    }
    if (received <= frameBytes) {
        received += n;
    }
}

namespace {

// A chunk wait is cut into pieces this long so that a stop is seen soon.
constexpr uint32_t kStopPollMs = 10;

}  // namespace

// Returns 1 for a full frame, 0 if the byte count is off at the last chunk, -1 if there was no
// destination, -2 if a slot could not be queued again, and -3 if the read could not go on or was
// stopped. Both locks are held throughout, so BulkCancel on another thread has to wait; the stop
// flag ends the call early.
int TQRUsb::BulkReadFrame(uint8_t* destination, uint32_t& received, uint32_t extraFirstMs,
                          uint32_t streamByteRate, bool singleFrame,
                          const std::atomic<bool>* stop) {
    std::lock_guard bulk(bulkMutex_);
    std::lock_guard device(deviceMutex_);
    if (!connected_.load()) {
        return -3;
    }
    received = 0;
    const uint32_t rate = std::max<uint32_t>(streamByteRate, 1);
    // The rate is in bytes per millisecond, as the quotient is added to milliseconds. A chunk time
    // of 30 ms gives 230, raised to 250; 100 ms gives 300.
    const uint32_t chunkWait = std::max<uint32_t>(250, kBulkChunkBytes / rate + 200);
    const uint32_t firstWait = chunkWait + extraFirstMs;
    for (;;) {
        TransferSlot& slot = transfers_[ringIndex_];
        if (!slot.isPending) {
            return -3;
        }
        uint32_t left = slot.isFirstChunk ? firstWait : chunkWait;
        bool done = false;
        while (!done) {
            if (stop != nullptr && stop->load()) {
                device_->AbortPipe();
                return -3;
            }
            // With a stop flag, a 255 ms wait runs as 25 pieces of 10 ms and one of 5.
            const uint32_t piece = stop != nullptr ? std::min(left, kStopPollMs) : left;
            done = device_->BulkReadWait(*slot.completion, piece);
            left -= piece;
            if (!done && left == 0) {
                device_->AbortPipe();
                return -3;
            }
        }
        uint32_t n = 0;
        // The context stays with the slot for its next read.
        const bool ok = device_->BulkReadFinish(slot.buffer.get(), *slot.completion, *slot.context, n);
        slot.isPending = false;
        if (!ok) {
            slot.context.reset();
            device_->AbortPipe();
            return -3;
        }
        CollectChunk(destination, frameBytes_, slot.buffer.get(), slot.length, n, received);
        // Saved first because SubmitSlot overwrites isLastChunk for the slot's next read.
        const bool wasLast = slot.isLastChunk;
        // A device that has gone takes no more reads, but the chunks it sent
        // before it left still make up their frame.
        if (requeueEnabled_ && !SubmitSlot(slot, singleFrame) && !DeviceGone()) {
            return -2;
        }
        ringIndex_ = static_cast<uint32_t>((ringIndex_ + 1) % ringSlots_);
        if (wasLast) {
            if (destination == nullptr) {
                return -1;
            }
            return received == frameBytes_ ? 1 : 0;
        }
    }
}

void TQRUsb::BulkCancel() {
    std::lock_guard bulk(bulkMutex_);
    std::lock_guard device(deviceMutex_);
    if (!connected_.load()) {
        return;
    }
    device_->AbortPipe();
    for (std::size_t i = 0; i < kBulkRingSize; ++i) {
        // Goes round all 64 slots from the one due next, even when ringSlots_ is smaller.
        TransferSlot& slot = transfers_[(ringIndex_ + i) % kBulkRingSize];
        if (slot.isPending) {
            slot.context.reset();
            slot.isPending = false;
        }
    }
}

bool TQRUsb::BulkPipeReset() {
    {
        std::lock_guard device(deviceMutex_);
        std::lock_guard control(controlMutex_);
        if (!connected_.load()) {
            return false;
        }
        device_->ResetPipe();
    }
    // The locks are released before this pause, so other calls are not held up by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

bool TQRUsb::UsbPortReset() {
    {
        std::lock_guard device(deviceMutex_);
        std::lock_guard control(controlMutex_);
        if (!connected_.load()) {
            return false;
        }
        device_->ResetDevice();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

}  // namespace tqr
