// Settings edits by field name: each field's accepted and refused values on both boards and on
// old and new firmware, and what follows from an edit (PA bias, reported power, CW ident
// frequency, change counter, the power list after a band change).

#include "settings/settings_edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pabias/pa_bias.h"
#include "settings/band_table.h"
#include "settings/callsign_rules.h"
#include "settings/frequency_picker.h"
#include "settings/settings_json.h"
#include "unit/test_devices.h"

namespace {

using testing::HasSubstr;

// Centres in Hz, each used to look up its band in BandTable or to place a loaded frequency. 60m
// has two constants because the table holds it as two separate bands, labelled 5.2887 MHz and
// 5.3662 MHz, and the edit treats moving between them as a band change.
constexpr uint32_t k20mCentre = 14097100;
constexpr uint32_t k40mCentre = 7040100;
constexpr uint32_t k60mLowCentre = 5288700;
constexpr uint32_t k60mHighCentre = 5366200;
constexpr uint32_t k630mCentre = 475700;
constexpr uint32_t k6mCentre = 50294500;

// Two boards, each with a recent and an older firmware. The older pair differ in what they lack:
// the tables below have kAlderOld refuse 630m, compound callsigns and the CW fields, while
// kBirchOld refuses a filter type and the 6-character option. The case tables hold pointers to
// these objects, so they must live as long as the tests run.
const DeviceInfo kAlderNew = device(1, FirmwareVersion::V115);
const DeviceInfo kAlderOld = device(1, FirmwareVersion::V104);
const DeviceInfo kBirchNew = device(2, FirmwareVersion::V115);
const DeviceInfo kBirchOld = device(2, FirmwareVersion::V110);

// Settings as a device that went through the program before holds them: on 20m, counter 5.
WsprSettings loadedFor(const DeviceInfo& info) {
    // The starting record has to pass the edit's check of the whole record by itself, so that a
    // case fails or succeeds on the change it makes. Tests that need a bad record overwrite single
    // members afterwards.
    WsprSettings s;
    s.callsign = "Q1ABC";
    s.locator = "JO01";
    // 20 Hz above the centre, so 14097120: inside 20m but not on the centre. A test can then tell
    // a frequency that was kept from one that was reset to the centre.
    s.frequency = k20mCentre + 20;
    s.outputPower = 20;
    // A marker in place of a worked-out bias. If it is still there after an edit, the bias was
    // left alone; if it is gone, the edit recalculated it.
    s.paBias = kSentinelBias;
    // Equal to the output power on purpose: a reported power that equals the output power follows
    // it when a band change lowers it.
    s.reportedPower = 20;
    s.repeatRate = 20;
    // Seven days in seconds (7 x 86400), under the limits of both boards: 2592000 on the Alder and
    // 3888000 on the Birch.
    s.maxRunTime = 604800;
    // Variant 1 offers filter type 0 alone, the other board offers 1 and 2. Starting the Birch at
    // 1 makes a change to 2 a real move, which the bias cases depend on.
    s.filterType = info.hardware.hardwareVariant == 1 ? 0 : 1;
    // Must not be 0: a counter of 0 marks a record that never went through the program, and an
    // edit then picks a new frequency and raises the counter even when neither was named.
    s.changeCounter = 5;
    s.cwCallsign = "";
    s.cwIdentFrequency = 0;
    s.options = 0;
    return s;
}

// Reads a field the way the user sees it, from the listing and not from the struct, so a stored
// filter type 0 on a Birch comes back as "2". A field the device's listing leaves out gives "(not
// listed)", which one accepted case expects as its result.
std::string fieldText(const DeviceInfo& info, const WsprSettings& s, const std::string& field) {
    for (const auto& [name, value] : settingsFieldLines(info, s)) {
        if (name == field) return value;
    }
    return "(not listed)";
}

// Wraps applyFieldChanges for the tests: apply starts from the standard record, applyTo from one
// the test prepared, and refusal turns the exception into text. GoogleTest builds a new fixture
// for each TEST_F, so picker_ restarts from its seed in each test; the cases inside one test share
// it, and their picks depend on the order of the calls.
class SettingsEditTest : public testing::Test {
protected:
    EditResult apply(const DeviceInfo& info, const std::vector<FieldChange>& changes,
                     bool allow60m = false) {
        return applyFieldChanges(info, loadedFor(info), changes, options(allow60m));
    }
    EditResult applyTo(const DeviceInfo& info, const WsprSettings& loaded,
                       const std::vector<FieldChange>& changes) {
        return applyFieldChanges(info, loaded, changes, options(false));
    }
    std::string refusal(const DeviceInfo& info, const std::vector<FieldChange>& changes,
                        bool allow60m = false) {
        // Only SettingsRefused is turned into text; another exception type goes on to the
        // framework and fails the test. When nothing is thrown the result is "(accepted)", so a
        // caller looking for part of a refusal fails with a readable reason.
        try {
            apply(info, changes, allow60m);
        } catch (const SettingsRefused& refused) {
            return refused.what();
        }
        return "(accepted)";
    }
    EditOptions options(bool allow60m) {
        EditOptions o;
        o.allow60m = allow60m;
        // The options carry a pointer to the fixture's own picker, so they must not outlive the
        // fixture. The fixed seed makes the picks repeatable from run to run.
        o.picker = &picker_;
        return o;
    }

