// The user's custom ID: written with TQRSetUserCustomID into the flash record
// at 0x43000, read back by each new camera object, shown in the properties.
#include <string>
#include <string_view>

#include "sim_fixture.h"

namespace tqr_it {
namespace {

constexpr std::string_view kName = "Virtual IMX585";

std::string NameWith(std::string_view id) {
    return id.empty() ? std::string(kName) : std::string(kName) + " [" + std::string(id) + "]";
}

class CustomIdTest : public SimTest {
  protected:
    void SetUp() override {
        SimTest::SetUp();
        handle = Plug(0x5850);
        ASSERT_EQ(TQRGetCameraCount(), 1);
    }
    static TQRResult Set(std::string_view text) {
        return TQRSetUserCustomID(0, reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    }
    static void ExpectId(std::string_view id) {
        const TQRCameraProperties p = ById(0);
        EXPECT_EQ(std::string(p.customId, strnlen(p.customId, 16)), id);
        ExpectZeroTail(p.customId, "customId");
        EXPECT_EQ(Text(p.modelName), NameWith(id));
    }
    int handle = -1;
};

TEST_F(CustomIdTest, ClosedCameraIsNotOpenedAndFlashStays) {
    const FlashRecord before = PeekCustomIdRecord(handle);
    EXPECT_EQ(Set("Scope1"), ResultNotOpened);
    EXPECT_EQ(PeekCustomIdRecord(handle), before);
    ExpectId("");
}

TEST_F(CustomIdTest, IdGoesToFlashAndIntoTheModelName) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(Set("Scope1"), ResultOk);
    EXPECT_EQ(PeekCustomIdRecord(handle), CustomIdRecord("Scope1"));
    ExpectId("Scope1");
    // Closing and counting keep the object, and so its ID.
    ASSERT_EQ(TQRCloseCamera(0), ResultOk);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    ExpectId("Scope1");
}

TEST_F(CustomIdTest, LengthAndTextRules) {
    struct Case {
        const char* what;
        const unsigned char* text;
        int length;
        std::string_view stored;  // the ID bytes of the flash record
        std::string_view id;      // what the properties show
        TQRResult result = ResultOk;
    };
    const auto* twenty = reinterpret_cast<const unsigned char*>("ABCDEFGHIJKLMNOPQRST");
    const auto* scope = reinterpret_cast<const unsigned char*>("Scope1");
    const auto* inner = reinterpret_cast<const unsigned char*>("AB\0CD");
    const Case cases[] = {
        {"20 characters keep 16", twenty, 20, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"exactly 16", twenty, 16, "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"length shorter than the text", scope, 3, "Sco", "Sco"},
        {"null text with a length: nothing erased", nullptr, 5, "Before", "Before",
         ResultNullPointer},
        {"null text, length 0", nullptr, 0, "", ""},
        {"length 0", scope, 0, "", ""},
        {"negative length", scope, -4, "", ""},
        {"NUL inside: flash keeps the bytes, the ID stops there", inner, 5,
         std::string_view("AB\0CD", 5), "AB"},
    };
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Set("Before"), ResultOk);
        ASSERT_EQ(TQRSetUserCustomID(0, c.text, c.length), c.result);
        EXPECT_EQ(PeekCustomIdRecord(handle), CustomIdRecord(c.stored));
        ExpectId(c.id);
    }
}

TEST_F(CustomIdTest, FailedFlashWriteKeepsTheOldId) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(Set("Scope1"), ResultOk);
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultFlashWriteFail, 1), 0);
    EXPECT_EQ(Set("Other"), ResultOperationFailed);
    ExpectId("Scope1");
    EXPECT_EQ(Set("Other"), ResultOk) << "the fault was for one program request";
    ExpectId("Other");
}

// A camera object reads the ID when it is created: the record the library
// wrote is read back by the next object for the device.
TEST_F(CustomIdTest, WrittenIdIsReadByTheNextObject) {
    ASSERT_EQ(TQROpenCamera(0), ResultOk);
    ASSERT_EQ(Set("Scope1"), ResultOk);
    // Once the camera is closed, one failed open at the next count's walk
    // drops it from the list, and with it from the registry; the count after
    // creates a new object. (An open camera's device is not opened by a walk.)
    ASSERT_EQ(TQRCloseCamera(0), ResultOk);
    ASSERT_EQ(TQRSimInjectFault(handle, TQRSimFaultOpenFail, 1), 0);
    ASSERT_EQ(TQRGetCameraCount(), 0);
    ASSERT_EQ(TQRGetCameraCount(), 1);
    EXPECT_EQ(State(0), StateClosed) << "a new object starts closed";
    ExpectId("Scope1");
}

struct Planted {
    const char* what;
    FlashRecord record;
    std::string_view id;  // empty: the record is rejected
};

FlashRecord WithChecksumOffByOne(FlashRecord r) {
    r[20] = static_cast<unsigned char>(r[20] + 1);
    return r;
}
FlashRecord WithTag(FlashRecord r, std::string_view tag) {
    // Re-sum after the tag change so that only the tag is wrong.
    FlashRecord fixed = r;
    std::memcpy(fixed.data(), tag.data(), tag.size());
    fixed[20] = fixed[21] = 0;
    unsigned sum = 0;
    for (unsigned char byte : fixed) sum += byte;
    PutLe16(fixed, 20, sum & 0xFFFF);
    return fixed;
}
FlashRecord Erased() {
    FlashRecord r;
    r.fill(0xFF);
    return r;
}

using PlantedRecordTest = SimTest;

TEST_F(PlantedRecordTest, IsReadByANewObjectOrRejected) {
    const std::string_view forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    const Planted cases[] = {
        {"valid", CustomIdRecord("Mount2"), "Mount2"},
        {"40 bytes read with room for 16", CustomIdRecord(forty), forty.substr(0, 16)},
        {"empty ID", CustomIdRecord(""), ""},
        {"checksum off by one", WithChecksumOffByOne(CustomIdRecord("Mount2")), ""},
        {"length 41 with a correct checksum", CustomIdRecord(forty, 41), ""},
        {"wrong tag", WithTag(CustomIdRecord("Mount2"), "CAMIX:"), ""},
        {"tag without its NUL", WithTag(CustomIdRecord("Mount2"), "CAMID:X"), ""},
        {"erased flash", Erased(), ""},
    };
    for (const Planted& c : cases) {
        SCOPED_TRACE(c.what);
        TQRSimUnplugAll();
        ASSERT_EQ(TQRGetCameraCount(), 0);
        const int handle = Plug(0x5850);
        ASSERT_EQ(TQRSimFlashPoke(handle, kCustomIdAddress, c.record.data(), 64), 0);
        ASSERT_EQ(TQRGetCameraCount(), 1);
        const TQRCameraProperties p = ById(0);
        EXPECT_EQ(std::string(p.customId, strnlen(p.customId, 16)), c.id);
        EXPECT_EQ(Text(p.modelName), NameWith(c.id));
    }
}

}  // namespace
}  // namespace tqr_it
