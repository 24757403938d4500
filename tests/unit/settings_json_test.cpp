// The settings as lines and JSON, and settings files: what is written, that a written file reads
// back into the same settings, every kind of damaged or foreign file, and numbers under a locale
// with a decimal comma.

#include "settings/settings_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "comma_locale.h"
#include "devicelink/outside_text.h"
#include "pabias/pa_bias.h"
#include "settings/callsign_rules.h"
#include "settings/frequency_picker.h"

namespace {

using testing::HasSubstr;
using Json = nlohmann::ordered_json;
using Lines = std::vector<std::pair<std::string, std::string>>;

// A board 2 device whose firmware the test chooses, since that decides which settings are written.
DeviceInfo birch(FirmwareVersion firmware) {
    DeviceInfo info;
    // Larger than 32 bits can hold, so an id cut short on its way to the output would show.
    info.deviceId = 1234567890123ull;
    // Filled in, so that the check for a missing "deviceKey" is made on a device that has one.
    info.deviceKey = {0xde, 0xad, 0xbe, 0xef};
    info.firmwareVersion = firmware;
    info.hardware.hardwareVariant = 2;
    info.hardware.hardwareRevision = 1;
    return info;
}

// Settings the edit rules would store as they are: the PA bias and the CW ident frequency are
// what they follow from.
WsprSettings sample(const DeviceInfo& info) {
    WsprSettings s;
    s.callsign = "Q1ABC/P";
    s.locator = "JO01ab";
    s.frequency = 10140250;
    s.outputPower = 17;
    // Unlike the output power, so that mixing up the two fields would be seen.
    s.reportedPower = 40;
    s.repeatRate = 25;
    s.maxRunTime = 43200;
    s.cwCallsign = "Q1ABC";
    // Comes out as 10140050, the value the expected lines hold. It is worked out from 10140200 and
    // not from the transmit frequency above.
    s.cwIdentFrequency = cwIdentFrequencyFor(10140200);
    s.filterType = 2;
    s.options = 1;
    s.changeCounter = 7;
    s.value1 = 99;
    // Worked out from the filter type, frequency and power set above. Changing one of them means
    // changing the arguments here, or a round trip would no longer give the same bias.
    s.paBias = static_cast<uint16_t>(PaBias::getBias(info, 2, s.frequency, 17));
    return s;
}

TEST(SettingsFieldLines, RecordOrderAndWhatTheFirmwareHolds) {
    const DeviceInfo info = birch(FirmwareVersion::V115);
    const WsprSettings s = sample(info);
    // A vector of pairs, so the order is checked along with the values.
    const Lines expected = {{"callsign", "Q1ABC/P"},
                            {"locator", "JO01ab"},
                            {"frequency", "10140250"},
                            {"paBias", std::to_string(s.paBias)},
                            {"outputPower", "17"},
                            {"reportedPower", "40"},
                            {"repeatRate", "25"},
                            {"maxRunTime", "43200"},
                            {"cwIdentFrequency", "10140050"},
                            {"cwCallsign", "Q1ABC"},
                            {"filterType", "2"},
                            {"options", "1"},
                            {"changeCounter", "7"},
                            {"firmwareVersion", "v1.1.5-20180702"},
                            {"hardwareVariant", "2"},
                            {"hardwareRevision", "1"},
                            {"deviceId", "1234567890123"}};
    EXPECT_EQ(settingsFieldLines(info, s), expected);

    // 1.0.4 holds neither CW ident, filter type nor options.
    std::vector<std::string> names;
    // The same settings with older firmware: they still hold a CW ident and options, so leaving
    // the lines out must follow from the version and not from empty values.
    for (const auto& line : settingsFieldLines(birch(FirmwareVersion::V104), s)) {
        names.push_back(line.first);
    }
    EXPECT_THAT(names, testing::Not(testing::Contains(testing::AnyOf(
                           "cwIdentFrequency", "cwCallsign", "filterType", "options"))));
    // 17 lines less the 4 named above leaves 13, which also catches a line lost by mistake.
    EXPECT_EQ(names.size(), expected.size() - 4);
}

TEST(SettingsJson, NumbersAsNumbersTextsAsStrings) {
    const DeviceInfo info = birch(FirmwareVersion::V115);
    WsprSettings s = sample(info);
    s.outputPower = -3;  // an 8-bit value is a number, not a character
    s.maxRunTime = -1;   // a run time never written
    const Json json = settingsJson(info, s);
    EXPECT_EQ(json["callsign"], "Q1ABC/P");
    EXPECT_EQ(json["outputPower"], -3);
    EXPECT_EQ(json["maxRunTime"], -1);
    EXPECT_EQ(json["deviceId"], 1234567890123ull);
    EXPECT_EQ(json["firmwareVersion"], "v1.1.5-20180702");
    // The key must not reach output that a user may pass on, even though the device id is shown.
    EXPECT_FALSE(json.contains("deviceKey"));
}

TEST(SettingsFile, WrittenWithoutWhatBelongsToTheDevice) {
    const DeviceInfo info = birch(FirmwareVersion::V115);
    const std::string text = writeSettingsFile(info, sample(info), "0.1.0");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const Json file = Json::parse(text);
    // The ordered JSON type keeps members as they stand in the text, so this compares the order in
    // the file; the library's default type would sort them by name.
    std::vector<std::string> top;
    for (const auto& item : file.items()) top.push_back(item.key());
    EXPECT_EQ(top, (std::vector<std::string>{"format", "version", "program", "firmwareVersion",
                                             "hardwareVariant", "hardwareRevision", "settings"}));
    EXPECT_EQ(file["format"], "varnel-settings");
    EXPECT_EQ(file["version"], 1);
    EXPECT_EQ(file["program"], "0.1.0");
    const Json& settings = file["settings"];
    for (const char* absent : {"deviceId", "deviceKey", "changeCounter", "value1",
                               "firmwareVersion", "hardwareVariant", "hardwareRevision"}) {
        EXPECT_FALSE(settings.contains(absent)) << absent;
    }
    EXPECT_EQ(settings["frequency"], 10140250);
    // The 17 lines for this firmware less change counter, firmware version, hardware variant,
    // hardware revision and device id. A field added to the file by accident changes the count
    // even if the list above does not name it. The PA bias is among the 12, although reading drops
    // it.
    EXPECT_EQ(settings.size(), 12u);
}

TEST(SettingsFile, ReadsBackIntoTheSameSettings) {
    // One version with extended WSPR and one without, as the branch below shows; they differ in
    // which callsigns and options can be stored.
    for (const FirmwareVersion& firmware : {FirmwareVersion::V115, FirmwareVersion::V110}) {
        SCOPED_TRACE(firmware.toString());
        const DeviceInfo info = birch(firmware);
        WsprSettings written = sample(info);
        // The edit rules must be able to store the settings unchanged, so the callsign with "/P"
        // and the option are replaced by plain ones here.
        if (!firmware.supportsExtendedWspr()) {
            written.callsign = "Q1ABC";
            written.options = 0;
        }
        const SettingsFile file = readSettingsFile(writeSettingsFile(info, written, "9.8.7"));
        EXPECT_EQ(file.program, "9.8.7");
        EXPECT_EQ(file.firmware, firmware);
        EXPECT_EQ(file.hardwareVariant, 2u);
        EXPECT_EQ(file.hardwareRevision, 1u);

        // Into another device's settings: everything the file holds comes across.
        WsprSettings other;
        // These values differ from the sample's, so a field that was not carried over from the
        // file would keep the other device's value and show in the comparison.
        other.callsign = "Q9ZZ";
        other.locator = "AA00";
        other.frequency = 14097100;
        other.outputPower = 23;
        other.reportedPower = 23;
        other.filterType = 1;
        other.changeCounter = 3;
        other.value1 = 99;
        FrequencyPicker picker(1);
        EditOptions options;
        // Only a pointer is handed over, so the picker has to outlive the call that uses these
        // options.
        options.picker = &picker;
        // The file's fields go through the same rules as a user's edits, so the PA bias, which the
        // file's reader drops, has to be worked out afresh to match the expected one.
        const WsprSettings read = applyFieldChanges(info, other, file.fields, options).settings;
        WsprSettings expected = written;
        // The file carries no change counter, so the count goes on from the other device's 3 and
        // not from the sample's 7.
        expected.changeCounter = 4;  // a new callsign
        EXPECT_EQ(settingsFieldLines(info, read), settingsFieldLines(info, expected));
    }
}

TEST(SettingsFile, FieldsInFileOrderWithCNumbersAndPaBiasDropped) {
    // Six settings go in and five come out: paBias is dropped without an error. The version is
    // accepted without its leading "v", "same" is passed on as text for the edit rules, and -0
    // becomes "0".
    const SettingsFile file = readSettingsFile(R"({"format": "varnel-settings", "version": 1,
        "program": "x", "firmwareVersion": "1.1.5-20180702", "hardwareVariant": 1,
        "hardwareRevision": 2, "settings": {"repeatRate": 10, "paBias": 300, "callsign": "Q1ABC",
        "reportedPower": "same", "maxRunTime": 0, "outputPower": -0}})");
    std::vector<std::pair<std::string, std::string>> fields;
    // Turned into pairs so that gtest can compare and print them; the order is the file's, not the
    // record's.
    for (const FieldChange& f : file.fields) fields.emplace_back(f.field, f.value);
    EXPECT_EQ(fields, (Lines{{"repeatRate", "10"},
                             {"callsign", "Q1ABC"},
                             {"reportedPower", "same"},
                             {"maxRunTime", "0"},
                             {"outputPower", "0"}}));
}

