// Frame commit: frames cut into chunks as the bulk reader collects them
// (CollectChunk), committed to the frame ring (CommitFrame) and taken for
// delivery. The device's bytes, chunk sizes and short reads come from the
// input. Checked: a frame is committed exactly when it is whole and its
// markers are right, a reader gets exactly the frames committed since the last
// reset, in order and byte for byte, and a write slot is refused exactly when
// the ring is full.
#include <algorithm>
#include <deque>
#include <vector>

#include "engine/frame_ring.h"
#include "fuzz_targets.h"
#include "usb/tqr_usb.h"

namespace tqr::fuzz {

namespace {

constexpr uint32_t kMaxPixelCapacity = 4096;
constexpr uint32_t kMaxChunksPerFrame = 256;
constexpr int kMaxOperations = 64;
constexpr std::size_t kSlots = 3;

// The device's frame: header and trailer markers, each broken when the input
// says so, around pixels of a pattern.
std::vector<uint8_t> MakeFrame(ByteReader& in, uint32_t frameBytes) {
    const uint8_t flags = in.U8();
    const uint8_t seq = in.U8();
    const uint8_t seed = in.U8();
    std::vector<uint8_t> frame(frameBytes);
    for (uint32_t i = 0; i < frameBytes; ++i) {
        frame[i] = static_cast<uint8_t>(i * seed + seq);
    }
    const auto put = [&](int64_t at, uint8_t value) {
        if (at >= 0 && at < static_cast<int64_t>(frameBytes)) {
            frame[static_cast<std::size_t>(at)] = value;
        }
    };
    put(0, (flags & 1) ? 0x76 : 0x77);
    put(1, 0xEE);
    put(2, seq);
    const int64_t n = frameBytes;
    put(n - 4, (flags & 2) ? 1 : 0);  // the trailer flag
    put(n - 3, (flags & 4) ? static_cast<uint8_t>(seq + 1) : seq);
    put(n - 2, (flags & 8) ? 0x56 : 0x55);
    put(n - 1, 0xAA);
    return frame;
}

// Whether a whole frame passes the commit: the rules of the frame format.
int ExpectedCommit(const std::vector<uint8_t>& f, bool acceptFlagged) {
    const std::size_t n = f.size();
    if (n < kFrameOverheadBytes) {
        return 0;
    }
    if (f[0] != 0x77 || f[1] != 0xEE || f[n - 2] != 0x55 || f[n - 1] != 0xAA || f[2] != f[n - 3]) {
        return 0;
    }
    return f[n - 4] == 1 && !acceptFlagged ? -2 : 1;
}

}  // namespace

int FrameCommitTarget(const uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    FrameSignal signal;
    TQRFrameRing ring(in.U16() % (kMaxPixelCapacity + 1), signal);
    // The capture thread never expects more than the ring holds: the ring is
    // sized for the largest frame.
    const uint32_t frameBytes = 1 + in.U16() % ring.FrameCapacity();
    uint32_t chunkBytes = 1 + in.U16() % frameBytes;
    chunkBytes = std::max(chunkBytes, (frameBytes + kMaxChunksPerFrame - 1) / kMaxChunksPerFrame);

    std::deque<std::vector<uint8_t>> queued;  // committed, not yet taken
    bool holding = false;
    TQRFrameRing::ReadSlot held;

    for (int op = 0; op < kMaxOperations && !in.Empty(); ++op) {
        switch (in.U8() % 5) {
            case 0:
            case 1: {  // one frame from the device
                const std::vector<uint8_t> frame = MakeFrame(in, frameBytes);
                const uint8_t shortChunk = in.U8();  // the chunk that comes short, if any
                const uint32_t shortBytes = in.U16();
                const bool acceptFlagged = (in.U8() & 1) != 0;
                uint8_t* slot = ring.AcquireWriteSlot();
                const bool full = queued.size() == kSlots || (holding && queued.size() == kSlots - 1);
                Check((slot == nullptr) == full, "a write slot is refused exactly when the ring is full");
                uint32_t received = 0;
                uint32_t offset = 0;
                std::vector<uint8_t> chunk;
                for (uint32_t k = 0; offset < frameBytes; ++k) {
                    const uint32_t asked = std::min(chunkBytes, frameBytes - offset);
                    // A short read, or a backend that claims more than asked for.
                    const uint32_t arrived = k == shortChunk ? shortBytes % (2 * asked + 1) : asked;
                    chunk.assign(frame.begin() + offset, frame.begin() + offset + asked);
                    CollectChunk(slot, frameBytes, chunk.data(), asked, arrived, received);
                    Check(received <= frameBytes + asked, "the byte count stays bounded");
                    offset += asked;
                }
                if (slot == nullptr || received != frameBytes) {
                    break;  // a dropped frame or a receive failure: nothing is committed
                }
                const int r = ring.CommitFrame(received, acceptFlagged);
                Check(r == ExpectedCommit(frame, acceptFlagged), "commit follows the frame's markers");
                if (r == 1) {
                    queued.push_back(frame);
                }
                break;
            }
            case 2: {  // delivery takes the oldest frame
                if (holding) {
                    ring.ReleaseReadSlot(held);
                    holding = false;
                }
                const bool expectRight = (in.U8() & 3) != 0;
                const uint64_t expected =
                    expectRight ? frameBytes - std::min(frameBytes, kFrameOverheadBytes) : in.U16();
                TQRFrameRing::ReadSlot slot;
                const TQRFrameRing::Take take = ring.TakeReadSlot(expected, slot);
                Check((take == TQRFrameRing::Take::None) == queued.empty(),
                      "a frame is taken exactly when one was committed");
                if (take == TQRFrameRing::Take::None) {
                    break;
                }
                const std::vector<uint8_t> frame = queued.front();
                queued.pop_front();
                const uint64_t pixels = frame.size() - kFrameOverheadBytes;
                Check((take == TQRFrameRing::Take::Taken) == (pixels == expected),
                      "a frame of another length is discarded");
                if (take == TQRFrameRing::Take::Taken) {
                    Check(slot.pixelBytes == pixels, "the pixel length is the frame's");
                    Check(std::memcmp(slot.pixels, frame.data() + kFrameHeaderBytes, pixels) == 0,
                          "delivered pixels are the device's");
                    held = slot;
                    holding = true;
                }
                break;
            }
            case 3:
                if (holding) {
                    ring.ReleaseReadSlot(held);
                    holding = false;
                }
                break;
            default:
                ring.ResetRing();
                queued.clear();
                break;
        }
        Check(ring.ReadSlotReady() == !queued.empty(), "a frame is ready exactly when one is queued");
    }
    if (holding) {
        ring.ReleaseReadSlot(held);
    }
    return 0;
}

}  // namespace tqr::fuzz
