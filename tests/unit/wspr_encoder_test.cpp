// The WSPR encoder against WSJT-X: the channel symbols of every message form, the way back from
// the symbols to the text receivers print, the callsign hash and the power rounding.

#include "wspr/wspr_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wspr/wsjtx_tools.h"

namespace {

using wspr::Message;
using wspr::MessageType;

// The message in WSJT-X's syntax, as wsprcode takes it and receivers print it.
std::string wsjtxText(const Message& m) {
    const std::string power = std::to_string(m.power);
    switch (m.type) {
        case MessageType::Type1:
            return m.callsign + " " + m.locator + " " + power;
        case MessageType::Type2:
            return m.callsign + " " + power;
        case MessageType::Type3:
            break;
    }
    return "<" + m.callsign + "> " + m.locator + " " + power;
}

std::string symbolsOf(const Message& message) {
    return wspr::symbolText(wspr::channelSymbols(wspr::encodeSource(message)));
}

struct EncodeCase {
    Message message;
    const char* symbols;
};

// Every form of message: type 1 with callsigns of 3 to 6 characters and locators at the grid's
// corners; type 2 with prefixes of 1, 2 and 3 characters (PJ4 needs the add-on's 16th bit, 3DA does
// not) and with letter, digit and two-digit suffixes; type 3 with standard and compound callsigns.
// The symbols are the "Channel symbols" that WSJT-X 2.6.1's wsprcode printed for each message.
const EncodeCase kEncodeCases[] = {
    {{MessageType::Type1, "K1ABC", "FN42", 37},
     "330020001020131222100323133220200032012322002232110233210221321222033030301210212"
     "032132003323032203020201023021112330231212221332000010320132222202332323320031222"},
    {{MessageType::Type1, "2E0ABC", "IO91", 60},
     "112222003220113222122301111000220230210322000010312211012221301002013210121032210"
     "010332223301230021220001003223310332233212003110220212302130222200112101102031000"},
    {{MessageType::Type1, "Q12", "AA00", 3},
     "312220201000333202100123133022002012010322000212130233212203101200013210103212010"
     "032132021321210021220003203021132112233030001132220032122332200220112101100031020"},
    {{MessageType::Type1, "G4X", "RR99", 7},
     "310002021202131022300323113002220210012300222230112013230201301220033232323012032"
     "032330023301030223200023201203312132033212221332202010322112002220332301320211020"},
    {{MessageType::Type2, "F/K1ABC", "", 30},
     "330222201222131022100123113220000230010322002230110033230023321022013230301212012"
     "030112003303030223020021021003112330233230221312002012320112220202130303122031022"},
    {{MessageType::Type2, "DL/K1ABC", "", 20},
     "330020221222133222100301133020200232032120022230110033010223321020013032321012012"
     "030110203323212223022221021003110330213210221112002032120132000222130303120013220"},
    {{MessageType::Type2, "3DA/K1ABC", "", 0},
     "310220201220111022120323111020220230010120002230130031210201323222033212321212232"
     "230132203323212203220021221021312330033212221332000032320112200202130103100011220"},
    {{MessageType::Type2, "PJ4/K1ABC", "", 37},
     "310220001022131020100123131220220230030322022010130031010003323222013010301210032"
     "032112203323030223022021023001310310031230021332000010120112222222132323102011022"},
    {{MessageType::Type2, "K1ABC/P", "", 37},
     "310220001022111020100121113222020030012122022230130033010001323222013032301210032"
     "232130201123230223020001023021312330011230021332000030120132002202330123122033020"},
    {{MessageType::Type2, "K1ABC/0", "", 10},
     "310020001220131022120321113220220030032120022230110233010003303020033030301210012"
     "030130201103210203022021023021312310013210023312002010120112000202132103320011022"},
    {{MessageType::Type2, "K1ABC/10", "", 23},
     "330222001222133020120123113220220232032122002212130031010201321220033230301210012"
     "032130001103032203220001021003312330033230023332002010320132220222132103122011222"},
    {{MessageType::Type2, "K1ABC/99", "", 0},
     "330220001020113222100321133222020030032120002012110231010201301022013030301012232"
     "030110003123012223222021023001312310031230223112002010122132200222332123122031222"},
    {{MessageType::Type3, "K1ABC", "FN42AX", 37},
     "332220023220333220322103133220222012210120222030132213012021103002011232323030210"
     "030132021323232201022223221201330130211012021312002210122132020220110101322231200"},
    {{MessageType::Type3, "PJ4/K1ABC", "FN42AX", 37},
     "332022023022333220302103111220222212230322202230132011012003101000011010323232210"
     "030112021323032201222223223221330130011010221312202210120112020220310301100211202"},
    {{MessageType::Type3, "2E0ABC", "IO91WM", 0},
     "330002021222133000300301331000222032012122220232330233012003303202213010101232012"
     "012312203323010021222021201001310132211230221332000010122332222220112101120213022"},
    {{MessageType::Type3, "K1ABC/99", "AA00AA", 60},
     "132022021022113200320123313000002012012302220212132233010203301220231230323212210"
     "230332221323030223220003201021130132013030223330020030122112220222132323122013002"},
    {{MessageType::Type3, "K1ABC", "RR99XX", 3},
     "310022201202313220102123331020222212210122020210332211210221123000033012101010210"
     "012130023321230021022221203221310312013030003112200230100112222000330323122211022"},
};

TEST(WsprEncoderTest, ChannelSymbolsAreWsprcodes) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(wsjtxText(c.message));
        EXPECT_EQ(symbolsOf(c.message), c.symbols);
    }
}

