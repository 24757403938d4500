#include "wspr/wspr_encoder.h"

#include <bitset>

namespace wspr {

namespace {

// ---- characters of the callsign and locator fields

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return c >= 'A' && c <= 'Z'; }

// 0-9, A-Z, then space: the alphabet of the callsign's first position and of the prefix.
constexpr char kAlphanumericSpace[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ ";

int alphanumericValue(char c) {
    if (isDigit(c)) return c - '0';
    if (isLetter(c)) return c - 'A' + 10;
    if (c == ' ') return 36;
    return -1;
}

// A-Z then space: the alphabet of the callsign's last three positions.
int letterSpaceValue(char c) {
    if (isLetter(c)) return c - 'A';
    if (c == ' ') return 26;
    return -1;
}

// `format` is one of the "WSPR cannot carry the ..." texts, with the refused text at {1}.
EncodeError cannotCarry(const char* format, const std::string& text) {
    return EncodeError(UserText(format, {text}));
}

// The 28-bit callsign field: six positions, the digit in the third, so "K1ABC" is sent as
// " K1ABC" and "Q12" as "Q12   ". Nothing when the text does not fit them.
std::optional<uint32_t> tryPackCallsign(const std::string& callsign) {
    std::string six = callsign;
    if (!(six.size() >= 3 && isDigit(six[2])) && six.size() >= 2 && isDigit(six[1])) {
        six.insert(six.begin(), ' ');
    }
    if (six.size() > 6) return std::nullopt;
    six.resize(6, ' ');
    const int first = alphanumericValue(six[0]);
    const int second = alphanumericValue(six[1]);
    if (first < 0 || second < 0 || second == 36 || !isDigit(six[2])) return std::nullopt;
    uint32_t n = static_cast<uint32_t>(first);
    n = n * 36 + static_cast<uint32_t>(second);
    n = n * 10 + static_cast<uint32_t>(six[2] - '0');
    for (size_t i = 3; i < 6; ++i) {
        const int value = letterSpaceValue(six[i]);
        if (value < 0) return std::nullopt;
        n = n * 27 + static_cast<uint32_t>(value);
    }
    return n;
}

uint32_t packCallsign(const std::string& callsign) {
    const std::optional<uint32_t> n = tryPackCallsign(callsign);
    if (!n) throw cannotCarry(UI_TEXT("WSPR cannot carry the callsign \"{1}\"."), callsign);
    return *n;
}

bool isLocatorField(char c) { return c >= 'A' && c <= 'R'; }

// The 15-bit locator of a type 1 message: 180 * 180 squares, counted westwards and southwards
// from the north-east corner.
uint32_t packLocator4(const std::string& locator) {
    if (locator.size() != 4 || !isLocatorField(locator[0]) || !isLocatorField(locator[1]) ||
        !isDigit(locator[2]) || !isDigit(locator[3])) {
        throw cannotCarry(UI_TEXT("WSPR cannot carry the locator \"{1}\"."), locator);
    }
    const int lon = (locator[0] - 'A') * 10 + (locator[2] - '0');
    const int lat = (locator[1] - 'A') * 10 + (locator[3] - '0');
    return static_cast<uint32_t>((179 - lon) * 180 + lat);
}

// The 7-bit power field holds its value plus 64, so type 3's negative values fit.
uint32_t restField(uint32_t field15, int powerValue) {
    return field15 * 128 + static_cast<uint32_t>(powerValue + 64);
}

void requireWsprPower(int dbm) {
    if (!isWsprPower(dbm)) {
        throw EncodeError(UserText(
            UI_TEXT("WSPR cannot carry a power of {1} dBm: it sends 0 to 60 dBm in steps ending "
                    "in 0, 3 or 7."),
            {std::to_string(dbm)}));
    }
}

// The prefix or suffix of a compound callsign as one number up to 60125: prefixes in base 37
// below 50653, one-character suffixes from 60000, two-digit suffixes from 60036.
struct Compound {
    std::string base;
    uint32_t addOn = 0;
};

Compound splitCompound(const std::string& callsign) {
    const std::string::size_type slash = callsign.find('/');
    if (slash == std::string::npos || callsign.find('/', slash + 1) != std::string::npos) {
        throw cannotCarry(UI_TEXT("WSPR cannot carry the compound callsign \"{1}\"."), callsign);
    }
    std::string before = callsign.substr(0, slash);
    const std::string after = callsign.substr(slash + 1);
    Compound compound;
    // As WSJT-X reads it: one character, or two digits, after the "/" is a suffix when what stands
    // before it is a callsign; anything else is a prefix.
    const bool baseBefore = tryPackCallsign(before).has_value();
    if (baseBefore && after.size() == 1 && alphanumericValue(after[0]) >= 0 && after[0] != ' ') {
        compound.base = before;
        compound.addOn = 60000 + static_cast<uint32_t>(alphanumericValue(after[0]));
    } else if (baseBefore && after.size() == 2 && isDigit(after[0]) && isDigit(after[1]) &&
               after[0] != '0') {
        compound.base = before;
        compound.addOn = 60000 + 26 + static_cast<uint32_t>(std::stoi(after));
    } else {
        // Right-aligned in three positions: "PJ4", " DL", "  F"; an empty prefix is three spaces.
        while (!before.empty() && before.back() == ' ') before.pop_back();
        if (before.size() > 3)
            throw cannotCarry(UI_TEXT("WSPR cannot carry the prefix \"{1}\"."), before);
        before.insert(0, 3 - before.size(), ' ');
        uint32_t addOn = 0;
        for (char c : before) {
            const int value = alphanumericValue(c);
            if (value < 0)
                throw cannotCarry(UI_TEXT("WSPR cannot carry the prefix \"{1}\"."),
                                  callsign.substr(0, slash));
            addOn = addOn * 37 + static_cast<uint32_t>(value);
        }
        compound.base = after;
        compound.addOn = addOn;
    }
    if (compound.base.empty())
        throw cannotCarry(UI_TEXT("WSPR cannot carry the compound callsign \"{1}\"."), callsign);
    return compound;
}

std::string unpackCallsign(uint32_t n, bool& ok) {
    std::string six(6, ' ');
    for (size_t i = 5; i >= 3; --i) {
        const uint32_t value = n % 27;
        six[i] = value == 26 ? ' ' : static_cast<char>('A' + value);
        n /= 27;
    }
    six[2] = static_cast<char>('0' + n % 10);
    n /= 10;
    six[1] = kAlphanumericSpace[n % 36];
    n /= 36;
    ok = n <= 36;
    if (ok) six[0] = kAlphanumericSpace[n];
    return six;
}

// Receivers split a message at its spaces: of a callsign field they show what stands before the
// first inner space, of a prefix what stands after its last space.
// The field's second position always holds a letter or digit, so something is always shown.
std::string shownCallsign(const std::string& six) {
    const std::string::size_type first = six.find_first_not_of(' ');
    return six.substr(first, six.find(' ', first) - first);
}

std::string shownPrefix(const std::string& three) {
    const std::string::size_type last = three.rfind(' ');
    return last == std::string::npos ? three : three.substr(last + 1);
}

std::optional<std::string> unpackAddOn(uint32_t addOn, const std::string& base) {
    if (addOn < 37 * 37 * 37) {
        std::string prefix(3, ' ');
        for (size_t i = 3; i-- > 0;) {
            prefix[i] = kAlphanumericSpace[addOn % 37];
            addOn /= 37;
        }
        return shownPrefix(prefix) + "/" + base;
    }
    if (addOn < 60000) return std::nullopt;
    const uint32_t suffix = addOn - 60000;
    if (suffix < 36) return base + "/" + kAlphanumericSpace[suffix];
    if (suffix < 36 + 90) return base + "/" + std::to_string(suffix - 26);
    return std::nullopt;
}

// ---- channel coding

constexpr uint32_t kPolynomial1 = 0xF2D05351;
constexpr uint32_t kPolynomial2 = 0xE4613C47;
// 50 source bits, then 31 zeros that bring the coder back to rest: 81 bits, 162 coded bits.
constexpr int kSourceBitCount = 50;
constexpr int kCodedInputBits = kSymbolCount / 2;

// The sync vector: the low bit of every channel symbol.
constexpr char kSync[] =
    "110000001000111000100101111000000010010100000010110011010001101000011010101010010010110001"
    "101010001000001001001110110011010001110000010100110000000110101100011000";
static_assert(sizeof(kSync) - 1 == kSymbolCount, "one sync bit per symbol");

int parity(uint32_t value) { return static_cast<int>(std::bitset<32>(value).count() & 1); }

uint8_t reverseByte(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
    return r;
}

// Coded bit k is sent at position order[k]: positions are the bit-reversed byte values below 162,
// in increasing order of the byte.
const std::array<uint8_t, kSymbolCount>& interleaveOrder() {
    static const std::array<uint8_t, kSymbolCount> order = [] {
        std::array<uint8_t, kSymbolCount> positions{};
        size_t next = 0;
        for (int i = 0; i < 256 && next < positions.size(); ++i) {
            const uint8_t j = reverseByte(static_cast<uint8_t>(i));
            if (j < kSymbolCount) positions[next++] = j;
        }
        return positions;
    }();
    return order;
}

int sourceBit(const SourceBits& bits, int index) {
    const uint64_t all = uint64_t{bits.callField} << 22 | bits.restField;
    return index < kSourceBitCount ? static_cast<int>(all >> (kSourceBitCount - 1 - index) & 1) : 0;
}

}  // namespace

bool isWsprPower(int dbm) {
    const int last = dbm % 10;
    return dbm >= 0 && dbm <= 60 && (last == 0 || last == 3 || last == 7);
}

int roundedWsprPower(int dbm) {
    static constexpr int kStep[10] = {0, -1, 1, 0, -1, 2, 1, 0, -1, 1};
    const int clamped = dbm < 0 ? 0 : (dbm > 60 ? 60 : dbm);
    return clamped + kStep[clamped % 10];
}

uint16_t callsignHash(const std::string& callsign) {
    // lookup3's hashlittle for keys of up to 12 bytes, reading them a byte at a time (the same
    // result as its word-wise reads on a little-endian machine).
    auto rot = [](uint32_t x, int k) { return (x << k) | (x >> (32 - k)); };
    const auto* key = reinterpret_cast<const uint8_t*>(callsign.data());
    const size_t length = callsign.size();
    uint32_t a = 0xdeadbeef + static_cast<uint32_t>(length) + 146;
    uint32_t b = a;
    uint32_t c = a;
    auto word = [&](size_t offset, size_t count) {
        uint32_t w = 0;
        for (size_t i = 0; i < count && i < 4; ++i) w |= uint32_t{key[offset + i]} << (8 * i);
        return w;
    };
    // A WSPR callsign has at most 10 characters, so lookup3's 12-byte rounds never run.
    if (length > 12) {
        throw cannotCarry(UI_TEXT("WSPR cannot carry the callsign \"{1}\"."), callsign);
    }
    if (length == 0) return static_cast<uint16_t>(c & 0x7FFF);
    a += word(0, length);
    if (length > 4) b += word(4, length - 4);
    if (length > 8) c += word(8, length - 8);
    // clang-format off
    c ^= b; c -= rot(b, 14);
    a ^= c; a -= rot(c, 11);
    b ^= a; b -= rot(a, 25);
    c ^= b; c -= rot(b, 16);
    a ^= c; a -= rot(c, 4);
    b ^= a; b -= rot(a, 14);
    c ^= b; c -= rot(b, 24);
    // clang-format on
    return static_cast<uint16_t>(c & 0x7FFF);
}

SourceBits encodeSource(const Message& message) {
    requireWsprPower(message.power);
    SourceBits bits;
    switch (message.type) {
        case MessageType::Type1:
            bits.callField = packCallsign(message.callsign);
            bits.restField = restField(packLocator4(message.locator), message.power);
            break;
        case MessageType::Type2: {
            const Compound compound = splitCompound(message.callsign);
            bits.callField = packCallsign(compound.base);
            // The add-on's 16th bit rides in the power field, which holds power + 1 or + 2.
            bits.restField = restField(compound.addOn & 0x7FFF,
                                       message.power + 1 + static_cast<int>(compound.addOn >> 15));
            break;
        }
        case MessageType::Type3: {
            const std::string& locator = message.locator;
            if (locator.size() != 6 || locator[4] < 'A' || locator[4] > 'X' || locator[5] < 'A' ||
                locator[5] > 'X') {
                throw cannotCarry(UI_TEXT("WSPR cannot carry the 6-character locator \"{1}\"."),
                                  locator);
            }
            packLocator4(locator.substr(0, 4));  // checks the square
            // "FN42AX" travels as the callsign "N42AXF".
            bits.callField = packCallsign(locator.substr(1) + locator[0]);
            bits.restField = restField(callsignHash(message.callsign), -(message.power + 1));
            break;
        }
    }
    return bits;
}

Symbols channelSymbols(const SourceBits& bits) {
    const auto& order = interleaveOrder();
    Symbols symbols{};
    uint32_t reg = 0;
    for (int i = 0; i < kCodedInputBits; ++i) {
        reg = reg << 1 | static_cast<uint32_t>(sourceBit(bits, i));
        symbols[order[2 * i]] = static_cast<uint8_t>(2 * parity(reg & kPolynomial1));
        symbols[order[2 * i + 1]] = static_cast<uint8_t>(2 * parity(reg & kPolynomial2));
    }
    for (int i = 0; i < kSymbolCount; ++i) symbols[i] |= static_cast<uint8_t>(kSync[i] - '0');
    return symbols;
}

std::optional<SourceBits> sourceFromSymbols(const Symbols& symbols) {
    const auto& order = interleaveOrder();
    for (int i = 0; i < kSymbolCount; ++i) {
        if (symbols[i] > 3 || (symbols[i] & 1) != kSync[i] - '0') return std::nullopt;
    }
    // Both polynomials end in a 1, so each coded bit pair gives the input bit away directly; the
    // second bit of the pair and the zero tail confirm it.
    uint64_t source = 0;
    uint32_t reg = 0;
    for (int i = 0; i < kCodedInputBits; ++i) {
        const int first = symbols[order[2 * i]] >> 1;
        const int second = symbols[order[2 * i + 1]] >> 1;
        const int bit = first ^ parity((reg << 1) & kPolynomial1);
        reg = reg << 1 | static_cast<uint32_t>(bit);
        if (parity(reg & kPolynomial2) != second) return std::nullopt;
        if (i < kSourceBitCount) {
            source = source << 1 | static_cast<uint64_t>(bit);
        } else if (bit != 0) {
            return std::nullopt;
        }
    }
    SourceBits bits;
    bits.callField = static_cast<uint32_t>(source >> 22);
    bits.restField = static_cast<uint32_t>(source & 0x3FFFFF);
    return bits;
}

std::string symbolText(const Symbols& symbols) {
    std::string text;
    text.reserve(symbols.size());
    for (uint8_t symbol : symbols) text += static_cast<char>('0' + symbol);
    return text;
}

std::optional<std::string> HeardCallsigns::find(uint16_t hash) const {
    const auto it = byHash_.find(hash);
    if (it == byHash_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> decodeSource(const SourceBits& bits, HeardCallsigns& heard) {
    bool ok = false;
    const std::string six = unpackCallsign(bits.callField, ok);
    if (!ok || bits.restField >= (1u << 22)) return std::nullopt;
    const int powerValue = static_cast<int>(bits.restField & 127) - 64;
    const uint32_t field15 = bits.restField >> 7;

    if (powerValue < 0) {
        // Type 3: the callsign field holds the rotated 6-character locator.
        const std::string locator = six.substr(5) + six.substr(0, 5);
        const std::optional<std::string> callsign = heard.find(static_cast<uint16_t>(field15));
        return "<" + callsign.value_or("...") + "> " + locator + " " +
               std::to_string(-(powerValue + 1));
    }
    if (powerValue > 62) return std::nullopt;
    const std::string callsign = shownCallsign(six);
    const int last = powerValue % 10;
    if (last == 0 || last == 3 || last == 7) {
        if (field15 >= 180 * 180) return std::nullopt;
        const int lon = 179 - static_cast<int>(field15 / 180);
        const int lat = static_cast<int>(field15 % 180);
        const std::string locator{
            static_cast<char>('A' + lon / 10), static_cast<char>('A' + lat / 10),
            static_cast<char>('0' + lon % 10), static_cast<char>('0' + lat % 10)};
        heard.add(callsign);
        return callsign + " " + locator + " " + std::to_string(powerValue);
    }
    // Type 2: the power was raised by 1 or 2 (1 + the add-on's 16th bit).
    const int raise = last <= 2 ? last : (last <= 6 ? last - 3 : last - 7);
    if (raise > 2) return std::nullopt;
    const uint32_t addOn = field15 + (raise == 2 ? 0x8000u : 0u);
    const std::optional<std::string> compound = unpackAddOn(addOn, callsign);
    if (!compound) return std::nullopt;
    heard.add(*compound);
    return *compound + " " + std::to_string(powerValue - raise);
}

}  // namespace wspr