const char kGoodFile[] = R"({"format": "varnel-settings", "version": 1, "program": "0.1.0",
    "firmwareVersion": "v1.1.5-20180702", "hardwareVariant": 2, "hardwareRevision": 1,
    "settings": {"callsign": "Q1ABC", "frequency": 14097100}})";

// One way to spoil a settings file and a part of the message it must lead to. A case gives either
// a change to the good file or a complete text.
struct DamagedCase {
    const char* what;
    std::function<void(Json&)> change;  // applied to kGoodFile; unused when `text` is set
    // Needed for damage that a parsed object cannot hold, such as cut text, a member given twice
    // or bytes that are not UTF-8.
    std::string text;
    // Looked for in the complete refusal text, so it may take in the file name and the quoted
    // value.
    const char* message;
};

// The 100000 brackets are never closed, yet the expected message speaks of nesting: the depth
// limit has to stop the reading before the end of the text is found missing, and before recursion
// could use up the stack.
std::string deeplyNested() {
    std::string text = R"({"format": "varnel-settings", "settings": {"callsign": )";
    text += std::string(100000, '[');
    return text;
}

// Several cases sit just past a limit: 4294967296 is one more than 32 bits hold, and
// 18446744073709551616 one more than 64 bits hold, so the parser makes it a floating-point number
// and the message shows 1.8446744073709552e+19. A 9 with 400 zeros is too large even for that and
// fails in the parser. The text with a NUL is given its length of 6, since a plain literal would
// end at the NUL.
const DamagedCase kDamaged[] = {
    {"empty", {}, " ", "damaged or cut short (parse error at line 1, column 2"},
    {"cut short", {}, std::string(kGoodFile, 60), "damaged or cut short"},
    {"cut short on the second line", {}, std::string(kGoodFile, 120), "at line 2"},
    {"text after the object", {}, std::string(kGoodFile) + " x", "damaged"},
    {"not UTF-8", {}, "{\"format\": \"\xff\"}", "damaged"},
    {"not an object", {}, "[1, 2]", "not a JSON object"},
    {"a number beyond any number type",
     {},
     "{\"version\": 9" + std::string(400, '0') + "}",
     "damaged or cut short (number overflow"},
    {"a number", {}, "42", "not a JSON object"},
    {"another format", [](Json& j) { j["format"] = "other"; }, "", "is not \"varnel-settings\""},
    {"no format", [](Json& j) { j.erase("format"); }, "", "is not \"varnel-settings\""},
    {"newer version", [](Json& j) { j["version"] = 2; }, "", "version 2 is not known"},
    {"version as text", [](Json& j) { j["version"] = "1"; }, "", "version \"1\" is not known"},
    {"no version", [](Json& j) { j.erase("version"); }, "", "\"version\" is missing"},
    {"no program", [](Json& j) { j.erase("program"); }, "", "\"program\" is missing"},
    {"program a number", [](Json& j) { j["program"] = 1; }, "", "\"program\" \"1\": must be text"},
    {"firmware version unreadable", [](Json& j) { j["firmwareVersion"] = "1.1"; }, "",
     "\"firmwareVersion\" \"1.1\": not a version"},
    {"negative hardware variant", [](Json& j) { j["hardwareVariant"] = -1; }, "",
     "\"hardwareVariant\" \"-1\": must be a whole number from 0 to 4294967295"},
    {"hardware revision beyond 32 bits", [](Json& j) { j["hardwareRevision"] = 4294967296ull; }, "",
     "\"hardwareRevision\" \"4294967296\": must be a whole number"},
    {"no settings", [](Json& j) { j.erase("settings"); }, "", "\"settings\" is missing"},
    {"settings a list", [](Json& j) { j["settings"] = Json::array(); }, "",
     "\"settings\" must be an object"},
    {"unknown member", [](Json& j) { j["colour"] = "red"; }, "", "\"colour\": unknown member"},
    {"unknown setting", [](Json& j) { j["settings"]["colour"] = "red"; }, "",
     "\"colour\": unknown setting"},
    {"device id", [](Json& j) { j["settings"]["deviceId"] = 5; }, "",
     "\"deviceId\": cannot be set from a file"},
    {"device key", [](Json& j) { j["settings"]["deviceKey"] = "AAAA"; }, "",
     "\"deviceKey\": cannot be set from a file"},
    {"change counter", [](Json& j) { j["settings"]["changeCounter"] = 9; }, "",
     "\"changeCounter\": cannot be set from a file"},
    {"firmware inside the settings", [](Json& j) { j["settings"]["firmwareVersion"] = "x"; }, "",
     "\"firmwareVersion\": cannot be set from a file"},
    {"callsign a number", [](Json& j) { j["settings"]["callsign"] = 5; }, "",
     "\"callsign\" \"5\": must be text"},
    {"frequency as text", [](Json& j) { j["settings"]["frequency"] = "14097100"; }, "",
     "\"frequency\" \"14097100\": must be a whole number"},
    {"frequency with a fraction", [](Json& j) { j["settings"]["frequency"] = 14097100.5; }, "",
     "\"frequency\" \"14097100.5\": must be a whole number"},
    {"frequency beyond 64 bits",
     {},
     R"({"format": "varnel-settings", "version": 1, "program": "", "firmwareVersion":
     "1.1.5-20180702", "hardwareVariant": 2, "hardwareRevision": 1, "settings":
     {"frequency": 18446744073709551616}})",
     "\"frequency\" \"1.8446744073709552e+19\": must be a whole number"},
    {"repeat rate true", [](Json& j) { j["settings"]["repeatRate"] = true; }, "",
     "\"repeatRate\" \"true\": must be a whole number"},
    {"options a list", [](Json& j) { j["settings"]["options"] = Json::array({1}); }, "",
     "\"options\" \"[1]\": must be a whole number"},
    {"nested deeply", {}, deeplyNested(), "nested more deeply than a settings file"},
    {"a member twice",
     {},
     std::string(kGoodFile).insert(1, "\"version\": 1, "),
     "backup.json: \"version\": appears twice"},
    {"a setting twice",
     {},
     R"({"format": "varnel-settings", "version": 1, "program": "", "firmwareVersion":
     "v1.1.5-20180702", "hardwareVariant": 2, "hardwareRevision": 1, "settings":
     {"callsign": "Q1ABC", "locator": "JO01", "callsign": "Q1XYZ"}})",
     "backup.json: \"callsign\": appears twice"},
    // Control characters in any text: NUL would cut the text short on the device, the others
    // are not a callsign's or locator's, and none is for a terminal.
    {"NUL in the CW callsign",
     [](Json& j) { j["settings"]["cwCallsign"] = std::string("Q1\0ABC", 6); }, "",
     "backup.json: \"cwCallsign\" \"Q1\\x00ABC\": control characters are not allowed"},
    {"tab in the callsign", [](Json& j) { j["settings"]["callsign"] = "Q1\tABC"; }, "",
     "\"callsign\" \"Q1\\x09ABC\": control characters"},
    {"escape in the locator", [](Json& j) { j["settings"]["locator"] = "JO01\x1b[2J"; }, "",
     "\"locator\" \"JO01\\x1b[2J\": control characters"},
    {"C1 control in the callsign", [](Json& j) { j["settings"]["callsign"] = "Q1\xc2\x9b"; }, "",
     "\"callsign\" \"Q1\\xc2\\x9b\": control characters"},
    {"new line in the program", [](Json& j) { j["program"] = "0.1\n"; }, "",
     "\"program\" \"0.1\\x0a\": control characters"},
    {"a long list for a callsign",
     [](Json& j) {
         // Written out, this list has 67 characters. The message shows the first 64, up to "24,",
         // and puts the dots after the closing quote, so a long value cannot swamp the message.
         j["settings"]["callsign"] =
             Json::array({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                          14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25});
     },
     "",
     "backup.json: \"callsign\" "
     "\"[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,\"...: must be text"},
    {"escape in a setting's name", [](Json& j) { j["settings"]["\x1b]0;x\x07"] = 1; }, "",
     "backup.json: \"\\x1b]0;x\\x07\": unknown setting"},
};

