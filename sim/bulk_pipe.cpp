/*
 * Copies one frame at a time into the host's queued reads at a limited byte rate. Send anchors the
 * frame at its ready time, Deliver fills the head read with what Available says has arrived, and
 * Complete retires reads as they fill or the frame ends. NextProgress uses the inverse,
 * AvailableAt, to tell when another Deliver can finish a read. Times come in as arguments, and the
 * class takes no lock itself.
 */
#include "bulk_pipe.h"

#include <algorithm>
#include <cstring>

namespace tqr::sim {
namespace {

constexpr long long kNsPerS = 1'000'000'000;

}  // namespace

void BulkPipe::Submit(std::shared_ptr<BulkRead> read) { reads_.push_back(std::move(read)); }

void BulkPipe::Cancel(const BulkRead& read) {
    const auto it = std::find_if(reads_.begin(), reads_.end(),
                                 [&read](const auto& r) { return r.get() == &read; });
    if (it == reads_.end()) return;
    (*it)->status = ReadStatus::Failed;
    (*it)->completion->signalled.store(true);
    reads_.erase(it);
    ++completions_;
}

void BulkPipe::FailAll() {
    while (!reads_.empty()) Complete(ReadStatus::Failed);
}

void BulkPipe::Complete(ReadStatus status) {
    const std::shared_ptr<BulkRead> read = std::move(reads_.front());
    reads_.pop_front();
    // The status goes in before the signal, so a waiter that sees the signal finds the final
    // result.
    read->status = status;
    read->completion->signalled.store(true);
    ++completions_;
}

void BulkPipe::Send(const uint8_t* bytes, uint64_t length, Time ready, bool stalled,
                    bool shortChunk) {
    active_ = true;
    bytes_ = bytes;
    length_ = length;
    sent_ = 0;
    stalled_ = stalled;
    shortChunk_ = shortChunk;
    anchorBytes_ = 0;
    anchorTime_ = ready;
}

void BulkPipe::Discard() {
    if (!active_) return;
    active_ = false;
    if (!reads_.empty() && reads_.front()->received > 0) Complete(ReadStatus::Completed);
}

void BulkPipe::SetRate(long long bytesPerSecond, Time now) {
    if (active_) {
        // For a frame already flowing, bytes that arrived at the old rate stay counted: after 2 s
        // at 100 bytes/s and a change to 50, the anchor is 200, and one second later 250 are
        // available.
        anchorBytes_ = Available(now);
        anchorTime_ = now;
    }
    rate_ = bytesPerSecond;
}

uint64_t BulkPipe::Available(Time t) const {
    if (rate_ == 0) return length_;
    if (t <= anchorTime_) return std::min(anchorBytes_, length_);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - anchorTime_).count();
    // The product would overflow 64 bits after about 47 s at 390,000,000 bytes/s.
    const unsigned __int128 more = static_cast<unsigned __int128>(ns) * rate_ / kNsPerS;
    // CutIfDue can shrink length_ below anchorBytes_; the min keeps the unsigned subtraction from
    // wrapping.
    return more >= length_ - std::min(anchorBytes_, length_)
               ? length_
               : anchorBytes_ + static_cast<uint64_t>(more);
}

Time BulkPipe::AvailableAt(uint64_t bytes) const {
    if (rate_ == 0 || bytes <= anchorBytes_) return anchorTime_;
    // Rounds up so that Available really has the bytes at the returned time: at 3 bytes/s one byte
    // needs 333,333,334 ns, and one nanosecond less would still yield 0.
    const unsigned __int128 ns =
        (static_cast<unsigned __int128>(bytes - anchorBytes_) * kNsPerS + rate_ - 1) / rate_;
    return anchorTime_ + std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// The short-chunk fault cuts the frame once the read that would take its last
// byte is at the head: that read gets half of what it would have got.
void BulkPipe::CutIfDue() {
    if (!shortChunk_ || reads_.empty()) return;
    const BulkRead& head = *reads_.front();
    const uint64_t left = length_ - sent_;
    if (head.length - head.received < left) return;
    // With a 1000-byte frame and 600-byte reads, the second read finds 400 left and the frame now
    // ends at 800.
    length_ = sent_ + left / 2;
    shortChunk_ = false;
}

void BulkPipe::Deliver(Time from, Time to) {
    if (!active_ || stalled_ || UnplugDue()) return;
    while (!reads_.empty()) {
        CutIfDue();
        BulkRead& read = *reads_.front();
        const uint64_t available = Available(to);
        uint64_t n = std::min<uint64_t>(read.length - read.received,
                                        available > sent_ ? available - sent_ : 0);
        if (unplugBudget_) {
            n = std::min(n, *unplugBudget_);
            *unplugBudget_ -= n;
        }
        if (n > 0) {
            std::memcpy(read.buffer + read.received, bytes_ + sent_, n);
            read.received += static_cast<uint32_t>(n);
            sent_ += n;
        }
        if (sent_ == length_) {
            Complete(ReadStatus::Completed);  // a read ends at a frame's last byte
            active_ = false;
            // Takes the time the last byte arrived, or `from` if that is later, but not `to`, so a
            // late call does not postpone the finish.
            finishedAt_ = std::max(AvailableAt(length_), from);
            return;
        }
        if (UnplugDue()) return;  // the device leaves with this read unfinished
        if (read.received < read.length) return;  // waits for more bytes
        Complete(ReadStatus::Completed);
    }
}

std::optional<Time> BulkPipe::NextProgress() const {
    if (!active_ || stalled_ || reads_.empty() || UnplugDue()) return std::nullopt;
    const BulkRead& head = *reads_.front();
    const uint64_t left = length_ - sent_;
    const uint64_t room = head.length - head.received;
    uint64_t target = sent_ + std::min(room, left);
    // Predicts the cut that CutIfDue will make in the next Deliver.
    if (shortChunk_ && room >= left) target = sent_ + left / 2;
    return AvailableAt(target);
}

}  // namespace tqr::sim
