// Settings changed from several threads while frames stream: exposure, gain,
// flips, pixel format and region of interest, for a second and a half. Nothing may
// crash or hang, every result must be a legal one, and every delivered frame
// must be whole: a constant pattern whose every byte is 0x5A in each format,
// as long as one of the geometries and formats that were set.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include "settings_support.h"

namespace tqr_it {
namespace {

constexpr auto kRunTime = std::chrono::milliseconds(1500);
constexpr auto kDeadlockAfter = std::chrono::seconds(60);
constexpr int kValue = 0x5A5A;  // RAW8 0x5A, RAW16 0x5A 0x5A, RGB24 0x5A 0x5A 0x5A
constexpr unsigned char kByte = 0x5A;

struct Size {
    int width, height;
};
constexpr Size kSizes[] = {{640, 480}, {320, 240}, {256, 256}};
constexpr std::size_t kLargestFrame = 640 * 480 * 3;

// Problems one worker saw; counted, and the first few kept as text.
struct Findings {
    long good = 0;
    long frames = 0;  // whole frames delivered
    std::vector<std::string> bad;
    void Bad(const std::string& text) {
        if (bad.size() < 10) bad.push_back(text);
    }
    void Expect(const char* call, TQRResult r, std::initializer_list<TQRResult> legal) {
        for (TQRResult l : legal) {
            if (r == l) {
                ++good;
                return;
            }
        }
        Bad(std::string(call) + " = " + std::to_string(r));
    }
};

using SettingsConcurrencyTest = CameraTest;

TEST_F(SettingsConcurrencyTest, SettingsChangeWhileFramesStream) {
    Start(0x6620);  // the smallest sensor of the family
    ASSERT_EQ(TQRSimSetPattern(handle_, TQRSimPatternConstant, kValue), 0);
    MustSet(CfgExposure, 10000);
    ASSERT_EQ(TQRSetImageSize(id_, kSizes[0].width, kSizes[0].height), ResultOk);
    ASSERT_EQ(TQRStartExposure(id_, 0), ResultOk);

    std::set<std::size_t> legalBytes;
    for (const Size& s : kSizes) {
        for (int bpp : {1, 2, 3}) legalBytes.insert(std::size_t(s.width) * s.height * bpp);
    }
    const int id = id_;
    std::vector<unsigned char> buffer(std::size_t(props_.maxWidth) * props_.maxHeight * 3);

    auto reader = [&](Findings& f, int) {
        // Only the part a legal frame can cover is cleared and inspected, plus a margin.
        const std::size_t inspected = kLargestFrame + 4096;
        std::memset(buffer.data(), 0, inspected);
        const TQRResult r =
            TQRGetImageData(id, buffer.data(), static_cast<int>(buffer.size()), 500);
        f.Expect("TQRGetImageData", r, {ResultOk, ResultOperationFailed});
        if (r != ResultOk) return;
        std::size_t k = 0;
        while (k < inspected && buffer[k] == kByte) ++k;
        if (!legalBytes.count(k)) f.Bad("frame of " + std::to_string(k) + " bytes of 0x5A");
        for (std::size_t i = k; i < inspected; ++i) {
            if (buffer[i] != 0) {
                f.Bad("byte " + std::to_string(i) + " = " + std::to_string(buffer[i]) + " after " +
                      std::to_string(k) + " bytes of 0x5A");
                return;
            }
        }
        ++f.frames;
    };
    auto exposure = [&](Findings& f, int n) {
        TQRConfigValue v;
        v.intValue = 10000 + 5000 * (n % 3);
        f.Expect("Exposure", TQRSetConfig(id, CfgExposure, v, 0), {ResultOk});
        v.intValue = 50 * (n % 10);
        f.Expect("Gain", TQRSetConfig(id, CfgGain, v, 0), {ResultOk});
    };
    auto flips = [&](Findings& f, int n) {
        TQRConfigValue v;
        v.intValue = 1;
        f.Expect("Flip", TQRSetConfig(id, CfgFlipNone + n % 4, v, 0), {ResultOk});
        TQRConfigValue read;
        f.Expect("Flip read", TQRGetConfig(id, CfgFlipNone + n % 4, &read, nullptr), {ResultOk});
    };
    auto format = [&](Findings& f, int n) {
        const TQRImgFormat formats[] = {FormatRaw8, FormatRaw16, FormatRgb24};
        f.Expect("TQRSetImageFormat", TQRSetImageFormat(id, formats[n % 3]), {ResultOk});
    };
    auto roi = [&](Findings& f, int n) {
        const Size& s = kSizes[n % 3];
        f.Expect("TQRSetImageSize", TQRSetImageSize(id, s.width, s.height), {ResultOk});
        f.Expect("TQRSetImageStartPos", TQRSetImageStartPos(id, 2 * (n % 100), 4 * (n % 50)),
                 {ResultOk});
    };
    const std::vector<std::function<void(Findings&, int)>> workers = {reader, exposure, flips,
                                                                      format, roi};
    // Format and size changes restart the capture, which takes tens of milliseconds
    // (more in the sanitizer builds on a loaded machine): they come slowly enough
    // to let frames through in between.
    const std::chrono::milliseconds pauses[] = {
        std::chrono::milliseconds(0), std::chrono::milliseconds(5), std::chrono::milliseconds(5),
        std::chrono::milliseconds(300), std::chrono::milliseconds(250)};

    std::vector<Findings> findings(workers.size());
    RunWorkers(workers.size(), kRunTime, kDeadlockAfter, "settings workers",
               [&](std::size_t w, int n) {
                   workers[w](findings[w], n);
                   std::this_thread::sleep_for(pauses[w]);
               });

    const char* names[] = {"reader", "exposure and gain", "flips", "format", "roi"};
    for (std::size_t w = 0; w < findings.size(); ++w) {
        std::ostringstream text;
        for (const std::string& b : findings[w].bad) text << "\n  " << b;
        EXPECT_TRUE(findings[w].bad.empty()) << names[w] << ":" << text.str();
        EXPECT_GT(findings[w].good, 0) << names[w] << " never got through";
    }
    EXPECT_GT(findings[0].frames, 0) << "no frame was delivered";
    // The stream survived: a quiet camera still delivers a whole frame of the last settings.
    EXPECT_EQ(State(id_), StateExposing);
    const std::vector<unsigned char> frame = Frames(2);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(std::count(frame.begin(), frame.end(), kByte), static_cast<long>(frame.size()));
}

}  // namespace
}  // namespace tqr_it
