/*
 * Checks the address of a transmitter's statistics page from the bottom up: the hash, the URL-safe
 * Base64, the packed key made from both, the escaping, and then the whole address with its band
 * and key. The lower steps have tests of their own, so a wrong address can be traced to the step
 * that broke. The fixture holds settings and a device whose values recur in the key tests, which
 * is why the same expected keys appear in both places. A last test covers what the page's row
 * offers while the user is typing.
 */
#include "settings/stats_link.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The device key of the simulated device.
const DeviceComm::Bytes kDeviceKey{0x5A, 0x1C, 0x93, 0x07, 0xE4, 0x6B, 0x28, 0xD1,
                                   0x7F, 0x30, 0xAA, 0x45, 0x0E, 0xB6, 0x89, 0x12};

// High half of the byte first, in lower case: 0x5A becomes "5a". The expected digests and packed
// keys are written the same way.
std::string hex(const DeviceComm::Bytes& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 0x0F]);
    }
    return text;
}

TEST(Sha256, PublishedVectors) {
    EXPECT_EQ(hex(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(sha256({'a', 'b', 'c'})),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
    // Worked through for FB FF: the 16 bits split into 111110, 111111 and 1111 filled up to
    // 111100, that is 62, 63 and 60, giving "-", "_" and "8". Two bytes thus make three
    // characters, and the missing fourth is not padded.
    const struct {
        DeviceComm::Bytes data;
        const char* expected;
    } cases[] = {
        {{}, ""},
        {{0x66}, "Zg"},                // two padding characters dropped
        {{0x66, 0x6F}, "Zm8"},         // one dropped
        {{0x66, 0x6F, 0x6F}, "Zm9v"},  // none
        {{0xFB, 0xFF}, "-_8"},         // "+/" of the standard alphabet
        {{0xFF, 0xFF, 0xFF}, "____"},
        {{0xF8, 0x00, 0x00}, "-AAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.data));
        EXPECT_EQ(base64Url(c.data), c.expected);
    }
}

TEST(StatsKey, PacksHeaderIdAndCounterBeforeTheDigest) {
    // Id 258 takes two bytes and counter 2 one: header (2 - 1) + 8 * (1 - 1) = 1.
    const DeviceComm::Bytes packed = statsKeyBytes(258, 2, "Q1ABC", kDeviceKey);
    // Header, two id bytes, one counter byte and half of the 32-byte digest: 20 bytes, which
    // Base64 turns into 27 characters without padding.
    ASSERT_EQ(packed.size(), 1u + 2u + 1u + 16u);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[1], 0x02);  // 258 = 0x0102, least significant byte first
    EXPECT_EQ(packed[2], 0x01);
    EXPECT_EQ(packed[3], 0x02);

    // The first 16 bytes of the SHA-256 of "258", "2", the callsign and the key, in that order
    // (Python: hashlib.sha256(b"2582Q1ABC" + key).digest()[:16]).
    EXPECT_EQ(hex(DeviceComm::Bytes(packed.begin() + 4, packed.end())),
              "fefc0145959038f660d4df7f3c131e2b");
}

// Expected keys computed independently (Python hashlib and base64.urlsafe_b64encode).
TEST(StatsKey, KnownKeys) {
    // The header lets the lengths vary: the id 0x123456789ABC takes six bytes and its counter one,
    // so the header is 5 and the digest starts at byte 8. The id's bytes appear reversed in the
    // packed form, bc first and 12 last.
    const struct {
        uint64_t id;
        uint64_t counter;
        const char* callsign;
        DeviceComm::Bytes deviceKey;
        const char* packedHex;
        const char* key;
    } cases[] = {
        {258, 2, "Q1ABC", kDeviceKey, "01020102fefc0145959038f660d4df7f3c131e2b",
         "AQIBAv78AUWVkDj2YNTffzwTHis"},
        // The callsign is hashed upper-cased.
        {258, 2, "q1abc", kDeviceKey, "01020102fefc0145959038f660d4df7f3c131e2b",
         "AQIBAv78AUWVkDj2YNTffzwTHis"},
        {0x123456789ABC, 7, "Q1ABC/P", kDeviceKey,
         "05bc9a785634120703d9b893d7b7c28011c22ff123bfc78b", "BbyaeFY0EgcD2biT17fCgBHCL_Ejv8eL"},
        // Zero is one byte 0, not none.
        {0, 0, "", {}, "000000f1534392279bddbf9d43dde8701cb5be", "AAAA8VNDkieb3b-dQ93ocBy1vg"},
        // Eight bytes each: header 7 + 8 * 7.
        {UINT64_MAX, UINT64_MAX, "Q1ABC", kDeviceKey,
         "3fffffffffffffffffffffffffffffffffa012776475f6301a4a4de2b852c9212c",
         "P_____________________-gEndkdfYwGkpN4rhSySEs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + std::to_string(c.counter) + " " + c.callsign);
        // The packed bytes are compared before their text form, so a failure tells a packing or
        // hashing error from an encoding one.
        EXPECT_EQ(hex(statsKeyBytes(c.id, c.counter, c.callsign, c.deviceKey)), c.packedHex);
        EXPECT_EQ(statsKey(c.id, c.counter, c.callsign, c.deviceKey), c.key);
    }
}

TEST(UrlEncode, KeepsUnreservedAndEscapesTheRest) {
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {"Q1ABC", "Q1ABC"},
        {"Q1ABC/P", "Q1ABC%2FP"},
        {" Q1AB", "%20Q1AB"},
        {"az-_.~09", "az-_.~09"},
        {"a+b&c=d?e#f%", "a%2Bb%26c%3Dd%3Fe%23f%25"},
        {std::string("\x00\x7F", 2), "%00%7F"},
        {"\xc3\xa4", "%C3%A4"},  // every byte of a multi-byte character, upper-case hex
        {"", ""},
    };
    for (const auto& c : cases) {
        // Some texts hold a NUL or bytes beyond ASCII, so the trace prints them escaped.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(urlEncode(c.text), c.expected);
    }
}

// ---- The whole address

class StatsAddress : public testing::Test {
protected:
    // Id 258, counter 2 and this callsign are the first case of KnownKeys, so its key is the one
    // expected in the addresses below. The band there is the frequency in whole megahertz:
    // 14097123 Hz gives 14.
    void SetUp() override {
        saved.callsign = "Q1ABC";
        saved.changeCounter = 2;
        saved.frequency = 14097123;
        info.deviceId = 258;
        info.deviceKey = kDeviceKey;
    }

    const std::string base = "https://stats.example.org/";
    WsprSettings saved;
    DeviceInfo info;
};

TEST_F(StatsAddress, WithTheBandOfTheSavedFrequency) {
    EXPECT_EQ(statsAddress(base, saved, info),
              "https://stats.example.org/wspr/tx/?callsign=Q1ABC&band=14"
              "&key=AQIBAv78AUWVkDj2YNTffzwTHis");
}

TEST_F(StatsAddress, BandsBelowOneMegahertzAreBandZero) {
    saved.frequency = 475700;
    // Searching up to "&key=" pins the whole value: the band is sent as exactly 0, neither left
    // out nor followed by more digits.
    EXPECT_NE(statsAddress(base, saved, info).find("&band=0&key="), std::string::npos);
}

TEST_F(StatsAddress, WithoutBandWhenTheFrequencyIsInNoBand) {
    // The parameter disappears as a whole instead of being sent empty. The key is unchanged, since
    // the frequency is not part of what is hashed.
    saved.frequency = 14097201;
    EXPECT_EQ(statsAddress(base, saved, info),
              "https://stats.example.org/wspr/tx/?callsign=Q1ABC&key=AQIBAv78AUWVkDj2YNTffzwTHis");
}

TEST_F(StatsAddress, CompoundCallsignIsEscaped) {
    // Only the query text is escaped. The key is the one KnownKeys gives for the plain "Q1ABC/P",
    // so the slash must be hashed before any escaping.
    saved.callsign = "Q1ABC/P";
    saved.changeCounter = 7;
    info.deviceId = 0x123456789ABC;
    EXPECT_EQ(statsAddress(base, saved, info),
              "https://stats.example.org/wspr/tx/?callsign=Q1ABC%2FP&band=14"
              "&key=BbyaeFY0EgcD2biT17fCgBHCL_Ejv8eL");
}

TEST_F(StatsAddress, BareBaseWithoutCallsignOrDeviceId) {
    WsprSettings noCallsign = saved;
    noCallsign.callsign.clear();
    DeviceInfo noId = info;
    // An id of 0 means that no id is known, although statsKeyBytes would pack it as an ordinary
    // number. The address must therefore be cut short before a key is made.
    noId.deviceId = 0;
    EXPECT_EQ(statsAddress(base, noCallsign, info), base);
    EXPECT_EQ(statsAddress(base, saved, noId), base);
}

TEST_F(StatsAddress, RowStateFollowsTheTypedCallsignAndTheId) {
    DeviceInfo noId = info;
    noId.deviceId = 0;
    WsprSettings noCallsign = saved;
    noCallsign.callsign.clear();
    // The table points at the fixture's members and at the two locals above. The cases also fix
    // the order of the checks: with a device connected, an edited callsign is reported before a
    // missing id, as "Q1ABD" without an id shows. Without a connection, a missing callsign or id
    // leaves no page at all.
    const struct {
        const char* typed;
        const WsprSettings* saved;
        const DeviceInfo* info;
        bool hasConnection;
        StatsRowState expected;
    } cases[] = {
        {"Q1ABC", &saved, &info, true, StatsRowState::Link},
        {"Q1ABC", &saved, &info, false, StatsRowState::Link},  // the last device's own page
        {"Q1ABD", &saved, &info, true, StatsRowState::CallsignEdited},
        {"q1abc", &saved, &info, true, StatsRowState::CallsignEdited},  // compared as typed
        {" Q1ABC", &saved, &info, true, StatsRowState::CallsignEdited},
        {"Q1ABC", &saved, &noId, true, StatsRowState::MissingDeviceId},
        {"Q1ABD", &saved, &noId, true, StatsRowState::CallsignEdited},
        // No device and no page of one: nothing to offer but the bare base address.
        {"Q1ABC", &saved, &noId, false, StatsRowState::NoPage},
        {"", &noCallsign, &info, false, StatsRowState::NoPage},
        {"", &noCallsign, &noId, false, StatsRowState::NoPage},
        // A device whose settings hold no callsign yet still gets the service's address.
        {"", &noCallsign, &info, true, StatsRowState::Link},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\" saved \"" + c.saved->callsign + "\" id " +
                     std::to_string(c.info->deviceId) + (c.hasConnection ? " connected" : ""));
        EXPECT_EQ(statsRowState(c.typed, *c.saved, *c.info, c.hasConnection), c.expected);
    }
}

}  // namespace