    FrequencyPicker picker_{12345};
};

// One edit and the text one field must show afterwards. All entries of changes go into a single
// call, in their order, so a row can also test how changes in the same edit affect each other.
struct AcceptedCase {
    const char* what;
    const DeviceInfo* info;
    std::vector<FieldChange> changes;
    const char* field;     // as settingsFieldLines names it
    const char* expected;  // its text after the edit
};

// Several rows sit exactly on a limit: 2592000 is 30 x 86400 and 3888000 is 45 x 86400 seconds,
// and the refused table repeats both plus one. A reported power of "same" gives 20 because that is
// the loaded output power, and 40 dBm is 10 W. If a limit changes, change the matching rows in
// both tables.
const AcceptedCase kAccepted[] = {
    {"callsign normalised", &kBirchNew, {{"callsign", " q1xyz "}}, "callsign", "Q1XYZ"},
    {"compound callsign with extended WSPR",
     &kBirchNew,
     {{"callsign", "q1abc/p"}},
     "callsign",
     "Q1ABC/P"},
    {"standard callsign on old firmware", &kAlderOld, {{"callsign", "Q9ZZ"}}, "callsign", "Q9ZZ"},
    {"4-character locator", &kAlderNew, {{"locator", "io91"}}, "locator", "IO91"},
    {"6-character locator keeps the subsquare's case",
     &kBirchNew,
     {{"locator", "jo01AB"}},
     "locator",
     "JO01AB"},
    {"frequency inside 20m", &kBirchNew, {{"frequency", "14097050"}}, "frequency", "14097050"},
    {"frequency at 40m's lower edge on the Alder board",
     &kAlderNew,
     {{"frequency", "7040000"}},
     "frequency",
     "7040000"},
    {"630m with 1.0.6", &kAlderNew, {{"frequency", "475700"}}, "frequency", "475700"},
    {"output power offered on 20m", &kBirchNew, {{"outputPower", "13"}}, "outputPower", "13"},
    {"reported power 10 W", &kBirchNew, {{"reportedPower", "40"}}, "reportedPower", "40"},
    {"reported power 'same'", &kBirchNew, {{"reportedPower", "same"}}, "reportedPower", "20"},
    {"repeat rate lowest", &kBirchNew, {{"repeatRate", "1"}}, "repeatRate", "1"},
    {"repeat rate highest", &kAlderNew, {{"repeatRate", "50"}}, "repeatRate", "50"},
    {"max run time 0", &kAlderNew, {{"maxRunTime", "0"}}, "maxRunTime", "0"},
    {"max run time 30 days on the Alder board",
     &kAlderNew,
     {{"maxRunTime", "2592000"}},
     "maxRunTime",
     "2592000"},
    {"max run time 45 days on the Birch board",
     &kBirchNew,
     {{"maxRunTime", "3888000"}},
     "maxRunTime",
     "3888000"},
    {"CW callsign upper-cased",
     &kBirchNew,
     {{"cwCallsign", "q1abc/qrp"}},
     "cwCallsign",
     "Q1ABC/QRP"},
    {"filter kit on the Birch board", &kBirchNew, {{"filterType", "2"}}, "filterType", "2"},
    {"the Alder board's one filter type", &kAlderNew, {{"filterType", "0"}}, "filterType", "0"},
    // 0 is what firmware without the filter type reports; the panel reads it as the kit.
    {"filter type 0 on the Birch board", &kBirchNew, {{"filterType", "0"}}, "filterType", "2"},
    {"6-character option with extended WSPR", &kBirchNew, {{"options", "1"}}, "options", "1"},
    {"options 0 is taken from firmware without the option",
     &kBirchOld,
     {{"options", "0"}},
     "options",
     "(not listed)"},
    {"the last of a field named twice stays",
     &kBirchNew,
     {{"repeatRate", "10"}, {"repeatRate", "30"}},
     "repeatRate",
     "30"},
};

TEST_F(SettingsEditTest, AcceptedValues) {
    for (const AcceptedCase& c : kAccepted) {
        SCOPED_TRACE(c.what);
        // A refusal is caught inside the loop and recorded as a failure, so the remaining rows
        // still run and the trace names the row that went wrong.
        try {
            const EditResult result = apply(*c.info, c.changes);
            EXPECT_EQ(fieldText(*c.info, result.settings, c.field), c.expected);
        } catch (const SettingsRefused& refused) {
            ADD_FAILURE() << "refused: " << refused.what();
        }
    }
}

struct RefusedCase {
    const char* what;
    const DeviceInfo* info;
    std::vector<FieldChange> changes;
    // A std::string and not a pointer, because some rows take their text from functions such as
    // invalidCallsignText. Those rows follow a change of wording by themselves, while rows with
    // literal text have to be edited by hand.
    std::string message;  // a part of the refusal text
};

// This table is filled before main runs, so BandTable::instance() has to work during static
// initialisation. Order inside a row matters: with band 6m first, power 23 is checked against the
// 6m list, which ends at 20. In the last row both the locator and the rate 99 are bad, and the
// locator is reported because it comes first. Frequency 10140301 is one Hz above the top of 30m,
// 10140300.
const RefusedCase kRefused[] = {
    {"compound callsign without extended WSPR",
     &kAlderOld,
     {{"callsign", "Q1ABC/P"}},
     invalidCallsignText(FirmwareVersion::V104)},
    {"callsign not a callsign",
     &kBirchNew,
     {{"callsign", "HELLO"}},
     invalidCallsignText(FirmwareVersion::V115)},
    {"empty callsign", &kBirchNew, {{"callsign", "  "}}, "The WSPR callsign is invalid"},
    {"locator of 5", &kBirchNew, {{"locator", "JO01A"}}, "Locator should be 4 or 6 characters"},
    {"locator field beyond R", &kBirchNew, {{"locator", "ZZ01"}}, "between A and R"},
    {"locator subsquare beyond x", &kBirchNew, {{"locator", "JO01yy"}}, "between a and x"},
    {"frequency between bands names the band in use",
     &kBirchNew,
     {{"frequency", "14000000"}},
     invalidFrequencyText(*BandTable::instance().bandByCode(k20mBandCode))},
    {"frequency not a number",
     &kBirchNew,
     {{"frequency", "14.0971e6"}},
     "Not a valid WSPR frequency"},
    {"negative frequency", &kBirchNew, {{"frequency", "-14097100"}}, "Not a valid WSPR frequency"},
    {"30m band edge plus one",
     &kBirchNew,
     {{"frequency", "10140301"}},
     "Not a valid WSPR frequency"},
    {"10m on the Alder board",
     &kAlderNew,
     {{"frequency", "28126100"}},
     "Not a valid WSPR frequency"},
    {"630m before 1.0.6", &kAlderOld, {{"frequency", "475700"}}, k630mFirmwareText},
    {"630m band before 1.0.6", &kAlderOld, {{"band", "630m"}}, k630mFirmwareText},
    {"band the Alder board lacks", &kAlderNew, {{"band", "10m"}}, "band: this board offers no"},
    {"band that does not exist", &kBirchNew, {{"band", "11m"}}, "give one of 6m, 10m"},
    {"60m names two bands", &kBirchNew, {{"band", "60m"}}, "60m / 5.2887 MHz"},
    {"output power not offered on 6m",
     &kBirchNew,
     {{"band", "6m"}, {"outputPower", "23"}},
     "outputPower: give one of 7, 10, 13, 17, 20 (dBm)"},
    {"output power between levels",
     &kAlderNew,
     {{"outputPower", "21"}},
     "outputPower: give one of 7, 10, 13, 17, 20, 23"},
    {"reported power not listed",
     &kBirchNew,
     {{"reportedPower", "42"}},
     "reportedPower: give \"same\""},
    {"repeat rate 0",
     &kBirchNew,
     {{"repeatRate", "0"}},
     "repeatRate: give a whole number from 1 to 50"},
    {"repeat rate 51", &kBirchNew, {{"repeatRate", "51"}}, "from 1 to 50"},
    {"repeat rate with a decimal", &kBirchNew, {{"repeatRate", "2.5"}}, "from 1 to 50"},
    {"max run time past 30 days on the Alder board",
     &kAlderNew,
     {{"maxRunTime", "2592001"}},
     "maxRunTime: give a whole number from 0 to 2592000"},
    {"max run time past 45 days on the Birch board",
     &kBirchNew,
     {{"maxRunTime", "3888001"}},
     "from 0 to 3888000"},
    {"negative max run time", &kBirchNew, {{"maxRunTime", "-1"}}, "from 0 to 3888000"},
    {"CW callsign of 13", &kBirchNew, {{"cwCallsign", "Q1ABCDEFGHIJK"}}, "at most 12"},
    {"CW ident on firmware without it",
     &kAlderOld,
     {{"cwIdentFrequency", "1"}},
     "cwIdentFrequency: unsupported - firmware update needed"},
    {"CW callsign on firmware without it",
     &kAlderOld,
     {{"cwCallsign", "Q1ABC"}},
     "cwCallsign: unsupported - firmware update needed"},
    {"CW ident without a CW callsign",
     &kBirchNew,
     {{"cwIdentFrequency", "1"}},
     "needs a CW callsign"},
    {"CW ident not a number", &kBirchNew, {{"cwIdentFrequency", "on"}}, "give 0"},
    {"filter type the Alder board lacks",
     &kAlderNew,
     {{"filterType", "1"}},
     "filterType: give one of 0 "},
    {"filter type on firmware without it",
     &kBirchOld,
     {{"filterType", "2"}},
     "filterType: unsupported"},
    {"6-character option without extended WSPR",
     &kBirchOld,
     {{"options", "1"}},
     "options: the 6-character locator needs extended WSPR"},
    {"options bit that means nothing", &kBirchNew, {{"options", "2"}}, "from 0 to 1"},
    {"unknown field", &kBirchNew, {{"colour", "red"}}, "Unknown field \"colour\""},
    {"PA bias is worked out", &kBirchNew, {{"paBias", "100"}}, "paBias cannot be set"},
    {"the first refusal of several",
     &kBirchNew,
     {{"repeatRate", "10"}, {"locator", "X"}, {"repeatRate", "99"}},
     "Locator should be"},
};

TEST_F(SettingsEditTest, RefusedValues) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.what);
        // Runs with 60m not allowed, the default. A row that is accepted by mistake yields
        // "(accepted)", which contains none of the expected texts.
        EXPECT_THAT(refusal(*c.info, c.changes), HasSubstr(c.message));
    }
}

