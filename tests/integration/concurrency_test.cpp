// Many caller threads at once while cameras come and go: counts, readers,
// open/close and the bus changing under them. Short, so that the sanitizer
// builds stay quick.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::milliseconds(1000);
// A worker that has not come back this long after the run ended is stuck.
constexpr auto kDeadlockAfter = std::chrono::seconds(60);

// What one worker saw: how many calls succeeded, and any result that no
// legal interleaving can give.
struct Tally {
    long ok = 0;
    std::vector<std::string> illegal;
    void Check(const char* call, int id, TQRResult result, std::initializer_list<TQRResult> legal,
               bool success) {
        for (TQRResult r : legal) {
            if (r == result) {
                ok += success ? 1 : 0;
                return;
            }
        }
        if (illegal.size() < 20) {
            std::ostringstream text;
            text << call << "(" << id << ") = " << result;
            illegal.push_back(text.str());
        }
    }
};

class ConcurrencyTest : public SimTest {
  protected:
    // Runs every worker until the run time is over; aborts the process when
    // one of them does not return, so a deadlock fails instead of hanging.
    void Run(std::vector<std::function<void(Tally&)>> workers) {
        tallies.assign(workers.size(), Tally{});
        RunWorkers(workers.size(), kRunTime, kDeadlockAfter, "workers",
                   [&](std::size_t w, int) { workers[w](tallies[w]); });
    }
    std::vector<Tally> tallies;
};

