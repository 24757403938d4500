/*
 * Holds the fixed list of WSPR bands, finds a band by code, centre or frequency, and works out how
 * bands are written, typed and restricted. Functions that need the list reach it through
 * BandTable::instance(), so the pointers from its lookups and from offeredBands() aim into that
 * one table. boardBandContaining() joins the pieces: offeredBands() narrows the list by board,
 * then each band's window and supportsBand() decide.
 */
#include "settings/band_table.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

const BandTable& BandTable::instance() {
    static const BandTable table;
    return table;
}

BandTable::BandTable()
    : bands_{
          {0, 6, 50294500},  {1, 10, 28126100}, {2, 12, 24926100}, {3, 15, 21096100},
          {4, 17, 18106100}, {5, 20, 14097100}, {6, 30, 10140200}, {7, 40, 7040100},
          {8, 60, 5288700},  {9, 60, 5366200},  {10, 80, 3570100}, {11, 160, 1838100},
          {12, 630, 475700},
      } {
    // The indexes point into bands_, which is never resized after this.
    for (const Band& band : bands_) {
        // emplace keeps the first entry for a repeated key, so codes and centres must stay unique;
        // the two 60m rows differ in both.
        byCode_.emplace(band.code, &band);
        byCentre_.emplace(band.centreHz, &band);
    }
}

const Band* BandTable::bandByCode(int32_t code) const {
    const auto it = byCode_.find(code);
    return it == byCode_.end() ? nullptr : it->second;
}

const Band* BandTable::bandByCentre(uint64_t centreHz) const {
    const auto it = byCentre_.find(centreHz);
    return it == byCentre_.end() ? nullptr : it->second;
}

const Band* BandTable::bandContaining(uint64_t frequencyHz) const {
    // The windows do not overlap, so at most one band matches: the closest pair, on 60m, ends at
    // 5288800 and starts at 5366100.
    for (const Band& band : bands_) {
        if (band.contains(frequencyHz)) {
            return &band;
        }
    }
    return nullptr;
}

std::string bandLabel(const Band& band) {
    int decimals = 0;
    // Tested before the frequency limits, which would give the 60m bands one decimal: 5.3 and 5.4.
    if (band.code == k60mLowBandCode || band.code == k60mHighBandCode) {
        decimals = 4;
    } else if (band.centreHz < 1000000) {
        decimals = 2;
    } else if (band.centreHz < 7000000) {
        decimals = 1;
    }
    // to_chars: printf's "%.*f" would write the user's decimal comma.
    char megahertz[32];
    const auto written =
        std::to_chars(std::begin(megahertz), std::end(megahertz),
                      static_cast<double>(band.centreHz) / 1e6, std::chars_format::fixed, decimals);
    // to_chars writes no terminating null, so written.ptr marks the end of the digits.
    return std::to_string(band.metres) + "m / " + std::string(megahertz, written.ptr) + " MHz";
}

namespace {

// Lower case, without blanks and a trailing "mhz": how typed band names are compared.
std::string comparable(const std::string& text) {
    std::string kept;
    for (const char c : text) {
        if (c == ' ') continue;
        kept += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const std::string unit = "mhz";
    // The size test comes first because the subtraction would wrap on shorter text. Being strict,
    // it also leaves a bare "mhz" as it is instead of emptying it.
    if (kept.size() > unit.size() &&
        kept.compare(kept.size() - unit.size(), unit.size(), unit) == 0)
        kept.erase(kept.size() - unit.size());
    return kept;
}

}  // namespace

std::string bandName(const Band& band) {
    const std::vector<Band>& bands = BandTable::instance().bands();
    // The count includes the band itself, so only 2 or more means the metres are shared.
    const bool shared = std::count_if(bands.begin(), bands.end(), [&](const Band& other) {
                            return other.metres == band.metres;
                        }) > 1;
    return shared ? comparable(bandLabel(band)) : std::to_string(band.metres) + "m";
}

std::vector<const Band*> bandsNamed(const std::string& name,
                                    const std::vector<const Band*>& among) {
    const std::string wanted = comparable(name);
    std::vector<const Band*> found;
    for (const Band* band : among) {
        const std::string metres = std::to_string(band->metres);
        // Both sides pass through comparable(), so "60M / 5.2887 mhz" finds one band while "60"
        // finds both.
        if (wanted == comparable(bandLabel(*band)) || wanted == metres || wanted == metres + "m") {
            found.push_back(band);
        }
    }
    return found;
}

std::string sixtyMetresRefusal(const std::string& what) {
    return "not every country allows the 60m band; check your band plan, then pass --allow-60m "
           "to " +
           what;
}

bool supportsBand(const FirmwareVersion& firmware, int32_t code) {
    const Band* band = BandTable::instance().bandByCode(code);
    if (band == nullptr) {
        throw std::invalid_argument("Unknown band code " + std::to_string(code));
    }
    if (band->code == k630mBandCode) {
        return firmware >= FirmwareVersion::V106;
    }
    // Of the table's bands this takes 17m (18106100) and up; 20m (14097100) falls through and
    // works with any version.
    if (band->centreHz > 15000000) {
        return firmware >= FirmwareVersion::V110;
    }
    return true;
}

std::vector<const Band*> offeredBands(uint32_t hardwareVariant) {
    std::vector<const Band*> offered;
    for (const Band& band : BandTable::instance().bands()) {
        // Codes rise as frequency falls, so codes 5 to 12 are 20m and below.
        if (band.code >= k20mBandCode || hardwareVariant != kAlderBoard) offered.push_back(&band);
    }
    return offered;
}

const Band* boardBandContaining(uint64_t frequencyHz, uint32_t hardwareVariant,
                                const FirmwareVersion& firmware) {
    for (const Band* band : offeredBands(hardwareVariant)) {
        // A band the firmware cannot use gives the same nullptr as a frequency outside every
        // window. supportsBand() cannot throw here, as the codes come from the table.
        if (band->contains(frequencyHz) && supportsBand(firmware, band->code)) return band;
    }
    return nullptr;
}

UserText invalidFrequency(const Band& band) {
    // Integers only: the user's locale cannot change how they are written.
    return UserText(kInvalidFrequencyFormat,
                    {std::to_string(band.lowestHz()), std::to_string(band.highestHz())});
}

std::string invalidFrequencyText(const Band& band) { return english(invalidFrequency(band)); }