TEST(SettingsFile, DamagedOrForeignFilesAreRefusedWithTheReason) {
    for (const DamagedCase& c : kDamaged) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        // An empty function tests false, and the case's own text is then used as it stands.
        if (c.change) {
            // Parsed anew for each case, so one case's change does not carry over into the next.
            Json file = Json::parse(kGoodFile);
            c.change(file);
            text = file.dump();
        }
        try {
            readSettingsFile(text);
            ADD_FAILURE() << "read";
        } catch (const SettingsFileError& error) {
            // Built the way a user would see it: the error carries the field, the value and the
            // reason separately, and this call joins them to the file name.
            const std::string shown =
                settingsFileRefusalText("backup.json", error.field, error.value, error.what());
            EXPECT_THAT(shown, HasSubstr(c.message));
            // Whatever the file held must arrive here escaped, as ESC does in the form \x1b; a raw
            // control character could act on the terminal that shows the message.
            EXPECT_FALSE(firstControlCharacter(shown)) << shown;
        }
    }
}

TEST(SettingsFile, NumbersInTheCFormatUnderAGermanLocale) {
    const DeviceInfo info = birch(FirmwareVersion::V115);
    const WsprSettings s = sample(info);
    // The lines and the file text are made before the locale changes, to be compared with the same
    // ones made under it.
    const Lines plain = settingsFieldLines(info, s);
    const std::string written = writeSettingsFile(info, s, "0.1.0");

    CommaLocale german;
    if (!german.active()) GTEST_SKIP() << "no de_DE.UTF-8 locale to be had";
    char check[8];
    std::snprintf(check, sizeof check, "%.1f", 0.5);
    ASSERT_STREQ(check, "0,5");  // the locale really is in force

    EXPECT_EQ(settingsFieldLines(info, s), plain);
    EXPECT_EQ(writeSettingsFile(info, s, "0.1.0"), written);
    const SettingsFile file = readSettingsFile(written);
    // Stops the test here if nothing was read, since the next lines index into the list.
    ASSERT_FALSE(file.fields.empty());
    // Third in the file, after callsign and locator, as the fields keep the order they were
    // written in.
    EXPECT_EQ(file.fields[2].field, "frequency");
    EXPECT_EQ(file.fields[2].value, "10140250");
    // A fraction is still read as one (and refused), not cut at the ".".
    try {
        // Cut at the ".", the value would be 2, an acceptable repeat rate, and the wrong setting
        // would go through without an error.
        readSettingsFile(R"({"format": "varnel-settings", "version": 1, "program": "",
            "firmwareVersion": "1.1.5-20180702", "hardwareVariant": 2, "hardwareRevision": 1,
            "settings": {"repeatRate": 2.5}})");
        ADD_FAILURE() << "read";
    } catch (const SettingsFileError& error) {
        EXPECT_EQ(error.field, "repeatRate");
        // The value is also shown with a point and not as "2,5", so the message matches what
        // stands in the file.
        EXPECT_EQ(error.value, "2.5");
        EXPECT_THAT(error.what(), HasSubstr("must be a whole number"));
    }
}

}  // namespace