TEST_F(ConcurrencyTest, CountsReadersOpenersAndPlugChurn) {
    // Two cameras that stay plugged throughout, in slots 0 and 1.
    Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);

    auto counter = [](Tally& t) {
        const int n = TQRGetCameraCount();
        t.Check("TQRGetCameraCount", 0, n >= 0 && n <= 16 ? ResultOk : n, {ResultOk}, true);
    };
    auto reader = [](Tally& t) {
        for (int id = 0; id < 16; ++id) {
            TQRCameraProperties props;
            TQRResult r = TQRGetCameraPropertiesByID(id, &props);
            t.Check("TQRGetCameraPropertiesByID", id, r, {ResultOk, ResultInvalidId},
                    r == ResultOk);
            if (r == ResultOk && props.cameraId != id) {
                t.Check("cameraId of the record", id, props.cameraId, {}, false);
            }
            int pid = 0;
            r = TQRGetCameraPID(id, &pid);
            t.Check("TQRGetCameraPID", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
            TQRCameraState state = -1;
            r = TQRGetCameraState(id, &state);
            t.Check("TQRGetCameraState", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
            if (r == ResultOk && state != StateClosed && state != StateOpened) {
                t.Check("state", id, state, {}, false);
            }
            // By index: the slot found for the index may be emptied by a count
            // before the record is read, which then answers as by id.
            r = TQRGetCameraProperties(id, &props);
            t.Check("TQRGetCameraProperties", id, r,
                    {ResultOk, ResultInvalidIndex, ResultInvalidId}, r == ResultOk);
        }
    };
    auto opener = [](Tally& t) {
        for (int id = 0; id < 4; ++id) {
            TQRResult r = TQROpenCamera(id);
            // Failed or not connected: the device left and no count has run yet.
            t.Check("TQROpenCamera", id, r,
                    {ResultOk, ResultInvalidId, ResultOperationFailed, ResultNotConnected},
                    r == ResultOk);
            int fw = 0, a = 0, b = 0, c = 0;
            r = TQRGetCameraFWAndFPGAVer(id, &fw, &a, &b, &c);
            t.Check("TQRGetCameraFWAndFPGAVer", id, r,
                    {ResultOk, ResultInvalidId, ResultNotOpened, ResultOperationFailed},
                    r == ResultOk);
            r = TQRCloseCamera(id);
            t.Check("TQRCloseCamera", id, r, {ResultOk, ResultInvalidId}, r == ResultOk);
        }
    };
    auto plugger = [](Tally& t) {
        // Up to four extra cameras, plugged and unplugged in turn.
        static thread_local std::vector<int> extra;
        if (extra.size() < 4) {
            const int h = TQRSimPlug(kVendorId, extra.size() % 2 ? 0x2901 : 0x5854);
            t.Check("TQRSimPlug", h, h >= 0 ? ResultOk : ResultOperationFailed, {ResultOk}, true);
            if (h >= 0) extra.push_back(h);
        } else {
            for (int h : extra) {
                t.Check("TQRSimUnplug", h, TQRSimUnplug(h) == 0 ? ResultOk : ResultOperationFailed,
                        {ResultOk}, true);
            }
            extra.clear();
        }
    };

    Run({counter, counter, reader, reader, opener, opener, plugger});

    for (std::size_t w = 0; w < tallies.size(); ++w) {
        for (const std::string& text : tallies[w].illegal)
            ADD_FAILURE() << "worker " << w << ": " << text;
        EXPECT_GT(tallies[w].ok, 0) << "worker " << w << " never succeeded";
    }

    // Afterwards the registry is consistent with the bus.
    TQRSimUnplugAll();
    Plug(0x5850);
    Plug(0x6781);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    std::set<int> ids = {IdAt(0), IdAt(1)};
    EXPECT_EQ(ids.size(), 2u);
    for (int id : ids) {
        EXPECT_EQ(TQROpenCamera(id), ResultOk) << id;
        EXPECT_EQ(State(id), StateOpened) << id;
        EXPECT_EQ(TQRCloseCamera(id), ResultOk) << id;
    }
}

// Two threads open and close the same camera while a third counts: the slot
// lock keeps each call whole, and the camera ends in the state of the last call.
TEST_F(ConcurrencyTest, OpenAndCloseOfOneCameraRaceWithCounts) {
    Plug(0x5850);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    auto toggler = [](Tally& t) {
        TQRResult r = TQROpenCamera(0);
        t.Check("TQROpenCamera", 0, r, {ResultOk}, true);
        TQRCameraState state = -1;
        r = TQRGetCameraState(0, &state);
        t.Check("TQRGetCameraState", 0, r, {ResultOk}, true);
        if (state != StateClosed && state != StateOpened) t.Check("state", 0, state, {}, false);
        r = TQRCloseCamera(0);
        t.Check("TQRCloseCamera", 0, r, {ResultOk}, true);
    };
    auto counter = [](Tally& t) {
        const int n = TQRGetCameraCount();
        t.Check("TQRGetCameraCount", 0, n == 1 ? ResultOk : n, {ResultOk}, true);
        t.Check("cameraId at index 0", 0, IdAt(0) == 0 ? ResultOk : ResultInvalidId, {ResultOk},
                true);
    };

    Run({toggler, toggler, counter});

    for (std::size_t w = 0; w < tallies.size(); ++w) {
        for (const std::string& text : tallies[w].illegal)
            ADD_FAILURE() << "worker " << w << ": " << text;
        EXPECT_GT(tallies[w].ok, 0) << "worker " << w;
    }
    EXPECT_EQ(State(0), StateClosed) << "every toggle ends with a close";
    EXPECT_EQ(TQROpenCamera(0), ResultOk);
    EXPECT_EQ(State(0), StateOpened);
}

// The bounded lifecycle test: eight threads make random calls on the
// cameras of slots 0 to 2, open, initialise and close included, while one
// counts and one plugs and unplugs cameras and injects frame faults. Every
// result must be one a legal interleaving can give, every delivered frame a
// whole frame of the constant pattern, and nothing may crash or hang.
TEST_F(ConcurrencyTest, RandomLifecycleCallsWhileCountingAndPlugging) {
    constexpr int kModels[] = {0x5850, 0x6780};  // the IMX585 family models that capture
    constexpr int kPattern = 0x5A5A;             // every byte 0x5A in RAW8, RAW16 and RGB24
    constexpr std::size_t kBuffer = 256 * 128 * 3;
    const auto plug = [&](int pid) {
        const int h = TQRSimPlug(kVendorId, pid);
        if (h >= 0) TQRSimSetPattern(h, TQRSimPatternConstant, kPattern);
        return h;
    };
    std::vector<int> mains = {plug(kModels[0]), plug(kModels[1])};
    ASSERT_EQ(TQRGetCameraCount(), 2);

    std::atomic<long> calls{0};
    std::atomic<long> frames{0};
    std::atomic<long> faults{0};
    std::mutex badMutex;
    std::vector<std::string> bad;
    const auto report = [&](const std::string& text) {
        std::scoped_lock lock(badMutex);
        if (bad.size() < 20) bad.push_back(text);
    };
    const auto expect = [&](const char* call, int id, TQRResult r,
                            std::initializer_list<TQRResult> legal) {
        ++calls;
        for (TQRResult l : legal) {
            if (l == r) return r;
        }
        report(std::string(call) + "(" + std::to_string(id) + ") = " + std::to_string(r));
        return r;
    };
    // Results that every per-camera call may give when the camera is gone,
    // closed or not yet initialised.
    const std::initializer_list<TQRResult> plain = {ResultOk, ResultInvalidId, ResultNotOpened,
                                                    ResultOperationFailed};

    std::vector<std::mt19937> random;
    for (unsigned seed = 1; seed <= 8; ++seed) random.emplace_back(seed);
    auto caller = [&](std::size_t w, int n) {
        const unsigned r = static_cast<unsigned>(random[w]());
        // Mostly the two cameras under test; now and then an extra one.
        const int id = (r >> 8) % 8 == 7 ? 2 : static_cast<int>((r >> 8) % 2);
        TQRConfigValue v{};
        switch ((r >> 12) % 32) {
            case 0:
                // Positions shift as devices come and go: an open between a
                // count and the next may meet another device and fail.
                if (expect("TQROpenCamera", id, TQROpenCamera(id),
                           {ResultOk, ResultInvalidId, ResultNotConnected,
                            ResultOperationFailed}) != ResultOk) {
                    break;
                }
                [[fallthrough]];
            case 1:
                // As an application does: a small window right after initialising.
                if (expect("TQRInitCamera", id, TQRInitCamera(id),
                           {ResultOk, ResultInvalidId, ResultNotOpened, ResultOperationFailed,
                            ResultAllocFailed}) == ResultOk) {
                    expect("TQRSetImageSize", id, TQRSetImageSize(id, 128, 64), plain);
                }
                break;
            case 2:
                if (n % 4 == 0) expect("TQRCloseCamera", id, TQRCloseCamera(id), {ResultOk, ResultInvalidId});
                break;
            case 3:
            case 4:
            case 5:
                expect("TQRStartExposure", id, TQRStartExposure(id, (r >> 20) % 4 == 0),
                       {ResultOk, ResultInvalidId, ResultNotOpened, ResultExposing,
                        ResultOperationFailed});
                break;
            case 6:
                expect("TQRStopExposure", id, TQRStopExposure(id),
                       {ResultOk, ResultInvalidId, ResultNotOpened});
                break;
            case 7:
            case 8:
            case 9:
            case 10:
            case 11:
            case 12:
            case 13:
            case 14:
            case 15:
            case 16:
            case 17:
            case 18: {
                std::vector<unsigned char> buffer(kBuffer, 0);
                const TQRResult got = expect(
                    "TQRGetImageData", id,
                    TQRGetImageData(id, buffer.data(), static_cast<int>(kBuffer),
                                    static_cast<int>((r >> 16) % 100)),
                    {ResultOk, ResultInvalidId, ResultNotOpened, ResultOperationFailed,
                     ResultBufferTooSmall});
                if (got != ResultOk) break;
                ++frames;
                std::size_t k = 0;
                while (k < kBuffer && buffer[k] == 0x5A) ++k;
                const bool rest = std::all_of(buffer.begin() + k, buffer.end(),
                                              [](unsigned char b) { return b == 0; });
                if (k == 0 || k % 8 != 0 || !rest) {
                    report("frame of " + std::to_string(k) + " bytes of 0x5A" +
                           (rest ? "" : " with other bytes after it"));
                }
                break;
            }
            case 19: {
                const int sizes[][2] = {{128, 64}, {64, 32}, {256, 128}};
                const auto& s = sizes[(r >> 18) % 3];
                expect("TQRSetImageSize", id, TQRSetImageSize(id, s[0], s[1]), plain);
                break;
            }
            case 20:
                expect("TQRSetImageFormat", id,
                       TQRSetImageFormat(id, (r >> 18) % 3 == 0 ? FormatRaw16
                                             : (r >> 18) % 3 == 1 ? FormatRgb24
                                                                  : FormatRaw8),
                       plain);
                break;
            case 21:
                expect("TQRSetImageBin", id, TQRSetImageBin(id, 1 + (r >> 18) % 2), plain);
                break;
            case 22:
                v.intValue = 1000 + static_cast<int>((r >> 18) % 3) * 1000;
                expect("TQRSetConfig", id, TQRSetConfig(id, CfgExposure, v, 0),
                       {ResultOk, ResultInvalidId, ResultNotOpened, ResultOperationFailed,
                        ResultInvalidConfig});
                break;
            case 23:
            case 24:
            case 25: {
                TQRBool ready = 0;
                expect("TQRImageReady", id, TQRImageReady(id, &ready), plain);
                unsigned dropped = 0;
                expect("TQRGetDroppedImagesCount", id, TQRGetDroppedImagesCount(id, &dropped),
                       plain);
                break;
            }
            case 26:
            case 27:
            case 28: {
                TQRCameraState state = -1;
                expect("TQRGetCameraState", id, TQRGetCameraState(id, &state),
                       {ResultOk, ResultInvalidId});
                TQRConfigValue got{};
                expect("TQRGetConfig", id, TQRGetConfig(id, CfgGain, &got, nullptr),
                       {ResultOk, ResultInvalidId, ResultNotOpened, ResultInvalidConfig});
                break;
            }
            default:
                expect("TQRSetImageStartPos", id,
                       TQRSetImageStartPos(id, static_cast<int>((r >> 16) % 64) * 2, 2), plain);
                break;
        }
    };
    auto counter = [&](std::size_t, int) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const int count = TQRGetCameraCount();
        ++calls;
        if (count < 0 || count > 16) report("TQRGetCameraCount = " + std::to_string(count));
    };
    std::vector<int> extras;
    auto plugger = [&](std::size_t, int n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (n % 3 == 0) {
            // A frame fault on one of the cameras under test.
            if (TQRSimInjectFault(mains[n % 2], 1 + (n / 3) % 5, 1) == 0) ++faults;
        } else if (n % 15 == 1) {
            // One of them unplugged and replaced by a new camera of its model.
            const std::size_t which = (n / 15) % 2;
            if (TQRSimUnplug(mains[which]) == 0) ++faults;
            mains[which] = plug(kModels[which]);
        } else if (extras.size() < 2) {
            extras.push_back(plug(kModels[n % 2]));
        } else {
            for (int h : extras) {
                if (TQRSimUnplug(h) == 0) ++faults;
            }
            extras.clear();
        }
    };

    std::vector<std::function<void(std::size_t, int)>> workers(8, caller);
    workers.push_back(counter);
    workers.push_back(plugger);
    RunWorkers(workers.size(), std::chrono::milliseconds(3000), kDeadlockAfter,
               "lifecycle workers", [&](std::size_t w, int n) { workers[w](w, n); });
    std::printf("lifecycle concurrency: %ld calls, %ld frames delivered, %ld faults survived\n",
                calls.load(), frames.load(), faults.load());
    RecordProperty("calls", static_cast<int>(calls.load()));
    RecordProperty("frames", static_cast<int>(frames.load()));
    RecordProperty("faults_survived", static_cast<int>(faults.load()));
    for (const std::string& text : bad) ADD_FAILURE() << text;

    // Afterwards the registry follows the bus and both models capture.
    TQRSimUnplugAll();
    ASSERT_EQ(TQRGetCameraCount(), 0);
    for (int pid : kModels) plug(pid);
    ASSERT_EQ(TQRGetCameraCount(), 2);
    for (int index = 0; index < 2; ++index) {
        const int id = IdAt(index);
        ASSERT_EQ(TQROpenCamera(id), ResultOk);
        ASSERT_EQ(TQRInitCamera(id), ResultOk);
        ASSERT_EQ(TQRSetImageSize(id, 128, 64), ResultOk);
        ASSERT_EQ(TQRStartExposure(id, TQRFalse), ResultOk);
        std::vector<unsigned char> frame(128 * 64, 0);
        ASSERT_EQ(TQRGetImageData(id, frame.data(), static_cast<int>(frame.size()), 8000),
                  ResultOk);
        EXPECT_EQ(std::count(frame.begin(), frame.end(), 0x5A), 128 * 64);
        EXPECT_EQ(TQRCloseCamera(id), ResultOk);
    }
}

}  // namespace
}  // namespace tqr_it
