// Dark frames and dead-pixel suppression on the smallest model of the family,
// the IMX664 (0x6640, 2704 x 1540, colour, 12 bits): averaging, tables made
// from a dark or a bitmap, the flash records, loading, correction of the
// virtual camera's hot pixels in every geometry, flash faults and damaged
// tables.
#include <algorithm>
#include <numeric>

#include "dps_support.h"

namespace tqr_it {
namespace {

constexpr int kW = 2704;
constexpr int kH = 1540;
constexpr int kPixels = kW * kH;
// Bytes of a stream with an entry for every row and n columns: 2 x (1 + 2 kH + n).
constexpr unsigned TableBytes(unsigned n) { return 2 * (1 + 2 * kH + n); }

class DpsTest : public CameraTest {
  protected:
    void SetUp() override {
        CameraTest::SetUp();
        Start(0x6640);
        ASSERT_EQ(props_.maxWidth, kW);
        ASSERT_EQ(props_.maxHeight, kH);
        // The shortest exposure: stars stay in the noise, hot pixels do not.
        MustSet(CfgExposure, 10);
        // Full-size frames as fast as they are read, to keep the tests short.
        ASSERT_EQ(TQRSimSetByteRate(handle_, 0), 0);
    }

    // Averages `frames` full-size RAW16 frames into the dark buffer.
    void MakeDark(int frames) {
        ASSERT_EQ(TQRSetImageFormat(id_, FormatRaw16), ResultOk);
        const TQRBool on = 1;
        int used = -1;
        ASSERT_EQ(TQRSetMakeDark(id_, &on, &frames, &used), ResultOk);
        ASSERT_EQ(used, frames);
        TQRBool making = 1;
        for (int i = 0; i < frames + 5 && making; ++i) {
            ASSERT_FALSE(Frames().empty());
            ASSERT_EQ(TQRIsMakingDark(id_, &making), ResultOk);
        }
        EXPECT_EQ(making, 0) << "still making the dark after " << frames + 5 << " frames";
        ASSERT_EQ(TQRStopExposure(id_), ResultOk);
    }
    std::vector<int> Dark() {
        std::vector<unsigned char> bytes(std::size_t{kPixels} * 2);
        EXPECT_EQ(TQRReadDarkBuffer(id_, bytes.data(), static_cast<int>(bytes.size())), ResultOk);
        std::vector<int> dark(kPixels);
        for (int i = 0; i < kPixels; ++i) dark[i] = Word(bytes, i);
        return dark;
    }
    // Pixels at or above the default hot threshold, trunc(dark mean x 1.7).
    static std::set<Pixel> HotInDark(const std::vector<int>& dark) {
        const uint64_t mean = std::accumulate(dark.begin(), dark.end(), uint64_t{0}) / kPixels;
        const auto threshold = static_cast<int>(static_cast<double>(mean) * 1.7);
        std::set<Pixel> hot;
        for (int i = 0; i < kPixels; ++i) {
            if (dark[i] >= threshold) hot.insert({i % kW, i / kW});
        }
        return hot;
    }
    // Makes a dark, a table from it, and loads the table; returns the hot pixels.
    std::set<Pixel> LoadTableFromDark() {
        MakeDark(2);
        const std::set<Pixel> hot = HotInDark(Dark());
        int count = -1;
        unsigned bytes = 0;
        EXPECT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOk);
        EXPECT_EQ(count, static_cast<int>(hot.size()));
        EnableDps(ResultOk);
        return hot;
    }
    void EnableDps(TQRResult expected, TQRBool on = 1) {
        EXPECT_EQ(TQRSetEnableDPS(id_, &on), expected);
    }
    std::pair<int, unsigned> DeadNumber() {
        int count = -1;
        unsigned bytes = 0xDEAD;
        EXPECT_EQ(TQRDPSDeadPixelNumber(id_, &count, &bytes), ResultOk);
        return {count, bytes};
    }
    std::set<Pixel> TableImg() {
        std::vector<unsigned char> img(kPixels, kFill);
        EXPECT_EQ(TQRReadDPSTableImg(id_, img.data(), kPixels), ResultOk);
        std::set<Pixel> marked;
        int other = 0;
        for (int i = 0; i < kPixels; ++i) {
            if (img[i] == 1) marked.insert({i % kW, i / kW});
            other += img[i] > 1 ? 1 : 0;
        }
        EXPECT_EQ(other, 0) << "bytes other than 0 and 1";
        return marked;
    }
    TQRResult FromBitmap(const std::set<Pixel>& dead, int* count, unsigned* bytes) {
        std::vector<unsigned char> bitmap(kPixels, 0);
        for (const Pixel& p : dead) bitmap[p.y * kW + p.x] = 0x80;
        return TQRDoMakeDPSByBitmap(id_, bitmap.data(), kPixels, kW, kH, count, bytes);
    }
    // The table the flash holds: the header's length bytes from the data address.
    std::vector<unsigned char> FlashTable(FlashRecord& header) {
        EXPECT_EQ(TQRSimFlashPeek(handle_, kDpsHeaderAddress, header.data(), 64), 0);
        const uint32_t length = std::min<uint32_t>(Le32(header.data() + 12), 0xA0000);
        std::vector<unsigned char> data(length);
        EXPECT_EQ(TQRSimFlashPeek(handle_, kDpsDataAddress, data.data(), static_cast<int>(length)),
                  0);
        return data;
    }
    // The header at 0x42000 and the image at 0x60000 hold exactly this table.
    void ExpectFlashHolds(const std::set<Pixel>& dead) {
        const std::vector<unsigned char> image =
            TableImage(static_cast<uint32_t>(dead.size()), WordStream(dead, kH));
        FlashRecord header{};
        const std::vector<unsigned char> data = FlashTable(header);
        EXPECT_EQ(header, DpsHeader(static_cast<uint32_t>(image.size()), ByteSum(image)));
        EXPECT_EQ(Le32(header.data() + 12), TableBytes(dead.size()) + 4) << "tableBytes + 4";
        ASSERT_EQ(data.size(), image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            ASSERT_EQ(data[i], image[i]) << "table byte " << i << " (word " << (i - 4) / 2 << ")";
        }
    }
    void PokeTable(const std::vector<unsigned char>& image, const FlashRecord& header) {
        ASSERT_EQ(
            TQRSimFlashPoke(handle_, kDpsDataAddress, image.data(), static_cast<int>(image.size())),
            0);
        ASSERT_EQ(TQRSimFlashPoke(handle_, kDpsHeaderAddress, header.data(), 64), 0);
    }