TEST(WsprEncoderTest, SymbolsDecodeBackToTheMessageOnceTheCallsignIsHeard) {
    // In the table's order a receiver hears each type 3 message's callsign first, as it would
    // from a beacon's cycle.
    wspr::HeardCallsigns heard;
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(wsjtxText(c.message));
        const wspr::SourceBits bits = wspr::encodeSource(c.message);
        const std::optional<wspr::SourceBits> back =
            wspr::sourceFromSymbols(wspr::channelSymbols(bits));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bits);
        EXPECT_EQ(wspr::decodeSource(*back, heard), wsjtxText(c.message));
    }
}

TEST(WsprEncoderTest, TypeThreeFromAnUnheardCallsignShowsNoCallsign) {
    wspr::HeardCallsigns heard;
    heard.add("K1ABD");
    const Message message{MessageType::Type3, "K1ABC", "FN42AX", 37};
    EXPECT_EQ(wspr::decodeSource(wspr::encodeSource(message), heard), "<...> FN42AX 37");
}

TEST(WsprEncoderTest, ReceiversCutCallsignsAtSpaces) {
    // What wsprd printed for these, decoding the program's own signal: it keeps a callsign up to
    // its inner space and a prefix from its last space; an empty prefix stays a bare "/".
    const struct {
        Message message;
        const char* shown;
    } cases[] = {
        {{MessageType::Type1, "Q1A B", "FN42", 37}, "Q1A FN42 37"},
        {{MessageType::Type2, "A B/K1ABC", "", 37}, "B/K1ABC 37"},
        {{MessageType::Type2, "AB /K1ABC", "", 37}, "AB/K1ABC 37"},
        {{MessageType::Type2, "Q1A B/P", "", 37}, "Q1A/P 37"},
        {{MessageType::Type2, "/K1ABC", "", 37}, "/K1ABC 37"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.callsign);
        wspr::HeardCallsigns heard;
        EXPECT_EQ(wspr::decodeSource(wspr::encodeSource(c.message), heard), c.shown);
    }
}

