#pragma once
// The device's settings as text: the lines and JSON object the command-line program prints, and
// the settings file that keeps a device's settings to load into it (or another one) later.
// Numbers are always written and read in the "C" format, whatever the user's locale.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "devicelink/firmware_version.h"
#include "devicelink/messages.h"
#include "devicelink/wspr_settings.h"
#include "settings/settings_edit.h"

// `field` and `value` name the member refused, when it is one member (`value` empty where the
// member itself is at fault).
class SettingsFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    SettingsFileError(const std::string& what, std::string field_, std::string value_)
        : std::runtime_error(what), field(std::move(field_)), value(std::move(value_)) {}
    std::optional<std::string> field;
    std::string value;
};

// (field, value) in record order: callsign, locator, frequency, paBias, outputPower,
// reportedPower, repeatRate, maxRunTime (seconds), cwIdentFrequency, cwCallsign, filterType,
// options, changeCounter, then firmwareVersion ("v1.1.5-20180702"), hardwareVariant,
// hardwareRevision, deviceId. A variable the firmware does not hold is left out; the device key
// never appears.
std::vector<std::pair<std::string, std::string>> settingsFieldLines(const DeviceInfo& info,
                                                                    const WsprSettings& s);

// The same as one JSON object: numbers as JSON numbers, texts as strings.
nlohmann::ordered_json settingsJson(const DeviceInfo& info, const WsprSettings& s);

// A settings file: {"format": "varnel-settings", "version": 1, "program": ...,
// "firmwareVersion": ..., "hardwareVariant": ..., "hardwareRevision": ..., "settings": {...}},
// where "settings" holds what settingsJson does except what belongs to the device or is kept by
// the program (deviceId, changeCounter, firmware and hardware). Pretty-printed, ending in a new
// line.
std::string writeSettingsFile(const DeviceInfo& info, const WsprSettings& s,
                              const std::string& programVersion);

struct SettingsFile {
    std::string program;
    FirmwareVersion firmware;
    uint32_t hardwareVariant = 0;
    uint32_t hardwareRevision = 0;
    std::vector<FieldChange> fields;  // in file order, for applyFieldChanges; paBias left out
};

// Reads a settings file. SettingsFileError, saying what is wrong and where, for text that is not
// JSON, is cut short or nested deeply, is not an object, is of another format or a newer version,
// misses a member, has one twice or one of the wrong type, an unknown member or setting, a
// setting of the wrong type, text holding a control character, or a setting a file cannot set
// (deviceId, deviceKey, changeCounter). A paBias is accepted and dropped: it is always worked out
// again.
SettingsFile readSettingsFile(const std::string& text);

// A refusal of a settings file's content as the user reads it: `FILE: "FIELD" "VALUE": WHAT`,
// or `FILE: "FIELD": WHAT` without a value and `FILE: WHAT` without a field. The file name,
// field and value are printed escaped (printableText), a value longer than 64 bytes cut short
// with "..."; a WHAT that starts by naming the field again ("FIELD: ...") has that part dropped.
std::string settingsFileRefusalText(const std::string& path,
                                    const std::optional<std::string>& field,
                                    const std::string& value, const std::string& what);
