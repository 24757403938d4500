// What settingsToSave makes of an edited record: the change counter, the checks and their texts,
// the CW ident frequency and the PA bias; and which moves count as moves onto 60m.

#include "settings/settings_save.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pabias/pa_bias.h"
#include "settings/band_table.h"
#include "settings/callsign_rules.h"
#include "unit/test_devices.h"

namespace {

constexpr FirmwareVersion kV105{1, 0, 5, 20170120};  // no CW ident, no extended WSPR
constexpr FirmwareVersion kV114{1, 1, 4, 20171201};  // CW ident, no extended WSPR

// The frequencies in this group are given in Hz, and each is expected to fall in a band of the
// table.
constexpr uint32_t k20m = 14097123;
constexpr uint32_t k40m = 7040100;
constexpr uint32_t k630m = 475700;
// Both 60m values are looked up with bandByCentre below, so each has to equal the centre of its
// table entry exactly, not merely lie inside it.
constexpr uint32_t k60mLow = 5288700;
constexpr uint32_t k60mHigh = 5366200;

// Three firmware versions on board 1 let a case change the firmware alone. They live at namespace
// scope because the case tables point to them.
const DeviceInfo kAlder = device(1, FirmwareVersion::V115);
const DeviceInfo kAlderOld = device(1, kV105);
const DeviceInfo kAlder114 = device(1, kV114);
const DeviceInfo kBirch = device(2, FirmwareVersion::V115);

// What an Alder board that went through the program holds: 23 dBm on 20m, counter 5.
WsprSettings held() {
    WsprSettings s;
    s.callsign = "Q1ABC";
    s.locator = "JO01";
    s.frequency = k20m;
    s.outputPower = 23;
    // A marker value: a bias carried over from the device still shows it, while the moves tested
    // below are expected to replace it.
    s.paBias = kSentinelBias;
    s.reportedPower = 23;
    s.repeatRate = 20;
    s.maxRunTime = 604800;
    s.value1 = 42;
    s.filterType = 0;
    s.options = 1;
    // Kept above 1, because a counter of 0 or 1 is expected to be saved as 2 even when no field
    // was edited.
    s.changeCounter = 5;
    return s;
}

// Callsigns are compared after trimming and upper-casing, so a difference in case or blanks is no
// change. For a new callsign, a counter not above the device's becomes the device's plus one: held
// 5 and given 3 saves 6, while a given 9 stays 9. A result below 2 is then raised to 2. With an
// unchanged callsign, a lower counter is saved as given.
TEST(SettingsToSave, ANewCallsignGetsACounterAboveTheDevicesAndNothingElseMoves) {
    const struct {
        const char* what;
        const char* heldCallsign;
        uint64_t heldCounter;
        const char* editedCallsign;
        uint64_t editedCounter;
        const char* callsign;  // saved
        uint64_t counter;      // saved
    } cases[] = {
        {"same callsign", "Q1ABC", 5, "Q1ABC", 5, "Q1ABC", 5},
        {"same callsign typed in lower case with blanks", "Q1ABC", 5, " q1abc\t", 5, "Q1ABC", 5},
        {"device holds it in lower case", "q1abc", 5, "Q1ABC", 5, "Q1ABC", 5},
        {"device holds it with blanks", " Q1ABC\r\n", 5, "Q1ABC", 5, "Q1ABC", 5},
        {"same callsign, lower counter given", "Q1ABC", 5, "Q1ABC", 2, "Q1ABC", 2},
        {"new callsign", "Q1ABC", 5, "Q1XYZ", 5, "Q1XYZ", 6},
        {"new callsign typed with blanks", "Q1ABC", 5, "  q1xyz ", 5, "Q1XYZ", 6},
        {"new callsign, lower counter given", "Q1ABC", 5, "Q1XYZ", 3, "Q1XYZ", 6},
        {"new callsign, counter already above", "Q1ABC", 5, "Q1XYZ", 9, "Q1XYZ", 9},
        {"never saved by the program, counter 0", "Q1ABC", 0, "Q1ABC", 0, "Q1ABC", 2},
        {"never saved by the program, counter 1", "Q1ABC", 1, "Q1ABC", 1, "Q1ABC", 2},
        {"new callsign, counter 1", "Q1ABC", 1, "Q1XYZ", 1, "Q1XYZ", 2},
        {"first callsign", "", 0, "Q1XYZ", 0, "Q1XYZ", 2},
        // The counter wraps to 0, which counts as never saved.
        {"new callsign, counter at its limit", "Q1ABC", UINT64_MAX, "Q1XYZ", UINT64_MAX, "Q1XYZ",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings holds = held();
        holds.callsign = c.heldCallsign;
        holds.changeCounter = c.heldCounter;
        // Copying the device's record leaves callsign and counter as the only possible
        // differences, so nothing else can affect the result.
        WsprSettings edited = holds;
        edited.callsign = c.editedCallsign;
        edited.changeCounter = c.editedCounter;

        const WsprSettings saved = settingsToSave(kAlder, holds, edited);
        EXPECT_EQ(saved.callsign, c.callsign);
        EXPECT_EQ(saved.changeCounter, c.counter);
        // Comparing whole records also covers fields this test never names, such as the bias,
        // which must stay at its marker.
        WsprSettings expected = edited;
        expected.callsign = c.callsign;
        expected.changeCounter = c.counter;
        EXPECT_TRUE(saved == expected) << "a field other than callsign and counter moved";
    }
}

// Saves the edited record against held() and returns the refusal's text, or "(accepted)" if
// nothing was thrown. The parameter check is written only on a refusal, so callers must give it a
// value first. An exception of another type is not caught here and fails the test.
std::string refusalOf(const DeviceInfo& info, const WsprSettings& edited, SaveCheck& check) {
    try {
        settingsToSave(info, held(), edited);
    } catch (const SaveRefused& refused) {
        // The exception carries its message twice, as what() and as userText, and the two must
        // agree in English.
        EXPECT_EQ(refused.what(), english(refused.userText));
        check = refused.check;
        return refused.what();
    }
    // Differs from the refusal texts, so an unexpected acceptance shows up in the caller's text
    // comparison.
    return "(accepted)";
}

// Each case breaks one rule, except "locator before callsign", which breaks two and so fixes the
// order: the locator is reported first. The callsign text depends on the firmware version, which
// is why the compound callsign case expects the text for 1.1.4.
TEST(SettingsToSave, RefusesWhatTheDeviceCannotTakeWithTheUsersText) {
    const struct {
        const char* what;
        const DeviceInfo* info;
        const char* callsign;
        const char* locator;
        uint32_t cwIdentFrequency;
        const char* cwCallsign;
        SaveCheck check;
        std::string text;
    } cases[] = {
        {"not a callsign", &kAlder, "NOT A CALL", "JO01", 0, "", SaveCheck::Callsign,
         invalidCallsignText(FirmwareVersion::V115)},
        {"no callsign", &kAlder, " ", "JO01", 0, "", SaveCheck::Callsign,
         invalidCallsignText(FirmwareVersion::V115)},
        {"compound callsign without extended WSPR", &kAlder114, "Q1ABC/P", "JO01", 0, "",
         SaveCheck::Callsign, invalidCallsignText(kV114)},
        {"bad locator", &kAlder, "Q1ABC", "JS01", 0, "", SaveCheck::Locator,
         english(locatorRefusal("JS01"))},
        {"no locator", &kAlder, "Q1ABC", "", 0, "", SaveCheck::Locator,
         english(locatorRefusal(""))},
        {"locator before callsign", &kAlder, "NOT A CALL", "ZZ", 0, "", SaveCheck::Locator,
         english(locatorRefusal("ZZ"))},
        {"CW ident without a CW callsign", &kAlder, "Q1ABC", "JO01", kCwIdentWanted, "",
         SaveCheck::CwCallsign, kCwCallsignMissingText},
        {"CW ident without a CW callsign on 1.1.4", &kAlder114, "Q1ABC", "JO01", 14096950, "",
         SaveCheck::CwCallsign, kCwCallsignMissingText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings edited = held();
        edited.callsign = c.callsign;
        edited.locator = c.locator;
        edited.cwIdentFrequency = c.cwIdentFrequency;
        edited.cwCallsign = c.cwCallsign;
        // Only a starting value, since refusalOf leaves it untouched when the record is accepted.
        SaveCheck check = SaveCheck::Locator;
        EXPECT_EQ(refusalOf(*c.info, edited, check), c.text);
        EXPECT_EQ(check, c.check);
    }
}

// Near misses of the refusals above. Q1ABC/P passes once the firmware has extended WSPR, and a CW
// callsign is demanded only if the firmware has CW ident and the ident frequency is not 0.
TEST(SettingsToSave, AcceptsWhatOnlyLooksLikeARefusedRecord) {
    const struct {
        const char* what;
        const DeviceInfo* info;
        const char* callsign;
        uint32_t cwIdentFrequency;
        const char* cwCallsign;
    } cases[] = {
        {"compound callsign with extended WSPR", &kAlder, "q1abc/p", 0, ""},
        {"CW ident asked for on firmware without it", &kAlderOld, "Q1ABC", kCwIdentWanted, ""},
        {"CW callsign kept while CW ident is off", &kAlder, "Q1ABC", 0, "Q1ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings edited = held();
        edited.callsign = c.callsign;
        edited.cwIdentFrequency = c.cwIdentFrequency;
        edited.cwCallsign = c.cwCallsign;
        SaveCheck check = SaveCheck::Locator;
        EXPECT_EQ(refusalOf(*c.info, edited, check), "(accepted)");
    }
}

// A non-zero ident frequency only means that the ident is on; the value saved comes from the band
// of the edited transmit frequency. Moving from 20m to 40m with 14096950 still in the record
// therefore saves 7039950. Zero stays zero, and a frequency in no band also gives 0.
TEST(SettingsToSave, CwIdentFrequencyFollowsTheTransmitBand) {
    const struct {
        const char* what;
        const DeviceInfo* info;
        uint32_t heldCw;
        uint32_t frequency;
        uint32_t cwIdentFrequency;  // edited
        uint32_t saved;
    } cases[] = {
        {"asked for on 20m", &kAlder, 0, k20m, kCwIdentWanted, 14096950},
        {"asked for on 630m", &kAlder, 0, k630m, kCwIdentWanted, 475550},
        {"on, band changes", &kAlder, 14096950, k40m, 14096950, 7039950},
        {"switched off", &kAlder, 14096950, k20m, 0, 0},
        {"on, frequency in no band", &kBirch, 14096950, 1000000, kCwIdentWanted, 0},
        // Not written to such a device: the record keeps what it was given.
        {"firmware without CW ident", &kAlderOld, 0, k20m, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings holds = held();
        holds.cwIdentFrequency = c.heldCw;
        // Without a CW callsign, the cases with the ident on would be refused before any frequency
        // could be compared.
        holds.cwCallsign = "Q1ABC";
        WsprSettings edited = holds;
        edited.frequency = c.frequency;
        edited.cwIdentFrequency = c.cwIdentFrequency;
        // The bias only matters where it can be worked out.
        if (BandTable::instance().bandContaining(c.frequency) == nullptr) {
            // Giving the device the same out-of-band frequency means the frequency has not moved,
            // so no bias has to be worked out for 1,000,000 Hz, which has no band.
            edited.frequency = holds.frequency = c.frequency;
        }
        const WsprSettings saved = settingsToSave(*c.info, holds, edited);
        EXPECT_EQ(saved.cwIdentFrequency, c.saved);
        EXPECT_EQ(saved.cwCallsign, "Q1ABC");
    }
}

// The bias follows output power, frequency and filter type. Even a move of 73 Hz within 20m, from
// 14,097,123 to 14,097,050, has it worked out again.
TEST(SettingsToSave, PaBiasIsWorkedOutWhenWhatItFollowsMoved) {
    struct Case {
        const char* what;
        const DeviceInfo* info;
        uint32_t frequency;
        int32_t filterType;
        int8_t outputPower;
    };
    // The device holds 23 dBm on 14,097,123 Hz with filter type 0.
    const Case moved[] = {
        {"output power", &kAlder, k20m, 0, 7},
        {"frequency within the band", &kAlder, 14097050, 0, 23},
        {"frequency on another band", &kAlder, k40m, 0, 23},
        {"filter type", &kBirch, k20m, 1, 23},
    };
    for (const Case& c : moved) {
        SCOPED_TRACE(c.what);
        WsprSettings edited = held();
        edited.frequency = c.frequency;
        edited.filterType = c.filterType;
        edited.outputPower = c.outputPower;
        const WsprSettings saved = settingsToSave(*c.info, held(), edited);
        // The expected value comes from the bias calculation itself, so this checks that the
        // edited values, not the device's, are passed to it. The fixed 19 further down ties the
        // result to a known number.
        EXPECT_EQ(saved.paBias, PaBias::getBias(*c.info, c.filterType, c.frequency,
                                                static_cast<double>(c.outputPower)));
        // If the calculation happened to give the marker value, a bias left untouched would pass
        // the comparison above as well.
        EXPECT_NE(saved.paBias, kSentinelBias);
    }
    // The Alder board's measurements on 20m: 5 mW takes a bias of 19.
    WsprSettings fiveMilliwatts = held();
    // 7 dBm is 10^0.7, or about 5.01 mW.
    fiveMilliwatts.outputPower = 7;
    EXPECT_EQ(settingsToSave(kAlder, held(), fiveMilliwatts).paBias, 19);

    // A new callsign, locator or reported power leaves the bias the device holds alone.
    WsprSettings other = held();
    other.callsign = "Q1XYZ";
    other.locator = "IO91";
    other.reportedPower = 40;
    EXPECT_EQ(settingsToSave(kAlder, held(), other).paBias, kSentinelBias);
}

// What counts is the table entry, not the 60m band as a whole: going from one 60m entry to the
// other is a move, while 50 Hz down within the same entry is not. The result is the entry moved
// onto, or null.
TEST(SixtyMetreBandMovedOnto, OnlyAMoveOntoA60mBandEntryCounts) {
    const Band* low = BandTable::instance().bandByCentre(k60mLow);
    const Band* high = BandTable::instance().bandByCentre(k60mHigh);
    // A null here would make the cases that expect an entry look the same as those that expect no
    // move.
    ASSERT_NE(low, nullptr);
    ASSERT_NE(high, nullptr);
    const struct {
        const char* what;
        uint32_t before;
        uint32_t after;
        const Band* movedOnto;
    } cases[] = {
        {"onto 60m from 20m", k20m, k60mLow, low},
        {"within the same 60m entry", k60mLow, k60mLow - 50, nullptr},
        {"from one 60m entry to the other", k60mLow, k60mHigh, high},
        {"off 60m", k60mHigh, k20m, nullptr},
        {"onto 60m from no band", 0, k60mHigh, high},
        {"onto no band", k20m, 1000000, nullptr},
        {"between other bands", k20m, k40m, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings holds = held();
        holds.frequency = c.before;
        WsprSettings toSave = holds;
        toSave.frequency = c.after;
        // This compares addresses, so the function has to return the table's own entry and not a
        // copy.
        EXPECT_EQ(sixtyMetreBandMovedOnto(holds, toSave), c.movedOnto);
    }
}

}  // namespace