    // One RAW16 frame as values.
    std::vector<int> Frame16() {
        const std::vector<unsigned char> bytes = Frames();
        std::vector<int> values(bytes.size() / 2);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = Word(bytes, i);
        return values;
    }
    // Hot pixels of one full-size frame: far above the pedestal.
    std::set<Pixel> HotInFrame() {
        EXPECT_EQ(TQRSetImageFormat(id_, FormatRaw16), ResultOk);
        const std::vector<int> frame = Frame16();
        EXPECT_EQ(TQRStopExposure(id_), ResultOk);
        std::set<Pixel> hot;
        for (int i = 0; i < static_cast<int>(frame.size()); ++i) {
            if (frame[i] > 2000) hot.insert({i % kW, i / kW});
        }
        return hot;
    }
    // Median of every 7th pixel: the sky level.
    static int Median(const std::vector<int>& frame) {
        std::vector<int> v;
        for (std::size_t i = 0; i < frame.size(); i += 7) v.push_back(frame[i]);
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
    // A RAW16 window of 256 x 256 with the pixel p in it; returns its start.
    Pixel WindowAround(const Pixel& p) {
        EXPECT_EQ(TQRSetImageFormat(id_, FormatRaw16), ResultOk);
        EXPECT_EQ(TQRSetImageSize(id_, 256, 256), ResultOk);
        const Pixel start{std::clamp(p.x - 128, 0, kW - 256) & ~1,
                          std::clamp(p.y - 128, 0, kH - 256) & ~1};
        EXPECT_EQ(TQRSetImageStartPos(id_, start.x, start.y), ResultOk);
        Pixel got{-1, -1};
        EXPECT_EQ(TQRGetImageStartPos(id_, &got.x, &got.y), ResultOk);
        EXPECT_EQ(got, start);
        return start;
    }
};

TEST_F(DpsTest, DarkBufferArgumentsAndFrameCount) {
    std::vector<unsigned char> buffer(std::size_t{kPixels} * 2);
    EXPECT_EQ(TQRReadDarkBuffer(id_, buffer.data(), kPixels * 2), ResultOperationFailed)
        << "no dark buffer yet";
    EXPECT_EQ(TQRReadDarkBuffer(id_, nullptr, kPixels * 2), ResultNullPointer);
    EXPECT_EQ(TQRReadDarkBuffer(id_, buffer.data(), 0), ResultNullPointer);
    const TQRBool on = 1, off = 0;
    struct Case {
        int frames, used;
    };
    for (const Case c : {Case{0, 5}, Case{-3, 5}, Case{1, 1}, Case{7, 7}}) {
        int used = -1;
        EXPECT_EQ(TQRSetMakeDark(id_, &on, &c.frames, &used), ResultOk);
        EXPECT_EQ(used, c.used) << c.frames << " frames";
    }
    TQRBool making = -1;
    ASSERT_EQ(TQRIsMakingDark(id_, &making), ResultOk);
    EXPECT_EQ(making, 1);
    const int frames = 3;
    int used = -1;
    EXPECT_EQ(TQRSetMakeDark(id_, &off, &frames, &used), ResultOk);
    ASSERT_EQ(TQRIsMakingDark(id_, &making), ResultOk);
    EXPECT_EQ(making, 0);
    EXPECT_EQ(TQRSetMakeDark(id_, nullptr, &frames, &used), ResultNullPointer);
    int count = 0;
    unsigned bytes = 0;
    EXPECT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOperationFailed) << "no dark buffer";
}

// Each frame is divided by the frame count before it is added: 101 / 2 + 101 / 2 = 100.
TEST_F(DpsTest, DarkAveragesFramesDividedFirst) {
    ASSERT_EQ(TQRSimSetPattern(handle_, TQRSimPatternConstant, 101), 0);
    MakeDark(2);
    const std::vector<int> dark = Dark();
    EXPECT_EQ(std::count(dark.begin(), dark.end(), 100), kPixels);
    std::vector<unsigned char> buffer(std::size_t{kPixels} * 2);
    EXPECT_EQ(TQRReadDarkBuffer(id_, buffer.data(), kPixels * 2 - 2), ResultOperationFailed);
    EXPECT_EQ(TQRReadDarkBuffer(id_, buffer.data(), kPixels), ResultOperationFailed);
    // Mean 100: hot threshold 170, no cold pixels, so an empty table of every row.
    int count = -1;
    unsigned bytes = 0;
    ASSERT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytes, TableBytes(0));
    ExpectFlashHolds({});
}

