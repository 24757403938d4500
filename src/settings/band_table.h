#pragma once
// The thirteen WSPR bands the Varnel transmits on. Each band is a 200 Hz window around a fixed
// centre; the table is built once, never changes, and its records live as long as the program, so
// a `const Band*` handed out by a lookup can be kept (the band selector stores them as item data).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "devicelink/boards.h"
#include "devicelink/firmware_version.h"
#include "devicelink/ui_text.h"

struct Band {
    int32_t code = 0;    // the tool's own band code, 0 (6m) to 12 (630m); never sent to the device
    int32_t metres = 0;  // the band's name in metres; both 60m bands share it
    uint64_t centreHz = 0;

    uint64_t lowestHz() const { return centreHz - kHalfWidthHz; }
    uint64_t highestHz() const { return centreHz + kHalfWidthHz; }
    // Both edges are valid transmit frequencies: 201 of them per band.
    bool contains(uint64_t frequencyHz) const {
        return frequencyHz >= lowestHz() && frequencyHz <= highestHz();
    }
    // The band parameter of the statistics link and the band key of the PA bias data.
    uint32_t wholeMegahertz() const { return static_cast<uint32_t>(centreHz / 1000000); }

    static constexpr uint64_t kHalfWidthHz = 100;
};

inline constexpr int32_t k20mBandCode = 5;
inline constexpr int32_t k30mBandCode = 6;
// The two 60m bands, which share their name in metres.
inline constexpr int32_t k60mLowBandCode = 8;
inline constexpr int32_t k60mHighBandCode = 9;
inline constexpr int32_t k630mBandCode = 12;

class BandTable {
public:
    // The program's one table, complete before the first caller sees it, whichever static
    // initialiser asks first.
    static const BandTable& instance();

    BandTable(const BandTable&) = delete;
    BandTable& operator=(const BandTable&) = delete;

    // From the highest band to the lowest, which is the order the band list shows them in.
    const std::vector<Band>& bands() const { return bands_; }

    // nullptr when no band matches.
    const Band* bandByCode(int32_t code) const;
    // Only an exact centre matches: a frequency elsewhere inside the band does not.
    const Band* bandByCentre(uint64_t centreHz) const;
    // The first band in table order whose window holds the frequency.
    const Band* bandContaining(uint64_t frequencyHz) const;

private:
    BandTable();

    std::vector<Band> bands_;
    std::map<int32_t, const Band*> byCode_;
    std::map<uint64_t, const Band*> byCentre_;
};

// "20m / 14 MHz", "60m / 5.2887 MHz", "630m / 0.48 MHz": the two 60m bands need four decimals to
// be told apart, and the low bands need a decimal or two to say anything at all.
std::string bandLabel(const Band& band);

// The band's name to type: "20m"; for a band that shares its metres with another, its label
// without blanks and unit, "60m/5.2887", which a shell passes as it is.
std::string bandName(const Band& band);

// Where the 60m allocations of the countries that have one lie: a carrier anywhere here (not
// only in the WSPR windows) needs the user's word that their country allows it.
inline constexpr uint64_t kSixtyMetresLowestHz = 5250000;
inline constexpr uint64_t kSixtyMetresHighestHz = 5450000;
inline bool onSixtyMetres(uint64_t frequencyHz) {
    return frequencyHz >= kSixtyMetresLowestHz && frequencyHz <= kSixtyMetresHighestHz;
}
// The window's question before the transmitter goes onto 60m (a save, an RF test): OK or Cancel,
// Cancel the default.
inline constexpr char kSixtyMetresQuestionCaption[] = UI_TEXT("Check your 60m band plan");
inline constexpr char kSixtyMetresQuestionText[] = UI_TEXT(
    "Are you allowed to transmit on this frequency? \n\nNot all countries allow transmission on "
    "the commonly used 60m WSPR frequencies. Please check local regulations - it is the "
    "responsibility of the amateur radio operator (the Varnel owner) to avoid transmitting on the "
    "wrong frequency and causing interference.");
// "not every country allows the 60m band; check your band plan, then pass --allow-60m to " and
// `what` ("move onto 60m / 5.2887 MHz"): the command line's refusal without --allow-60m.
std::string sixtyMetresRefusal(const std::string& what);

// The bands of `among` that `name` names: a band's name, its label, or its metres alone ("20"),
// in any letter case, with or without blanks and "MHz". Both 60m bands for "60m".
std::vector<const Band*> bandsNamed(const std::string& name, const std::vector<const Band*>& among);

// Whether firmware of this version can transmit on the band. 630m came with 1.0.6 and every band
// above 15 MHz with 1.1.0. Throws std::invalid_argument for a code that is not in the table.
bool supportsBand(const FirmwareVersion& firmware, int32_t code);

// The bands a board can be set to, highest first: the Alder board (variant 1) has none above 20m.
std::vector<const Band*> offeredBands(uint32_t hardwareVariant);

// The band that holds the frequency among those the board offers and its firmware transmits on,
// or nullptr.
const Band* boardBandContaining(uint64_t frequencyHz, uint32_t hardwareVariant,
                                const FirmwareVersion& firmware);

// What the user is told when a frequency lies in none of the offered bands, for the band in use
// (its lowest and highest frequency at {1} and {2}), and when the firmware is too old for 630m.
inline constexpr char kInvalidFrequencyFormat[] = UI_TEXT(
    "Not a valid WSPR frequency. Valid frequencies for this band are between {1} and {2} Hz.");
inline constexpr char k630mFirmwareText[] =
    UI_TEXT("Please update your Varnel firmware to v1.0.6 or later before using the 630m band");
// kInvalidFrequencyFormat with the band's values, and the same in English.
UserText invalidFrequency(const Band& band);
std::string invalidFrequencyText(const Band& band);
