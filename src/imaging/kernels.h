// The imaging kernels behind TQRImageProcessor, one table per instruction
// set. The table is chosen once, at first use, from what the processor
// supports (AVX2 on x86-64 when present, NEON on aarch64, otherwise the
// portable build of the same bodies); tests and benchmarks force a path
// through SetKernelPath. Every path gives the bytes of reference_kernels.h.
#ifndef TQR_IMAGING_KERNELS_H
#define TQR_IMAGING_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tqr {

enum class KernelPath { Portable, Avx2, Neon };

struct KernelTable {
    KernelPath path;
    // Output row r (outW pixels) of a bin by f >= 2 of the (outW f) x (outH f)
    // frame into dst, which may be the frame's own row r.
    void (*binRow8)(const uint8_t* frame, uint32_t outW, uint32_t outH, uint32_t r, uint32_t f,
                    bool isColor, uint8_t* dst);
    void (*binRow16)(const uint8_t* frame, uint32_t outW, uint32_t outH, uint32_t r, uint32_t f,
                     bool isColor, uint8_t* dst);
    // dst = src with its n pixels in reverse order; the two do not overlap.
    void (*reverseRow8)(const uint8_t* src, uint8_t* dst, std::size_t n);
    void (*reverseRow16)(const uint8_t* src, uint8_t* dst, std::size_t n);
    // Reverses n pixels in place.
    void (*reverseInPlace8)(uint8_t* data, std::size_t n);
    void (*reverseInPlace16)(uint8_t* data, std::size_t n);
    // Swaps two rows of n bytes that do not overlap.
    void (*swapRows)(uint8_t* a, uint8_t* b, std::size_t n);
    // One converted row (width >= 3) from the mosaic rows above, at and below
    // it. rowIsRed: the row's non-green sites are red; greenFirst: column 1
    // is a green site. RGB24 writes 3 width bytes, MONO8 width bytes.
    void (*rgb24Row)(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t width,
                     bool rowIsRed, bool greenFirst, uint8_t* out);
    void (*mono8Row)(const uint8_t* up, const uint8_t* cur, const uint8_t* down, uint32_t width,
                     bool rowIsRed, bool greenFirst, uint8_t* out);
};

// The table in use.
const KernelTable& Kernels();

// The paths this machine can run, the portable one first.
std::vector<KernelPath> AvailableKernelPaths();

// Switches every later kernel call to path; false (nothing changes) when the
// machine cannot run it. For tests and benchmarks.
bool SetKernelPath(KernelPath path);

const char* KernelPathName(KernelPath path);

// The tables each kernels_<isa>.cpp defines; null where the build has none.
const KernelTable* PortableKernels();
const KernelTable* Avx2Kernels();
const KernelTable* NeonKernels();

// Where the sites of a mosaic row lie, from the pattern of the top-left tile
// (0 RG, 1 BG, 2 GR, 3 GB) and the row's parity.
struct RowSites {
    bool rowIsRed;
    bool greenFirst;  // column 1 is green
};
inline RowSites SitesOfRow(int pattern, uint32_t y) {
    // RG and BG have green at odd x + y, GR and GB at even x + y. Even rows of
    // RG and GR hold red, of BG and GB blue.
    const bool evenRow = y % 2 == 0;
    const bool greenAtOddSum = pattern == 0 || pattern == 1;
    const bool evenRowsRed = pattern == 0 || pattern == 2;
    return RowSites{evenRow == evenRowsRed, evenRow == greenAtOddSum};
}

}  // namespace tqr

#endif  // TQR_IMAGING_KERNELS_H
