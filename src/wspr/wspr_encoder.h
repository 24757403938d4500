#pragma once
// The WSPR message a beacon puts on air: source coding of callsign, locator and power into 50
// bits, channel coding of those bits into 162 four-level symbols, and the way back from the
// symbols to the text a receiver prints. Pure computation: no state, no I/O, thread-safe.
//
// Source coding follows the published WSPR protocol as WSJT-X implements it:
//   type 1  callsign (28 bits), 4-character locator (15 bits), power (7 bits);
//   type 2  compound callsign: the base callsign in the callsign field, the prefix or suffix in
//           the locator field, the power field raised by 1 plus the field's 16th bit;
//   type 3  a 15-bit hash of the whole callsign, the 6-character locator rotated into the
//           callsign field, and -(power + 1) in the power field.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "devicelink/ui_text.h"

namespace wspr {

// Input the encoder cannot carry; what() is the text for the user.
class EncodeError : public std::invalid_argument, public HasUserText {
public:
    explicit EncodeError(UserText text)
        : std::invalid_argument(english(text)), HasUserText{std::move(text)} {}
};

enum class MessageType { Type1, Type2, Type3 };

// One message, as the beacon sends it. Text is upper case; the callsign is normalised.
struct Message {
    MessageType type = MessageType::Type1;
    std::string callsign;  // types 1 and 3: any callsign the rules accept; type 2: compound
    std::string locator;   // type 1: 4 characters; type 3: 6 characters; type 2: unused
    int power = 0;         // dBm, a WSPR power (isWsprPower)
};

// The 50 source bits: `callField` the upper 28, `restField` the lower 22 (15 bits of locator,
// prefix, suffix or hash, then 7 bits of power).
struct SourceBits {
    uint32_t callField = 0;
    uint32_t restField = 0;
    friend bool operator==(const SourceBits& a, const SourceBits& b) {
        return a.callField == b.callField && a.restField == b.restField;
    }
};

inline constexpr int kSymbolCount = 162;
// Channel symbols 0 to 3: the tone numbers of the 4-FSK signal.
using Symbols = std::array<uint8_t, kSymbolCount>;

// 0 to 60 dBm ending in 0, 3 or 7: the powers a WSPR message carries.
bool isWsprPower(int dbm);
// What WSJT-X's encoder sends for `dbm`: clamped to 0..60, then to the nearest WSPR power (1 to
// 0, 2 and 4 to 3, 5, 6 and 8 to 7, 9 to the next ten).
int roundedWsprPower(int dbm);

// WSJT-X's callsign hash: Bob Jenkins' lookup3 hashlittle over the callsign text, seed 146,
// kept to 15 bits. Receivers key their table of heard callsigns with it. EncodeError for text
// longer than 12 characters, which is no callsign.
uint16_t callsignHash(const std::string& callsign);

// EncodeError when a field does not fit its message type (a caller that checked the callsign and
// locator rules first only meets it for a power that isWsprPower refuses).
SourceBits encodeSource(const Message& message);

// The convolutional code (K=32, rate 1/2), the bit-reversal interleaver and the sync vector.
Symbols channelSymbols(const SourceBits& bits);

// The way back: the source bits of a clean, complete transmission; nothing when the symbols break
// the sync vector, the code or its zero tail.
std::optional<SourceBits> sourceFromSymbols(const Symbols& symbols);

// "3300200010..." : one digit per symbol.
std::string symbolText(const Symbols& symbols);

// The callsigns a receiver has heard in type 1 and type 2 messages, by hash: a type 3 message
// names its callsign only through this table.
class HeardCallsigns {
public:
    void add(const std::string& callsign) { byHash_[callsignHash(callsign)] = callsign; }
    std::optional<std::string> find(uint16_t hash) const;

private:
    std::map<uint16_t, std::string> byHash_;
};

// The text a receiver prints for these bits, in WSJT-X's message syntax: "K1ABC FN42 37",
// "PJ4/K1ABC 37", "<K1ABC> FN42AX 37" ("<...>" for a hash not in `heard`). Like WSJT-X it shows
// a callsign only up to an inner space, and of a prefix only what follows its last space. The
// callsigns of type 1 and 2 messages, as shown, are added to `heard`. Nothing when the bits hold
// no valid message.
std::optional<std::string> decodeSource(const SourceBits& bits, HeardCallsigns& heard);

}  // namespace wspr