TEST(WsprEncoderTest, DamagedSymbolsGiveNoMessage) {
    const wspr::Symbols good =
        wspr::channelSymbols(wspr::encodeSource({MessageType::Type1, "K1ABC", "FN42", 37}));
    ASSERT_TRUE(wspr::sourceFromSymbols(good).has_value());
    // Every single damage: a sync bit, a coded bit (the high bit) anywhere, a tone out of range.
    for (size_t i = 0; i < good.size(); ++i) {
        SCOPED_TRACE(i);
        wspr::Symbols bad = good;
        bad[i] ^= 1;
        EXPECT_FALSE(wspr::sourceFromSymbols(bad).has_value());
        bad = good;
        bad[i] ^= 2;
        EXPECT_FALSE(wspr::sourceFromSymbols(bad).has_value());
        bad = good;
        bad[i] = 4;
        EXPECT_FALSE(wspr::sourceFromSymbols(bad).has_value());
    }
}

TEST(WsprEncoderTest, BitsThatHoldNoMessageDecodeToNothing) {
    wspr::HeardCallsigns heard;
    const struct {
        const char* what;
        wspr::SourceBits bits;
    } cases[] = {
        {"callsign field beyond the alphabet", {(1u << 28) - 1, 180 * 128 + 64 + 37}},
        {"locator beyond the grid", {0x0F70C238, 180 * 180 * 128 + 64 + 37}},
        {"power field above 62", {0x0F70C238, 64 + 63}},
        {"type 2 raised by 3", {0x0F70C238, 64 + 6}},
        {"type 2 add-on between prefixes and suffixes", {0x0F70C238, 20000 * 128 + 64 + 39}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wspr::decodeSource(c.bits, heard), std::nullopt);
    }
}

TEST(WsprEncoderTest, FieldsThatDoNotFitAreRefused) {
    const Message cases[] = {
        {MessageType::Type1, "K1ABC", "FN42", 38},  // not a WSPR power
        {MessageType::Type1, "K1ABC", "FN42", -3},
        {MessageType::Type1, "K1ABC", "FN42", 63},
        {MessageType::Type1, "K1ABCDE", "FN42", 37},  // seven positions
        {MessageType::Type1, "KAB", "FN42", 37},      // no digit in the second or third position
        {MessageType::Type1, "K1AB3", "FN42", 37},    // a digit among the last three
        {MessageType::Type1, "K1ABC", "SN42", 37},    // field beyond R
        {MessageType::Type1, "K1ABC", "FN4", 37},
        {MessageType::Type1, "K1ABC", "FN42AX", 37},  // type 1 carries 4 characters
        {MessageType::Type2, "K1ABC", "", 37},        // no add-on
        {MessageType::Type2, "ABCD/K1ABC", "", 37},   // prefix of four
        {MessageType::Type2, "K1ABC/05", "", 37},     // two-digit suffix below 10
        {MessageType::Type2, "P/K1/ABC", "", 37},
        {MessageType::Type2, "K1ABC/", "", 37},
        {MessageType::Type3, "K1ABC", "FN42", 37},    // type 3 carries 6 characters
        {MessageType::Type3, "K1ABC", "FN42AY", 37},  // subsquare beyond X
        {MessageType::Type3, "K1ABC", "SN42AX", 37},
        {MessageType::Type3, "ABCDEFGHIJKLM", "FN42AX", 37},
    };
    for (const Message& m : cases) {
        SCOPED_TRACE(m.callsign + " " + m.locator + " " + std::to_string(m.power));
        EXPECT_THROW(wspr::encodeSource(m), wspr::EncodeError);
    }
}

TEST(WsprEncoderTest, CallsignHashIsWsprds) {
    // From the hashtable.txt that wsprd wrote while decoding these callsigns.
    const struct {
        const char* callsign;
        uint16_t hash;
    } cases[] = {
        {"K1ABC", 6521},   {"Q1A", 714},        {"K1/11", 25386},  {"Q1A/P", 10618},
        {"B/K1ABC", 4532}, {"AB/K1ABC", 11169}, {"/K1ABC", 20800}, {"A/K1ABC", 29615},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wspr::callsignHash(c.callsign), c.hash) << c.callsign;
    }
}