TEST_F(DpsTest, TableFromADarkHoldsTheHotPixels) {
    MakeDark(2);
    const std::vector<int> dark = Dark();
    const int mean =
        static_cast<int>(std::accumulate(dark.begin(), dark.end(), uint64_t{0}) / kPixels);
    const std::set<Pixel> hot = HotInDark(dark);
    ASSERT_FALSE(hot.empty()) << "the virtual camera's hot pixels";
    EXPECT_LE(hot.size(), 64u) << "noise or stars taken for hot pixels";
    for (const Pixel& p : hot) EXPECT_GT(dark[p.y * kW + p.x], 5 * mean) << p.x << ", " << p.y;

    // Refused while a continuous capture runs.
    ASSERT_FALSE(Frames().empty());
    int count = -1;
    unsigned bytes = 0;
    EXPECT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOperationFailed) << "while exposing";
    ASSERT_EQ(TQRStopExposure(id_), ResultOk);

    ASSERT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOk);
    EXPECT_EQ(count, static_cast<int>(hot.size()));
    EXPECT_EQ(bytes, TableBytes(hot.size()));
    ExpectFlashHolds(hot);
    // The new table is not loaded until suppression is enabled.
    EXPECT_EQ(DeadNumber(), std::make_pair(0, 0u));
    EnableDps(ResultOk);
    EXPECT_EQ(DeadNumber(), std::make_pair(count, bytes));
    EXPECT_EQ(TableImg(), hot);
    std::vector<unsigned char> img(kPixels);
    EXPECT_EQ(TQRReadDPSTableImg(id_, img.data(), kPixels - 1), ResultOperationFailed);
    // Switching off keeps the lists; a new initialisation loads the table again.
    EnableDps(ResultOk, 0);
    EXPECT_EQ(TableImg(), hot);
    ASSERT_EQ(TQRInitCamera(id_), ResultOk);
    EXPECT_EQ(DeadNumber(), std::make_pair(count, bytes));
}

