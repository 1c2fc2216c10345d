// The bulk-IN pipe: the host's reads in submission order and the bytes of
// the frame on the pipe, which become available from the frame's ready time
// at the pipe's rate and fill the reads in order.
#ifndef TQR_SIM_BULK_PIPE_H
#define TQR_SIM_BULK_PIPE_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

namespace tqr::sim {

using Clock = std::chrono::steady_clock;
using Time = Clock::time_point;

// The auto-reset event of a completion record; set when a read given it ends.
struct CompletionState {
    std::atomic<bool> signalled{false};
};

enum class ReadStatus : uint8_t { Pending, Completed, Failed };

// One submitted read. The fields change only under the camera's mutex.
struct BulkRead {
    BulkRead(uint8_t* buffer, uint32_t length, std::shared_ptr<CompletionState> completion)
        : buffer(buffer), length(length), completion(std::move(completion)) {}

    uint8_t* const buffer;
    const uint32_t length;
    uint32_t received = 0;
    ReadStatus status = ReadStatus::Pending;
    const std::shared_ptr<CompletionState> completion;
};

class BulkPipe {
  public:
    // Queues a read behind the pending ones.
    void Submit(std::shared_ptr<BulkRead> read);
    // Takes a pending read off the queue (it fails); nothing when it is not queued.
    void Cancel(const BulkRead& read);
    // Every pending read fails.
    void FailAll();

    // A frame is on the pipe and not all of it has been read.
    bool Busy() const { return active_; }
    // Puts a frame on the pipe: its bytes stay where they are until it is read.
    // A stalled frame never delivers a byte; a short one stops halfway through
    // what the read that would take its last byte would have got.
    void Send(const uint8_t* bytes, uint64_t length, Time ready, bool stalled, bool shortChunk);
    // Drops the bytes not yet read. A read that holds part of the frame
    // completes with what it has, so the next frame starts in a fresh read.
    void Discard();

    // Bytes per second, 0 = as fast as the host reads.
    void SetRate(long long bytesPerSecond, Time now);
    long long Rate() const { return rate_; }

    // Moves the bytes available by `to` into the pending reads; the reads
    // queued now have been waiting since `from`.
    void Deliver(Time from, Time to);
    // When the head read can next complete, if it can without a request.
    std::optional<Time> NextProgress() const;
    // When the last frame's last byte was read.
    Time FinishedAt() const { return finishedAt_; }
    // Reads completed or failed so far.
    uint64_t Completions() const { return completions_; }

    // Unplug trigger: the pipe stops once `bytes` more bytes have been read,
    // and UnplugDue() then holds until the trigger is cleared.
    void UnplugAfter(uint64_t bytes) { unplugBudget_ = bytes; }
    bool UnplugDue() const { return unplugBudget_ == uint64_t{0}; }
    void ClearUnplug() { unplugBudget_.reset(); }

  private:
    void Complete(ReadStatus status);
    void CutIfDue();
    uint64_t Available(Time t) const;
    Time AvailableAt(uint64_t bytes) const;

    std::deque<std::shared_ptr<BulkRead>> reads_;
    long long rate_ = 390'000'000;  // USB3 bulk rate
    uint64_t completions_ = 0;

    // The frame on the pipe.
    bool active_ = false;
    const uint8_t* bytes_ = nullptr;
    uint64_t length_ = 0;
    uint64_t sent_ = 0;
    bool stalled_ = false;
    bool shortChunk_ = false;
    // Bytes become available at rate_ from anchorBytes_ at anchorTime_.
    uint64_t anchorBytes_ = 0;
    Time anchorTime_{};
    Time finishedAt_{};

    std::optional<uint64_t> unplugBudget_;  // bytes still to read before the unplug
};

}  // namespace tqr::sim

#endif  // TQR_SIM_BULK_PIPE_H