TEST(WsprEncoderTest, PowersRoundAsWsjtxRoundsThem) {
    // What wsprcode's "Decoded message" said for each power it was given.
    const struct {
        int given;
        int sent;
    } cases[] = {{-5, 0},  {-1, 0},  {0, 0},   {1, 0},   {2, 3},   {3, 3},
                 {4, 3},   {5, 7},   {6, 7},   {7, 7},   {8, 7},   {9, 10},
                 {33, 33}, {58, 57}, {59, 60}, {60, 60}, {61, 60}, {99, 60}};
    for (const auto& c : cases) {
        EXPECT_EQ(wspr::roundedWsprPower(c.given), c.sent) << c.given;
        EXPECT_EQ(wspr::isWsprPower(c.given), c.given == c.sent) << c.given;
    }
}

// Random messages of every form, checked against wsprcode run now: whatever the table above
// misses. Seeded, so a failure repeats.
TEST(WsprEncoderTest, RandomMessagesMatchWsprcode) {
    const std::string wsprcode = findProgram("wsprcode");
    if (wsprcode.empty()) GTEST_SKIP() << "wsprcode (Debian package wsjtx) is not installed";
    std::mt19937 random(20240611);
    auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    auto chance = [&](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string digits = "0123456789";
    const std::string alphanumeric = letters + digits;
    const std::string field = "ABCDEFGHIJKLMNOPQR";
    const std::string subsquare = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const int powers[] = {0, 3, 7, 10, 13, 17, 20, 23, 27, 30, 33, 37, 40, 43, 47, 50, 53, 57, 60};

    auto callsign = [&] {
        std::string call;
        if (chance(70)) call += pick(alphanumeric);
        call += pick(alphanumeric);
        call += pick(digits);
        const int tail = std::uniform_int_distribution<int>(0, 3)(random);
        for (int i = 0; i < tail; ++i) call += pick(letters);
        return call;
    };
    auto compound = [&] {
        std::string base = callsign();
        switch (std::uniform_int_distribution<int>(0, 2)(random)) {
            case 0: {
                // wsprcode reads "X/12" as the callsign X with the suffix 12, which it cannot
                // carry; the program sends the prefix X with the callsign 12, as the rules read it.
                while (base.size() == 2 && base[0] >= '0' && base[0] <= '9') base = callsign();
                std::string prefix(std::uniform_int_distribution<size_t>(1, 3)(random), ' ');
                for (char& c : prefix) c = pick(alphanumeric);
                return prefix + "/" + base;
            }
            case 1:
                return base + "/" + pick(alphanumeric);
            default:
                return base + "/" +
                       std::to_string(std::uniform_int_distribution<int>(10, 99)(random));
        }
    };
    for (int i = 0; i < 60; ++i) {
        Message m;
        m.power = powers[std::uniform_int_distribution<size_t>(0, std::size(powers) - 1)(random)];
        m.locator = {pick(field), pick(field), pick(digits), pick(digits)};
        switch (i % 3) {
            case 0:
                m.type = MessageType::Type1;
                m.callsign = callsign();
                break;
            case 1:
                m.type = MessageType::Type2;
                m.callsign = compound();
                break;
            default:
                m.type = MessageType::Type3;
                m.callsign = chance(50) ? callsign() : compound();
                m.locator += {pick(subsquare), pick(subsquare)};
                break;
        }
        const std::string text = wsjtxText(m);
        SCOPED_TRACE(text);
        const std::string expected = wsprcodeSymbols(wsprcode, text);
        ASSERT_EQ(expected.size(), static_cast<size_t>(wspr::kSymbolCount)) << "wsprcode's report";
        EXPECT_EQ(symbolsOf(m), expected);
    }
}

}  // namespace