TEST_F(DpsTest, HotPixelsAreReplacedInEveryGeometry) {
    const std::set<Pixel> hot = LoadTableFromDark();
    ASSERT_FALSE(hot.empty());
    const Pixel target = *hot.begin();
    struct Case {
        const char* what;
        int bin;
        int width, height;  // 0: the full size at that bin
    };
    const Case cases[] = {
        {"full size", 1, 0, 0},
        {"512 x 512 window around a hot pixel", 1, 512, 512},
        {"bin 2 (same-colour 2x2 in the FPGA)", 2, 0, 0},
        {"bin 3", 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(TQRStopExposure(id_), ResultOk);
        ASSERT_EQ(TQRSetImageBin(id_, 1), ResultOk);
        ASSERT_EQ(TQRSetImageSize(id_, kW, kH), ResultOk);
        ASSERT_EQ(TQRSetImageBin(id_, c.bin), ResultOk);
        if (c.width > 0) {
            ASSERT_EQ(TQRSetImageSize(id_, c.width, c.height), ResultOk);
            const int x = std::clamp(target.x - c.width / 2, 0, kW - c.width) & ~1;
            const int y = std::clamp(target.y - c.height / 2, 0, kH - c.height) & ~1;
            ASSERT_EQ(TQRSetImageStartPos(id_, x, y), ResultOk);
        }
        ASSERT_EQ(TQRSetImageFormat(id_, FormatRaw16), ResultOk);
        int w = 0, h = 0, sx = -1, sy = -1;
        ASSERT_EQ(TQRGetImageSize(id_, &w, &h), ResultOk);
        ASSERT_EQ(TQRGetImageStartPos(id_, &sx, &sy), ResultOk);
        // The dead pixels of this geometry: a binned pixel is dead when one of the
        // same-colour pixels it combines is; the mask is cut to c' x d' first.
        const int f = c.bin;
        const int maskW = kW / f / 4 * 4, maskH = kH / f / 2 * 2;
        std::set<int> dead;
        for (const Pixel& p : hot) {
            const int bx = f == 1 ? p.x : 2 * (p.x / 2 / f) + p.x % 2;
            const int by = f == 1 ? p.y : 2 * (p.y / 2 / f) + p.y % 2;
            if (bx >= maskW || by >= maskH) continue;
            if (bx < sx || bx >= sx + w || by < sy || by >= sy + h) continue;
            dead.insert((by - sy) * w + (bx - sx));
        }
        ASSERT_FALSE(dead.empty()) << "no hot pixel in view";

        EnableDps(ResultOk, 0);
        const std::vector<int> raw = Frame16();
        ASSERT_EQ(raw.size(), std::size_t{static_cast<std::size_t>(w) * h});
        const int median = Median(raw);
        for (int p : dead) EXPECT_GT(raw[p], 2 * median) << "uncorrected pixel " << p;

        EnableDps(ResultOk);
        std::vector<int> frame = Frame16();
        ASSERT_EQ(frame.size(), raw.size());
        std::vector<int> expected = frame;
        CorrectLikeTheCamera(expected, w, h, dead, true, true);
        for (int p : dead) {
            EXPECT_EQ(frame[p], expected[p]) << "pixel (" << p % w << ", " << p / w << ")";
            EXPECT_LT(frame[p], 2 * median) << "pixel (" << p % w << ", " << p / w << ")";
        }
    }
}

TEST_F(DpsTest, TablesFromBitmaps) {
    struct Case {
        const char* what;
        std::set<Pixel> dead;
    };
    const Case cases[] = {
        {"one dead pixel at (5, 0)", {{5, 0}}},
        {"corners and two in one row", {{2703, 0}, {7, 3}, {3, 3}, {0, 1539}, {2703, 1539}}},
        {"none", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int count = -1;
        unsigned bytes = 0;
        ASSERT_EQ(FromBitmap(c.dead, &count, &bytes), ResultOk);
        EXPECT_EQ(count, static_cast<int>(c.dead.size()));
        EXPECT_EQ(bytes, TableBytes(c.dead.size()));
        ExpectFlashHolds(c.dead);
        EnableDps(ResultOk);
        EXPECT_EQ(DeadNumber(), std::make_pair(count, bytes));
        if (!c.dead.empty()) {
            EXPECT_EQ(TableImg(), c.dead);
        }
    }
    // The first case's stream, word by word: 0xFFFF, 0, 5, 0xFFFF, 1, 0xFFFF, 2, ...
    const std::vector<uint16_t> words = WordStream({{5, 0}}, kH);
    const std::vector<uint16_t> head = {0xFFFF, 0, 5, 0xFFFF, 1, 0xFFFF, 2, 0xFFFF};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), words.begin()));
    EXPECT_EQ(words.back(), 0xFFFF);
}

