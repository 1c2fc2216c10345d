// The table of kernel cases that every path must pass: each kernel against
// its plain reference (reference_kernels.h), and fused delivery against the
// separate steps, on random frames of odd and even sizes, every Bayer
// pattern, every flip and every bin. Shared by the unit test and by the
// self-contained aarch64 run under qemu, so both check the same things.
// Every buffer is exactly as large as the kernel may touch, so a sanitizer
// build sees any read or write outside it.
#ifndef TQR_TESTS_KERNEL_CASES_H
#define TQR_TESTS_KERNEL_CASES_H

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/image_processor.h"
#include "imaging/kernels.h"
#include "imaging/reference_kernels.h"

namespace tqr::kernel_cases {

using Bytes = std::vector<uint8_t>;

// Runs fast image kernels and plain reference versions on identical random input and records every
// byte difference as text, with no test framework involved. RunFamily builds a Runner, whose Run
// clears the report and enters one loop nest per family. Each nest draws frames from RandomFrame,
// runs both sides and hands the comparison to Check, which counts it and keeps a description on a
// mismatch. The counter seed_ is stepped before each draw, so adding or reordering cases changes
// the data of all later cases in that family.
enum class Family { Bin, Flip, Convert, DeadPixels, Fused };
// Kept by hand: an enumerator added above must be added here, to FamilyName and to Runner::Run as
// well, or a loop over this array passes it by.
inline constexpr Family kFamilies[] = {Family::Bin, Family::Flip, Family::Convert,
                                       Family::DeadPixels, Family::Fused};

inline const char* FamilyName(Family f) {
    switch (f) {
        case Family::Bin:
            return "Bin";
        case Family::Flip:
            return "Flip";
        case Family::Convert:
            return "Convert";
        case Family::DeadPixels:
            return "DeadPixels";
        case Family::Fused:
            return "Fused";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// The count covers passed and failed comparisons alike, so a caller can tell a run without
// failures from one that compared nothing.
struct Report {
    int cases = 0;
    std::vector<std::string> failures;
};

// Size of the result in pixels. The binning cases multiply both sides by the factor to get their
// input, so 7x3 at factor 2 starts from 14x6.
struct Size {
    uint32_t w, h;
};

// Odd and even sizes, the smallest ones, and widths either side of the
// kernels' chunks (128 interior pixels per conversion chunk, 256 outputs per
// bin chunk, 512-byte reversal blocks).
inline constexpr Size kSizes[] = {{1, 1},   {2, 1},   {1, 3},   {1, 7},   {7, 1},   {3, 3},
                                  {4, 3},   {3, 4},   {4, 2},   {5, 4},   {6, 7},   {7, 3},
                                  {17, 9},  {32, 2},  {64, 5},  {65, 3},  {129, 3}, {130, 4},
                                  {131, 67}, {255, 2}, {257, 3}, {300, 2}, {513, 2}};

// Values up to maxValue; 16-bit frames are little-endian words.
inline Bytes RandomFrame(std::size_t pixels, bool is16, uint32_t maxValue, uint32_t seed) {
    // The engine's sequence is fixed by the standard but the distribution's is not, so one seed
    // may give different frames under different standard libraries. Both sides of a comparison
    // still see the same data.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> dist(0, maxValue);
    Bytes f(pixels * (is16 ? 2 : 1));
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint32_t v = dist(rng);
        if (is16) {
            // Stored byte by byte, so the layout does not depend on the host: 0x1234 becomes 0x34,
            // 0x12.
            f[2 * i] = static_cast<uint8_t>(v);
            f[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            // Keeps the low byte only, so 8-bit callers must pass a maxValue of at most 255.
            f[i] = static_cast<uint8_t>(v);
        }
    }
    return f;
}

class Runner {
  public:
    Report Run(Family family) {
        // The report starts anew but seed_ does not: a second Run on the same Runner would draw
        // different frames.
        report_ = Report{};
        switch (family) {
            case Family::Bin:
                Bins();
                break;
            case Family::Flip:
                Flips();
                break;
            case Family::Convert:
                Conversions();
                break;
            case Family::DeadPixels:
                DeadPixels();
                break;
            case Family::Fused:
                FusedDeliveries();
                break;
        }
        return report_;
    }

  private:
    // The description is a callable so that text is built only for a failure. It runs before Check
    // returns, which is why the callers' lambdas may capture loop variables by reference.
    template <typename Describe>
    void Check(bool same, Describe describe) {
        ++report_.cases;
        if (!same) {
            std::ostringstream s;
            describe(s);
            report_.failures.push_back(s.str());
        }
    }

    void Bins() {
        for (bool is16 : {false, true}) {
            for (bool isColor : {false, true}) {
                for (uint32_t factor : {2u, 3u, 4u, 5u}) {
                    // Dividing by the pixels per bin rounds down, which keeps the largest sum in
                    // range: 8-bit at factor 3 gives 255 / 9 = 28, and 9 x 28 = 252.
                    const uint32_t limit = is16 ? 65535 : 255;
                    // Full range saturates most sums; the small range never does.
                    for (uint32_t maxValue : {limit, limit / (factor * factor)}) {
                        for (const Size& s : kSizes) {
                            // Starting from size_t makes the whole product size_t instead of
                            // 32-bit.
                            const std::size_t in = std::size_t{s.w} * factor * s.h * factor;
                            Bytes fast = RandomFrame(in, is16, maxValue, ++seed_);
                            // Binning works in place, so the reference needs its copy before the
                            // kernel runs.
                            Bytes ref = fast;
                            proc_.Bin(fast.data(), s.w, s.h, factor, is16, isColor);
                            ReferenceBin(ref.data(), s.w, s.h, factor, is16, isColor);
                            // Compares the whole input-sized buffer, so the bytes behind the
                            // binned image must match the reference too.
                            Check(fast == ref, [&](std::ostream& o) {
                                o << "bin " << factor << (is16 ? " 16-bit" : " 8-bit")
                                  << (isColor ? " colour" : " mono") << " out " << s.w << "x"
                                  << s.h << " max " << maxValue;
                            });
                        }
                    }
                }
            }
        }
    }

    void Flips() {
        for (bool is16 : {false, true}) {
            for (int dir = 0; dir < 4; ++dir) {
                for (const Size& s : kSizes) {
                    // Bit 0 of dir is horizontal and bit 1 vertical: 0 flips nothing, 3 flips both
                    // ways.
                    const bool horizontal = dir & 1;
                    const bool vertical = dir & 2;
                    Bytes fast = RandomFrame(std::size_t{s.w} * s.h, is16, is16 ? 65535 : 255,
                                             ++seed_);
                    Bytes ref = fast;
                    proc_.Flip(fast.data(), s.w, s.h, is16, horizontal, vertical);
                    ReferenceFlip(ref.data(), s.w, s.h, is16, horizontal, vertical);
                    Check(fast == ref, [&](std::ostream& o) {
                        o << "flip h " << horizontal << " v " << vertical
                          << (is16 ? " 16-bit " : " 8-bit ") << s.w << "x" << s.h;
                    });
                }
            }
        }
    }

    void Conversions() {
        for (int pattern = 0; pattern < 4; ++pattern) {
            for (const Size& s : kSizes) {
                const std::size_t n = std::size_t{s.w} * s.h;
                const Bytes mosaic = RandomFrame(n, false, 255, ++seed_);
                Bytes rgb(3 * n), rgbRef(3 * n), mono(n), monoRef(n);
                // A refusal by either conversion fails both checks below, and if ToRgb24 refuses,
                // ToMono8 is not run at all.
                const bool ok = proc_.ToRgb24(mosaic.data(), rgb.data(), s.w, s.h, pattern) &&
                                proc_.ToMono8(mosaic.data(), mono.data(), s.w, s.h, pattern);
                ReferenceToRgb24(mosaic.data(), rgbRef.data(), s.w, s.h, pattern);
                ReferenceToMono8(mosaic.data(), monoRef.data(), s.w, s.h, pattern);
                Check(ok && rgb == rgbRef, [&](std::ostream& o) {
                    o << "rgb24 pattern " << pattern << " " << s.w << "x" << s.h;
                });
                Check(ok && mono == monoRef, [&](std::ostream& o) {
                    o << "mono8 pattern " << pattern << " " << s.w << "x" << s.h;
                });
            }
        }
    }

    // Dead-pixel lists from sparse to so dense that whole neighbourhoods are
    // dead, with a few positions past the frame's end.
    void DeadPixels() {
        for (bool is16 : {false, true}) {
            for (bool isColor : {false, true}) {
                for (uint32_t percent : {2u, 30u, 90u}) {
                    for (const Size& s : kSizes) {
                        const std::size_t n = std::size_t{s.w} * s.h;
                        // The map and the pixels take separate seeds, so each case uses two.
                        std::mt19937 rng(++seed_);
                        std::vector<uint32_t> map;
                        // Positions are tried in rising order, so the map is sorted without
                        // duplicates. A 1x1 frame tries 0 to 3, of which only 0 lies inside; at 2
                        // percent small frames often get an empty map.
                        for (uint32_t p = 0; p < n + 3; ++p) {
                            if (rng() % 100 < percent) {
                                map.push_back(p);
                            }
                        }
                        Bytes fast = RandomFrame(n, is16, is16 ? 65535 : 255, ++seed_);
                        Bytes ref = fast;
                        // The random 16-bit values also use the four low bits that 0xFFF0 leaves
                        // out, so a difference in how the two sides treat the mask can show.
                        const uint16_t mask = is16 ? 0xFFF0 : 0xFFFF;
                        TQRImageProcessor::CorrectDeadPixels(
                            {fast.data(), s.w, s.h, is16, isColor, mask}, map);
                        ReferenceCorrectDeadPixels({ref.data(), s.w, s.h, is16, isColor, mask},
                                                   map);
                        Check(fast == ref, [&](std::ostream& o) {
                            o << "dead pixels " << percent << "%" << (is16 ? " 16-bit" : " 8-bit")
                              << (isColor ? " colour " : " mono ") << s.w << "x" << s.h;
                        });
                    }
                }
            }
        }
    }

    void FusedDeliveries() {
        using Output = DeliveryPlan::Output;
        // Shared by all cases, so Deliver must give right results with a scratch last used for
        // another size, depth or output.
        DeliveryScratch scratch;
        for (Output output : {Output::Copy, Output::Rgb24, Output::Mono8}) {
            for (bool is16 : {false, true}) {
                if (is16 && output != Output::Copy) {
                    continue;  // conversions take 8-bit mosaics
                }
                for (bool isColor : {false, true}) {
                    for (uint32_t bin : {1u, 2u, 3u, 4u}) {
                        for (int dir = 0; dir < 4; ++dir) {
                            for (const Size& s : kSizes) {
                                FusedCase(output, is16, isColor, bin, dir, s, scratch);
                            }
                        }
                    }
                }
            }
        }
    }

    void FusedCase(DeliveryPlan::Output output, bool is16, bool isColor, uint32_t bin, int dir,
                   const Size& s, DeliveryScratch& scratch) {
        DeliveryPlan plan;
        plan.width = s.w;
        plan.height = s.h;
        plan.softBin = bin;
        plan.is16Bit = is16;
        plan.isColor = isColor;
        plan.flipHorizontal = dir & 1;
        plan.flipVertical = dir & 2;
        plan.output = output;
        // Taken from the running seed instead of a fifth loop. With 23 sizes, each size moves on
        // by 23 mod 4 = 3 patterns per flip and so meets all four patterns over the four flips. An
        // even number of sizes would lose that.
        plan.pattern = static_cast<int>(seed_ % 4);
        const std::size_t in = std::size_t{s.w} * bin * s.h * bin;
        // Bytes per output pixel: three for Rgb24, two for a 16-bit copy, otherwise one.
        const std::size_t outBytes = std::size_t{s.w} * s.h *
                                     (output == DeliveryPlan::Output::Rgb24 ? 3
                                      : is16                               ? 2
                                                                           : 1);
        // Chosen so that some bins overflow and others do not: 8-bit at bin 2 gives 255 / 3 = 85,
        // so four pixels sum to 340 at most and about 170 on average. Bin 1 keeps the full range.
        const uint32_t maxValue = (is16 ? 65535 : 255) / (bin * bin / 2 + 1);
        Bytes frame = RandomFrame(in, is16, maxValue, ++seed_);
        // Each path gets its own copy of the source, so nothing one writes there can reach the
        // other. Only the outputs are compared.
        Bytes steps = frame;
        Bytes fused(outBytes), separate(outBytes);
        proc_.Deliver(frame.data(), fused.data(), plan, scratch);
        proc_.DeliverInSteps(steps.data(), separate.data(), plan);
        Check(fused == separate, [&](std::ostream& o) {
            o << "fused output " << static_cast<int>(output) << (is16 ? " 16-bit" : " 8-bit")
              << (isColor ? " colour" : " mono") << " bin " << bin << " flip " << dir
              << " pattern " << plan.pattern << " " << s.w << "x" << s.h;
        });
    }

    const TQRImageProcessor proc_;
    Report report_;
    uint32_t seed_ = 1;
};

// A new Runner each time restarts the seeds, so a family's frames do not depend on which families
// ran before it.
inline Report RunFamily(Family family) { return Runner().Run(family); }

}  // namespace tqr::kernel_cases

#endif  // TQR_TESTS_KERNEL_CASES_H