TEST_F(SettingsEditTest, ChangesListEveryFieldThatMovedAndNothingElse) {
    // JO01 is the locator already loaded, so naming it must not produce a diff. The one entry
    // expected is the repeat rate, 20 to 30.
    const EditResult result = apply(kBirchNew, {{"repeatRate", "30"}, {"locator", "JO01"}});
    // ASSERT and not EXPECT, because the next lines index element 0 and an empty list would make
    // that undefined behaviour.
    ASSERT_EQ(result.changes.size(), 1u);
    EXPECT_EQ(result.changes[0].field, "repeatRate");
    EXPECT_EQ(result.changes[0].before, "20");
    EXPECT_EQ(result.changes[0].after, "30");
    // Neither the bias nor the counter moved: nothing touched what they follow.
    EXPECT_EQ(result.settings.paBias, kSentinelBias);
    EXPECT_EQ(result.settings.changeCounter, 5u);
}

// Carries no expected number: the test works the bias out again from the edited settings, so the
// rows stay right when the calibration data changes.
struct BiasCase {
    const char* what;
    const DeviceInfo* info;
    std::vector<FieldChange> changes;
};

// Each row changes something getBias takes as input: power, frequency or filter type. The last row
// moves from 14097120 to 14097000, still inside 20m, and shows that a move within a band
// recalculates the bias too.
const BiasCase kBiasCases[] = {
    {"output power", &kAlderNew, {{"outputPower", "10"}}},
    {"frequency on another band", &kAlderNew, {{"frequency", "7040150"}}},
    {"band", &kBirchNew, {{"band", "40m"}}},
    {"filter kit", &kBirchNew, {{"filterType", "2"}}},
    {"kit on a band without kit data",
     &kBirchNew,
     {{"filterType", "2"}, {"band", "60m / 5.2887 MHz"}}},
    {"frequency within the band", &kBirchNew, {{"frequency", "14097000"}}},
};