TEST_F(DpsTest, BitmapOfTheWrongSizeIsRefused) {
    std::vector<unsigned char> bitmap(std::size_t{kPixels} + kW, 0);
    int count = -1;
    unsigned bytes = 0;
    struct Case {
        int size, width, height;
    };
    const Case cases[] = {
        {kPixels - 1, kW, kH},  // size is not width x height
        {kPixels + 1, kW, kH},
        {(kW - 4) * kH, kW - 4, kH},  // width is not maxWidth
        {kW * (kH + 1), kW, kH + 1},  // height is not maxHeight
        {(kW / 2) * (2 * kH), kW / 2, 2 * kH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " " << c.width << " x " << c.height);
        EXPECT_EQ(
            TQRDoMakeDPSByBitmap(id_, bitmap.data(), c.size, c.width, c.height, &count, &bytes),
            ResultInvalidArgs);
    }
    EXPECT_EQ(TQRDoMakeDPSByBitmap(id_, nullptr, kPixels, kW, kH, &count, &bytes),
              ResultNullPointer);
    FlashRecord header{};
    EXPECT_EQ(TQRSimFlashPeek(handle_, kDpsHeaderAddress, header.data(), 64), 0);
    EXPECT_NE(std::memcmp(header.data(), "HPC:", 5), 0) << "nothing was written";
}