TEST_F(SettingsEditTest, PaBiasWorkedOutAsThePanelStoresIt) {
    for (const BiasCase& c : kBiasCases) {
        SCOPED_TRACE(c.what);
        // 60m is allowed here because one row moves to a 60m band and would be refused otherwise.
        const EditResult result = apply(*c.info, c.changes, true);
        const WsprSettings& s = result.settings;
        // The arguments come from the settings after the edit, so the bias has to be worked out
        // once frequency, filter type and power are final. An edit that calculated it too early,
        // before a later change in the same list, would differ here.
        EXPECT_EQ(s.paBias, PaBias::getBias(*c.info, s.filterType, s.frequency,
                                            static_cast<double>(s.outputPower)));
        // Guards the comparison above: if the tables themselves happened to give the marker value,
        // a bias that was never recalculated would pass unnoticed.
        EXPECT_NE(s.paBias, kSentinelBias);
    }
}

TEST_F(SettingsEditTest, BandChangePicksAFrequencyInsideTheBand) {
    struct Case {
        const DeviceInfo* info;
        const char* band;
        uint32_t centre;
    };
    // The same band is named as "40m", "40" and by its label in mixed case, so a band name is
    // matched without regard to case and the "m" may be left out.
    const Case cases[] = {{&kAlderNew, "40m", k40mCentre},
                          {&kAlderNew, "40", k40mCentre},
                          {&kBirchNew, "40M / 7 mhz", k40mCentre},
                          {&kBirchNew, "6m", k6mCentre},
                          {&kBirchNew, "630", k630mCentre}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band);
        const EditResult result = apply(*c.info, {{"band", c.band}}, true);
        const Band* band = BandTable::instance().bandByCentre(c.centre);
        // The exact frequency comes from the picker, so the test asks only that it lies within the
        // band and prints it on failure.
        EXPECT_TRUE(band->contains(result.settings.frequency)) << result.settings.frequency;
    }
}

TEST_F(SettingsEditTest, BandInUseKeepsItsFrequency) {
    // The loaded 14097120 already lies in 20m. Naming that band must not draw a new frequency, or
    // giving a device its own settings back would move it.
    const EditResult result = apply(kBirchNew, {{"band", "20m"}});
    EXPECT_EQ(result.settings.frequency, loadedFor(kBirchNew).frequency);
    EXPECT_TRUE(result.changes.empty());
}

TEST_F(SettingsEditTest, BandChangeMovesAPowerNoLongerOfferedToTheHighestAndSaysSo) {
    WsprSettings loaded = loadedFor(kBirchNew);
    // The 6m list is 7, 10, 13, 17 and 20 dBm, so 23 has no place there and the edit falls back to
    // the highest entry, 20. The reported power was equal at 23 and goes to 20 with it.
    loaded.outputPower = 23;
    loaded.reportedPower = 23;  // same as the output power: follows it
    const EditResult result = applyTo(kBirchNew, loaded, {{"band", "6m"}});
    EXPECT_EQ(result.settings.outputPower, 20);
    EXPECT_EQ(result.settings.reportedPower, 20);
    std::vector<std::string> fields;
    for (const FieldDiff& diff : result.changes) fields.push_back(diff.field);
    // A superset match ignores order and lets further fields appear; the point is that these four
    // consequences of naming just the band are all reported to the user.
    EXPECT_THAT(fields,
                testing::IsSupersetOf({"frequency", "paBias", "outputPower", "reportedPower"}));
}

TEST_F(SettingsEditTest, BandChangeKeepsAnOfferedPowerAndAnExternalAmplifiersReport) {
    WsprSettings loaded = loadedFor(kBirchNew);
    // 13 dBm is in the 6m list, so it stays. The reported 40 differs from the output power and
    // therefore is not tied to it: it must survive the band change untouched.
    loaded.outputPower = 13;
    loaded.reportedPower = 40;
    const EditResult result = applyTo(kBirchNew, loaded, {{"band", "6m"}});
    EXPECT_EQ(result.settings.outputPower, 13);
    EXPECT_EQ(result.settings.reportedPower, 40);
}

TEST_F(SettingsEditTest, SixtyMetresOnlyWhenAllowed) {
    struct Case {
        const char* what;
        uint32_t loadedFrequency;
        const char* frequency;
        bool allow60m;
        bool accepted;
    };
    // Permission is needed to enter a 60m band, not to stay in it or to leave it. Going from
    // 5288700 to 5288650 is a 50 Hz step inside the low band and passes without it; going on to
    // 5366200 enters the other 60m band and is refused, although the device was on 60m already.
    const Case cases[] = {
        {"onto 60m from 20m", k20mCentre, "5288700", false, false},
        {"onto 60m from 20m, allowed", k20mCentre, "5288700", true, true},
        {"within the same 60m band", k60mLowCentre, "5288650", false, true},
        {"from one 60m band to the other", k60mLowCentre, "5366200", false, false},
        {"off 60m", k60mHighCentre, "14097100", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings loaded = loadedFor(kBirchNew);
        loaded.frequency = c.loadedFrequency;
        try {
            // Calls applyFieldChanges directly because applyTo always passes 60m as not allowed,
            // and these rows need both settings.
            applyFieldChanges(kBirchNew, loaded, {{"frequency", c.frequency}}, options(c.allow60m));
            // Reached only when nothing was thrown, so a row that should have been refused fails
            // here; the catch block covers the opposite case.
            EXPECT_TRUE(c.accepted);
        } catch (const SettingsRefused& refused) {
            EXPECT_FALSE(c.accepted);
            EXPECT_THAT(refused.what(), HasSubstr("--allow-60m"));
        }
    }
    // The same rule holds when the band is given by name instead of by frequency, here on the
    // other board.
    EXPECT_THAT(refusal(kAlderNew, {{"band", "60m / 5.3662 MHz"}}), HasSubstr("--allow-60m"));
}

TEST_F(SettingsEditTest, ARecordTheWindowWouldNotSaveIsRefusedUntilItIsMended) {
    // A device that never went through the program: no locator, a callsign the rule refuses.
    const struct {
        const char* what;
        const char* locator;
        const char* callsign;
        std::vector<FieldChange> changes;
        const char* refusal;  // "" when accepted
    } cases[] = {
        {"empty locator, other field", "", "Q1ABC", {{"repeatRate", "30"}}, "set locator too"},
        {"empty locator, set", "", "Q1ABC", {{"locator", "JO01"}, {"repeatRate", "30"}}, ""},
        {"bad callsign, other field", "JO01", "NOCALL", {{"band", "40m"}}, "Set callsign too"},
        {"bad callsign, set", "JO01", "NOCALL", {{"callsign", "Q1ABC"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings loaded = loadedFor(kBirchNew);
        loaded.locator = c.locator;
        loaded.callsign = c.callsign;
        // An empty text has to be handled apart: every string contains the empty string, so
        // HasSubstr("") would accept any refusal.
        if (*c.refusal == '\0') {
            EXPECT_NO_THROW(applyTo(kBirchNew, loaded, c.changes));
        } else {
            try {
                applyTo(kBirchNew, loaded, c.changes);
                ADD_FAILURE() << "accepted";
            } catch (const SettingsRefused& refused) {
                EXPECT_THAT(refused.what(), HasSubstr(c.refusal));
            }
        }
    }
}

TEST_F(SettingsEditTest, ChangeCounterFollowsTheCallsign) {
    struct Case {
        const char* what;
        uint64_t loadedCounter;
        std::vector<FieldChange> changes;
        uint64_t expected;
    };
    // The comparison is made on the normalised callsign, so " q1abc" equals the loaded Q1ABC and
    // the counter stays at 5. A new callsign adds one: 5 gives 6, and 1 gives 2. A counter of 0
    // goes straight to 2 even though the callsign did not change.
    const Case cases[] = {
        {"new callsign", 5, {{"callsign", "Q2XYZ"}}, 6},
        {"same callsign typed in lower case", 5, {{"callsign", " q1abc"}}, 5},
        {"unchanged callsign, counter never set", 0, {{"repeatRate", "30"}}, 2},
        {"new callsign, counter 1", 1, {{"callsign", "Q2XYZ"}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings loaded = loadedFor(kBirchNew);
        loaded.changeCounter = c.loadedCounter;
        EXPECT_EQ(applyTo(kBirchNew, loaded, c.changes).settings.changeCounter, c.expected);
    }
}

TEST_F(SettingsEditTest, SettingsThatNeverWentThroughTheProgramGetTheirOwnSpotInTheBand) {
    WsprSettings loaded = loadedFor(kBirchNew);
    // Counter 0 together with a frequency exactly on the centre is the state that makes the edit
    // pick a frequency, although the change list names only the repeat rate.
    loaded.changeCounter = 0;
    loaded.frequency = k20mCentre;
    const WsprSettings s = applyTo(kBirchNew, loaded, {{"repeatRate", "30"}}).settings;
    // The picker is seeded: the same pick as a picker of the same seed.
    FrequencyPicker same(12345);
    // Works because this test has made no earlier pick: both pickers start from the same seed, and
    // the edit's pick is the first of its sequence. Another use of picker_ before this point would
    // break the match.
    EXPECT_EQ(s.frequency, same.pick(2, k20mCentre));
    // The bias has to belong to the picked frequency, so the edit must pick first and work the
    // bias out afterwards.
    EXPECT_EQ(s.paBias, PaBias::getBias(kBirchNew, s.filterType, s.frequency, s.outputPower));
}

TEST_F(SettingsEditTest, CwIdentFrequencyFollowsTheBand) {
    const uint32_t below20m = cwIdentFrequencyFor(k20mCentre);
    const uint32_t below40m = cwIdentFrequencyFor(k40mCentre);
    struct Case {
        const char* what;
        uint32_t loadedCw;
        std::vector<FieldChange> changes;
        uint32_t expected;
    };
    // The value typed for the ident acts as a switch: 1 and 7 both turn it on, and the stored
    // frequency comes from the band. In the second row the band is named after the switch, yet the
    // result is the one for 40m, so the frequency is settled after all changes are in. An ident
    // that is off stays 0 through a band change.
    const Case cases[] = {
        {"switched on", 0, {{"cwIdentFrequency", "1"}}, below20m},
        {"switched on with a band change after",
         0,
         {{"cwIdentFrequency", "7"}, {"band", "40m"}},
         below40m},
        {"on, band changes", below20m, {{"band", "40m"}}, below40m},
        {"switched off", below20m, {{"cwIdentFrequency", "0"}}, 0},
        {"off, band changes", 0, {{"band", "40m"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WsprSettings loaded = loadedFor(kBirchNew);
        // Turning the ident on is refused without a CW callsign, so the record needs one before
        // the rows can test the frequency.
        loaded.cwCallsign = "Q1ABC";
        loaded.cwIdentFrequency = c.loadedCw;
        EXPECT_EQ(applyTo(kBirchNew, loaded, c.changes).settings.cwIdentFrequency, c.expected);
    }
    // Clearing the CW callsign of an ident that is on would turn it off without a word.
    WsprSettings on = loadedFor(kBirchNew);
    on.cwCallsign = "Q1ABC";
    on.cwIdentFrequency = below20m;
    try {
        applyTo(kBirchNew, on, {{"cwCallsign", ""}});
        ADD_FAILURE() << "accepted";
    } catch (const SettingsRefused& refused) {
        EXPECT_STREQ(refused.what(), kCwCallsignMissingText);
    }
    // The callsign is cleared before the ident is switched off, and this order is accepted: the
    // two fields are checked against each other after the last change, not after each one.
    EXPECT_EQ(applyTo(kBirchNew, on, {{"cwCallsign", ""}, {"cwIdentFrequency", "0"}})
                  .settings.cwIdentFrequency,
              0u);
}

TEST_F(SettingsEditTest, SettingsGivenBackAsTheyAreChangeNothing) {
    // A record as a device may hold it: a PA bias that is not what the tables give, and a
    // filter type of 0. Given back field by field (as a file exported from it is), nothing moves.
    for (const DeviceInfo* info : {&kAlderNew, &kBirchNew}) {
        SCOPED_TRACE(info->hardware.hardwareVariant);
        WsprSettings loaded = loadedFor(*info);
        // Makes a difference on the Birch, where 0 is listed and exported as "2". Reading the file
        // back then asks for 2 on a record that holds 0, and the edit must treat the two as equal,
        // or the bias would be recalculated.
        loaded.filterType = 0;
        // The new callsign has no bearing on the bias, so the marker must still be there. This
        // result is the record that is exported and given back below.
        const EditResult edited = applyTo(*info, loaded, {{"callsign", "Q1AB"}});
        EXPECT_EQ(edited.settings.paBias, kSentinelBias);
        // Goes through the real file text, so anything the writer and the reader treat differently
        // shows up as a change in the second edit.
        const SettingsFile file = readSettingsFile(writeSettingsFile(*info, edited.settings, "t"));
        const EditResult again = applyTo(*info, edited.settings, file.fields);
        // One failure per moved field, with its old and new text, tells more than a bare check
        // that the list is empty.
        for (const FieldDiff& change : again.changes) {
            ADD_FAILURE() << change.field << ": " << change.before << " -> " << change.after;
        }
    }
}

TEST(FieldsForDevice, LeavesOutWhatTheDeviceCannotTakeAndSaysSo) {
    // One file with five fields is offered to four devices. What is kept and what is noted depends
    // on the device alone, so the rows can be read side by side.
    const std::vector<FieldChange> file{{"callsign", "Q1ABC"},
                                        {"filterType", "2"},
                                        {"options", "1"},
                                        {"cwCallsign", "Q1ABC"},
                                        {"frequency", "7040100"}};
    // The notes tell two reasons apart: on the Alder with 1.1.5 filter type 2 is dropped because
    // of the board, on the Birch with 1.1.2 because of the firmware. CW callsigns are kept with
    // 1.1.2 and dropped with 1.0.4.
    const struct {
        const char* device;
        DeviceInfo info;
        std::vector<std::string> kept;
        std::vector<std::string> notes;  // a part of each note, in order
    } cases[] = {
        {"Birch 1.1.5",
         device(2, FirmwareVersion::V115),
         {"callsign", "filterType", "options", "cwCallsign", "frequency"},
         {}},
        {"Alder 1.1.5",
         device(1, FirmwareVersion::V115),
         {"callsign", "options", "cwCallsign", "frequency"},
         {"filterType 2 left out: this board offers 0"}},
        {"Birch 1.1.2",
         device(2, FirmwareVersion::V112),
         {"callsign", "cwCallsign", "frequency"},
         {"filterType left out: the device runs v1.1.2-20171009",
          "options 1 left out: the device runs v1.1.2-20171009"}},
        {"Alder 1.0.4",
         device(1, FirmwareVersion::V104),
         {"callsign", "frequency"},
         {"filterType left out", "options 1 left out", "cwCallsign left out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        std::vector<std::string> notes;
        std::vector<std::string> kept;
        for (const FieldChange& field : fieldsForDevice(c.info, file, notes)) {
            kept.push_back(field.field);
        }
        // Compares the order as well, so fieldsForDevice has to keep the fields in the order of
        // the file. That matters because an edit applies its changes in sequence.
        EXPECT_EQ(kept, c.kept);
        // ASSERT, because the loop below indexes both lists with the same counter. A failure here
        // ends the whole test, not just this device.
        ASSERT_EQ(notes.size(), c.notes.size());
        for (size_t i = 0; i < notes.size(); ++i) EXPECT_THAT(notes[i], HasSubstr(c.notes[i]));
    }
    // Values one board holds and the other cannot: a filter type 0 (an Alder's, or a Birch's
    // that never had one chosen) is the kit on a Birch, said so; a run time beyond the board's
    // longest and the empty callsign of a device never set up are the device's own to keep.
    const struct {
        const char* what;
        DeviceInfo info;
        FieldChange field;
        bool kept;
        const char* note;  // "" for none
    } moves[] = {
        {"filter type 0 on a Birch",
         device(2, FirmwareVersion::V115),
         {"filterType", "0"},
         true,
         "filterType 0 taken as 2: this board offers 1, 2"},
        {"filter type 0 on an Alder",
         device(1, FirmwareVersion::V115),
         {"filterType", "0"},
         true,
         ""},
        {"no filter on an Alder",
         device(1, FirmwareVersion::V115),
         {"filterType", "1"},
         false,
         "filterType 1 left out: this board offers 0"},
        {"45 days on a Birch",
         device(2, FirmwareVersion::V115),
         {"maxRunTime", "3888000"},
         true,
         ""},
        {"40 days on an Alder",
         device(1, FirmwareVersion::V115),
         {"maxRunTime", "3456000"},
         false,
         "maxRunTime 3456000 left out: this board runs at most 2592000 seconds (30 days)"},
        {"30 days on an Alder",
         device(1, FirmwareVersion::V115),
         {"maxRunTime", "2592000"},
         true,
         ""},
        {"a negative run time is the edit's to refuse",
         device(1, FirmwareVersion::V115),
         {"maxRunTime", "-1"},
         true,
         ""},
        {"no callsign",
         device(2, FirmwareVersion::V115),
         {"callsign", ""},
         false,
         "callsign left out: the file holds none, so the device keeps its own"},
        {"no locator",
         device(2, FirmwareVersion::V115),
         {"locator", ""},
         false,
         "locator left out: the file holds none, so the device keeps its own"},
    };
    for (const auto& c : moves) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> notes;
        const auto kept = fieldsForDevice(c.info, {c.field}, notes);
        EXPECT_EQ(kept.size(), c.kept ? 1u : 0u);
        // Unlike the devices above, the full note text is compared here, and an empty note in the
        // table stands for an empty list, so an unexpected extra note fails too.
        EXPECT_EQ(notes, std::string(c.note).empty() ? std::vector<std::string>{}
                                                     : std::vector<std::string>{c.note});
    }
    // Off is what every firmware holds, and an unknown field is the edit's to refuse.
    std::vector<std::string> notes;
    const auto kept = fieldsForDevice(device(1, FirmwareVersion::V104),
                                      {{"options", "0"}, {"colour", "red"}}, notes);
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_TRUE(notes.empty());
    // A note quotes the file's value as it can be printed.
    notes.clear();
    // The value contains an escape byte, which a terminal would act on. The note must show it as
    // the four characters \x1b.
    fieldsForDevice(device(1, FirmwareVersion::V104), {{"options", "1\x1b[2J"}}, notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_THAT(notes[0], HasSubstr("options 1\\x1b[2J left out"));
}

TEST(ParseFieldAssignment, SplitsAtTheFirstEquals) {
    struct Case {
        const char* text;
        const char* field;
        const char* value;
    };
    // Everything after the first "=" is the value, so "A=B" keeps its own sign and "locator="
    // gives an empty value. Values are not judged at this stage; that is left to the edit.
    const Case cases[] = {{"callsign=Q1ABC", "callsign", "Q1ABC"},
                          {"cwCallsign=A=B", "cwCallsign", "A=B"},
                          {"locator=", "locator", ""},
                          {"band=60m / 5.2887 MHz", "band", "60m / 5.2887 MHz"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FieldChange change = parseFieldAssignment(c.text);
        EXPECT_EQ(change.field, c.field);
        EXPECT_EQ(change.value, c.value);
    }
}

TEST(ParseFieldAssignment, RefusesWhatNamesNoField) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Field names are matched exactly: a capital letter or a trailing space makes the name
    // unknown, whereas band names are taken in any case. changeCounter is a known name and gets a
    // message of its own, since the edit maintains it.
    const Case cases[] = {{"callsign", "is not FIELD=VALUE"},
                          {"", "is not FIELD=VALUE"},
                          {"=Q1ABC", "No field name given"},
                          {"Callsign=Q1ABC", "Unknown field \"Callsign\""},
                          {"callsign =Q1ABC", "Unknown field \"callsign \""},
                          {"changeCounter=3", "changeCounter cannot be set"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            parseFieldAssignment(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const SettingsRefused& refused) {
            EXPECT_THAT(refused.what(), HasSubstr(c.message));
            // Every refusal says which fields there are.
            EXPECT_THAT(refused.what(), HasSubstr("callsign, locator, frequency, band"));
        }
    }
}

// A settings file's refusal names the value it refused: the change refused carries it, and a
// refusal of the record as a whole carries none.
TEST_F(SettingsEditTest, ARefusedChangeCarriesItsFieldAndValue) {
    try {
        // The refused change is in the middle: the fields must describe that one, not the valid
        // change before it or the one after it.
        apply(kBirchNew, {{"repeatRate", "30"}, {"callsign", "NOCALL"}, {"locator", "JO02"}});
        ADD_FAILURE() << "accepted";
    } catch (const SettingsRefused& refused) {
        EXPECT_EQ(refused.field, "callsign");
        EXPECT_EQ(refused.value, "NOCALL");
    }
    // Here the callsign is bad in the loaded record and the change to the repeat rate is fine. No
    // single change is at fault, so the refusal has no field, which a caller can test before it
    // quotes a value.
    WsprSettings never = loadedFor(kBirchNew);
    never.callsign = "NOCALL";
    try {
        applyTo(kBirchNew, never, {{"repeatRate", "30"}});
        ADD_FAILURE() << "accepted";
    } catch (const SettingsRefused& refused) {
        EXPECT_FALSE(refused.field);
        EXPECT_THAT(refused.what(), HasSubstr("Set callsign too"));
    }
}

}  // namespace

namespace {

// Each band has a name a shell passes as it is; "60m" alone names both 60m bands.
TEST_F(SettingsEditTest, BandsByNameLabelOrMetres) {
    // Spaces around the slash, letter case and the MHz ending make no difference. The two 60m
    // bands need the number, and 60m has to be allowed for those rows to reach a frequency.
    const struct {
        const char* name;
        uint32_t centre;
    } cases[] = {
        {"60m/5.2887", k60mLowCentre},
        {"60m/5.3662", k60mHighCentre},
        {"60M / 5.2887 MHz", k60mLowCentre},
        {"60m/5.3662MHz", k60mHighCentre},
        {"40", k40mCentre},
        {"40m", k40mCentre},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EditResult result = apply(kBirchNew, {{"band", c.name}}, true);
        EXPECT_TRUE(
            BandTable::instance().bandByCentre(c.centre)->contains(result.settings.frequency))
            << result.settings.frequency;
    }
    // Taken by reference because the last check compares addresses: bandsNamed must return a
    // pointer to this very entry of the table, and a copy would never match.
    for (const Band& band : BandTable::instance().bands()) {
        SCOPED_TRACE(bandLabel(band));
        const std::string name = bandName(band);
        // Spaces, quotes, brackets and wildcard characters would need quoting on a command line,
        // which is why the short name is "60m/5.2887" and not the label.
        EXPECT_EQ(name.find_first_of(" ()'\"\\*?"), std::string::npos);
        // Exactly one band must come back, so each short name is unique and is understood again by
        // the lookup. It also requires the Birch to offer every band in the table.
        EXPECT_EQ(bandsNamed(name, offeredBands(2)), std::vector<const Band*>{&band});
    }
}

// An edit's fields are checked against each other before the device is read.
TEST(RefuseConflictingChanges, SameFieldTwiceAndBandAgainstFrequency) {
    // Giving a field twice with the same value is harmless and taken; two different values are
    // refused here, whereas applyFieldChanges alone would keep the last. A band and a frequency
    // may stand together when they agree: 10140150 lies within 30m's 10140100 to 10140300,
    // 14097100 does not. The order of the two makes no difference. The row with a NUL gives the
    // length 2, since a plain literal would end at the NUL.
    const struct {
        const char* what;
        std::vector<FieldChange> changes;
        const char* refusal;  // a part of it; nullptr: taken
    } cases[] = {
        {"the same value twice", {{"callsign", "Q1A"}, {"callsign", "Q1A"}}, nullptr},
        {"band and a frequency in it", {{"band", "30m"}, {"frequency", "10140150"}}, nullptr},
        {"a 60m band and its frequency",
         {{"frequency", "5366250"}, {"band", "60m/5.3662"}},
         nullptr},
        {"different fields", {{"callsign", "Q1A"}, {"locator", "JO01"}}, nullptr},
        {"two callsigns",
         {{"callsign", "Q1A"}, {"callsign", "Q1B"}},
         "callsign is given twice, as \"Q1A\" and as \"Q1B\""},
        {"band and a frequency elsewhere",
         {{"band", "30m"}, {"frequency", "14097100"}},
         "band 30m and frequency 14097100 disagree: 30m / 10 MHz runs from 10140100 to 10140300"},
        {"the frequency first", {{"frequency", "14097100"}, {"band", "40m"}}, "disagree"},
        {"60m alone", {{"band", "60m"}}, "give 60m/5.2887 (60m / 5.2887 MHz) or 60m/5.3662"},
        {"no such band", {{"band", "11m"}}, "no band \"11m\""},
        {"a control character",
         {{"cwCallsign", "Q1\x1b]0;x\x07"}},
         "cwCallsign: control characters are not allowed: \"Q1\\x1b]0;x\\x07\""},
        {"NUL in a number", {{"repeatRate", std::string("2\0", 2)}}, "repeatRate: control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            refuseConflictingChanges(c.changes);
            EXPECT_EQ(c.refusal, nullptr);
        } catch (const SettingsRefused& refused) {
            // ASSERT stops before the null pointer is passed to HasSubstr, and prints the refusal
            // that was not expected.
            ASSERT_NE(c.refusal, nullptr) << refused.what();
            EXPECT_THAT(refused.what(), HasSubstr(c.refusal));
        }
    }
}

// A file's values reach the device without refuseConflictingChanges: the edit refuses them too.
TEST_F(SettingsEditTest, ControlCharactersInAnyValueAreRefused) {
    // The list mixes text fields, a band and a number, to show that the control character is
    // reported before the field's own rule gets a say.
    for (const char* field : {"callsign", "locator", "cwCallsign", "band", "repeatRate"}) {
        SCOPED_TRACE(field);
        // The literal is split because "\001" would be read as one octal character. The length 5
        // counts J, O, NUL, 0 and 1, and keeps the string from ending at the NUL. In the expected
        // text \x00 is the escaped byte and the 01 after it is the rest of the value.
        EXPECT_THAT(refusal(kBirchNew, {{field, std::string("JO\0"
                                                            "01",
                                                            5)}}),
                    HasSubstr(std::string(field) + ": control characters are not allowed: "
                                                   "\"JO\\x0001\""));
    }
}

}  // namespace