// A failed write loads nothing: the table in use stays, and as the header is
// erased before the data is written, no half-written table can be enabled.
TEST_F(DpsTest, FlashFaultsLeaveTheLoadedTableAlone) {
    const std::set<Pixel> first = {{5, 0}};
    int count = -1;
    unsigned bytes = 0;
    ASSERT_EQ(FromBitmap(first, &count, &bytes), ResultOk);
    EnableDps(ResultOk);
    const auto loaded = DeadNumber();
    ASSERT_EQ(loaded, std::make_pair(1, TableBytes(1)));
    ASSERT_EQ(TQRSimSetPattern(handle_, TQRSimPatternConstant, 100), 0);
    MakeDark(1);
    struct Case {
        const char* what;
        int fault;
        bool fromDark;
    };
    const Case cases[] = {
        {"programming fails, table from the dark", TQRSimFaultFlashWriteFail, true},
        {"read-back corrupted, table from the dark", TQRSimFaultFlashCorrupt, true},
        {"programming fails, table from a bitmap", TQRSimFaultFlashWriteFail, false},
        {"read-back corrupted, table from a bitmap", TQRSimFaultFlashCorrupt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(TQRSimInjectFault(handle_, c.fault, 1), 0);
        const TQRResult r = c.fromDark ? TQRDoMakeDPS(id_, &count, &bytes)
                                       : FromBitmap({{1, 1}, {9, 9}}, &count, &bytes);
        EXPECT_EQ(r, ResultOperationFailed);
        EXPECT_EQ(DeadNumber(), loaded);
        EXPECT_EQ(TableImg(), first);
        EnableDps(ResultOperationFailed);
        EXPECT_EQ(DeadNumber(), loaded) << "a failed load changes nothing";
    }
    // Without a fault the same call succeeds.
    ASSERT_EQ(TQRDoMakeDPS(id_, &count, &bytes), ResultOk);
    EXPECT_EQ(count, 0);
    EnableDps(ResultOk);
    EXPECT_EQ(DeadNumber(), std::make_pair(0, TableBytes(0)));
}

TEST_F(DpsTest, DamagedTablesLeaveSuppressionOff) {
    const std::set<Pixel> hot = HotInFrame();
    ASSERT_FALSE(hot.empty());
    const std::vector<unsigned char> image =
        TableImage(static_cast<uint32_t>(hot.size()), WordStream(hot, kH));
    const auto len = static_cast<uint32_t>(image.size());
    const uint32_t sum = ByteSum(image);
    struct Case {
        const char* what;
        std::vector<unsigned char> image;
        FlashRecord header;
        bool readFails = true;  // else the count is taken before the stream is checked
    };
    std::vector<Case> cases;
    FlashRecord badChecksum = DpsHeader(len, sum);
    badChecksum[20] ^= 1;
    cases.push_back({"record checksum off by one", image, badChecksum});
    cases.push_back({"wrong tag", image, DpsHeader(len, sum, "HPX:")});
    cases.push_back({"data checksum off by one", image, DpsHeader(len, sum + 1)});
    cases.push_back({"length above 0xA0000", image, DpsHeader(0xA0001, sum)});
    cases.push_back({"length above the 640000-byte capacity", image, DpsHeader(640004, sum)});
    std::vector<unsigned char> noMarker = image;
    noMarker[4] = 0x00;  // first word 0xFF00
    cases.push_back(
        {"stream not starting with 0xFFFF", noMarker, DpsHeader(len, ByteSum(noMarker)), false});

    // The value of one hot pixel in a window after a fresh initialisation.
    const Pixel probe = *hot.begin();
    const auto probeValue = [&] {
        MustSet(CfgExposure, 10);
        const Pixel start = WindowAround(probe);
        const std::vector<int> frame = Frame16();
        EXPECT_EQ(TQRStopExposure(id_), ResultOk);
        return frame.empty() ? -1 : frame[(probe.y - start.y) * 256 + probe.x - start.x];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PokeTable(c.image, c.header);
        ASSERT_EQ(TQRInitCamera(id_), ResultOk);  // loading at initialisation fails
        EnableDps(ResultOperationFailed);
        if (c.readFails) {
            EXPECT_EQ(DeadNumber(), std::make_pair(0, 0u));
        }
        EXPECT_GT(probeValue(), 2000) << "corrected";
    }
    // The undamaged table loads and corrects, so the checks above could fail.
    PokeTable(image, DpsHeader(len, sum));
    ASSERT_EQ(TQRInitCamera(id_), ResultOk);
    EXPECT_EQ(DeadNumber(), std::make_pair(static_cast<int>(hot.size()), len - 4));
    EXPECT_LT(probeValue(), 2000) << probe.x << ", " << probe.y;
}

// A table whose rows and columns come out of order, with a row beyond the
// sensor among them: the bad entry alone is skipped, the others load, and the
// correction treats two neighbouring dead pixels as it does in an ordered table.
TEST_F(DpsTest, TableOutOfOrderWithABadRowLoadsEveryGoodEntry) {
    const std::set<Pixel> hot = HotInFrame();
    const auto normal = [&](int x, int y) { return !hot.count({x, y}); };
    // p: a hot pixel; q: its right same-colour neighbour, a normal pixel made
    // dead by the table; r: another hot pixel in a later row. Their other
    // neighbours are normal.
    const Pixel* p = nullptr;
    for (const Pixel& h : hot) {
        const int x = h.x, y = h.y;
        if (x >= 2 && x + 4 < kW && y >= 2 && y + 2 < kH && normal(x + 2, y) &&
            normal(x + 4, y) && normal(x - 2, y) && normal(x, y - 2) && normal(x, y + 2) &&
            normal(x + 2, y - 2) && normal(x + 2, y + 2)) {
            p = &h;
            break;
        }
    }
    ASSERT_NE(p, nullptr);
    const Pixel q{p->x + 2, p->y};
    const auto r = std::find_if(hot.begin(), hot.end(), [&](const Pixel& h) { return h.y > p->y; });
    ASSERT_NE(r, hot.end());
    const auto w = [](int v) { return static_cast<uint16_t>(v); };
    struct Case {
        const char* what;
        uint32_t count;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {"a row beyond the sensor before good rows", 4,
         {0xFFFF, w(p->y), w(p->x), w(q.x), 0xFFFF, 60000, 5, 0xFFFF, w(r->y), w(r->x), 0xFFFF}},
        {"rows and columns out of order", 3,
         {0xFFFF, w(r->y), w(r->x), 0xFFFF, w(p->y), w(q.x), w(p->x), 0xFFFF}},
    };
    ASSERT_EQ(TQRSetImageFormat(id_, FormatRaw16), ResultOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> image = TableImage(c.count, c.words);
        PokeTable(image, DpsHeader(static_cast<uint32_t>(image.size()), ByteSum(image)));
        EnableDps(ResultOk);
        EXPECT_EQ(DeadNumber().first, 3);
        EXPECT_EQ(TableImg(), (std::set<Pixel>{*p, q, *r}));

        // A full-size frame: p and q are replaced from their live neighbours only.
        const std::vector<int> f = Frame16();
        ASSERT_EQ(TQRStopExposure(id_), ResultOk);
        ASSERT_EQ(f.size(), std::size_t{kPixels});
        const auto at = [&](int x, int y) { return f[static_cast<std::size_t>(y) * kW + x]; };
        EXPECT_EQ(at(q.x, q.y),
                  ((at(q.x, q.y - 2) + at(q.x, q.y + 2) + at(q.x + 2, q.y)) / 3) & 0xFFF0)
            << "the dead pixel on its left was used";
        EXPECT_EQ(at(p->x, p->y),
                  ((at(p->x, p->y - 2) + at(p->x, p->y + 2) + at(p->x - 2, p->y)) / 3) & 0xFFF0);
        EXPECT_LT(at(r->x, r->y), 2000);
    }
}

// Tables whose contents point outside the sensor: whatever loads stays inside
// it, and frames keep coming (AddressSanitizer sees any stray access).
TEST_F(DpsTest, WildTablesAreBounded) {
    struct Case {
        const char* what;
        uint32_t count;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {"row beyond the sensor", 2, {0xFFFF, 3, 7, 0xFFFF, 60000, 1, 0xFFFF}},
        {"columns beyond the width", 3, {0xFFFF, 0, 65000, 0xFFFF, 1539, 2704, 40000, 0xFFFF}},
        {"count above the stream", 1000, {0xFFFF, 0, 5, 0xFFFF}},
        {"count 0xFFFFFFFF", 0xFFFFFFFF, {0xFFFF, 0, 5, 0xFFFF}},
        {"no closing marker", 2, {0xFFFF, 0, 5, 6}},
        {"a marker as the last word", 1, {0xFFFF, 0, 5, 0xFFFF, 0xFFFF}},
        {"only the first marker", 1, {0xFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<unsigned char> image = TableImage(c.count, c.words);
        PokeTable(image, DpsHeader(static_cast<uint32_t>(image.size()), ByteSum(image)));
        const TQRBool on = 1;
        const TQRResult r = TQRSetEnableDPS(id_, &on);
        EXPECT_TRUE(r == ResultOk || r == ResultOperationFailed || r == ResultAllocFailed) << r;
        const auto number = DeadNumber();
        if (r == ResultOk) {
            // The count a damaged table claims is not believed: what is
            // reported is what the table really holds inside the sensor.
            const std::size_t marked = TableImg().size();
            EXPECT_LE(marked, std::min<std::size_t>(c.count, kPixels));
            EXPECT_EQ(number.first, static_cast<int>(marked));
        }
        WindowAround({0, 0});
        EXPECT_FALSE(Frames().empty());
        ASSERT_EQ(TQRStopExposure(id_), ResultOk);
    }
}

}  // namespace
}  // namespace tqr_it
