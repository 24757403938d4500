#include "settings/settings_json.h"

#include <cstdint>
#include <limits>
#include <set>

#include "devicelink/outside_text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char kFormat[] = "varnel-settings";
constexpr uint64_t kVersion = 1;
// A settings file is two levels deep; anything deeper is refused while it is read, so that no
// input makes the reader build a deep tree.
constexpr int kMaxDepth = 3;

// Members of the settings object a file never holds: they belong to the device, are kept by the
// program, or sit at the top of the file.
const char* const kDeviceFields[] = {"deviceId", "changeCounter", "firmwareVersion",
                                     "hardwareVariant", "hardwareRevision"};

bool isDeviceField(const std::string& name) {
    for (const char* field : kDeviceFields) {
        if (name == field) return true;
    }
    return false;
}

std::string valueText(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

[[noreturn]] void refuse(const std::string& what) {
    throw SettingsFileError("Not a usable settings file: " + what);
}

[[noreturn]] void refuseMember(const std::string& name, const std::string& value,
                               const std::string& what) {
    throw SettingsFileError(what, name, value);
}

void refuseControlCharacters(const std::string& name, const std::string& text) {
    if (firstControlCharacter(text)) {
        refuseMember(name, text, "control characters are not allowed in a settings file's text");
    }
}

const Json& member(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) refuse(std::string("the member \"") + name + "\" is missing");
    return *it;
}

std::string textMember(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_string()) refuseMember(name, valueText(value), "must be text");
    refuseControlCharacters(name, value.get<std::string>());
    return value.get<std::string>();
}

uint32_t wordMember(const Json& object, const char* name) {
    const Json& value = member(object, name);
    if (!value.is_number_unsigned() ||
        value.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        refuseMember(name, valueText(value), "must be a whole number from 0 to 4294967295");
    }
    return static_cast<uint32_t>(value.get<uint64_t>());
}

const EditableField* editableField(const std::string& name) {
    for (const EditableField& field : editableFields()) {
        if (name == field.name) return &field;
    }
    return nullptr;
}

std::vector<FieldChange> readFields(const Json& settings) {
    if (!settings.is_object()) refuse("\"settings\" must be an object");
    std::vector<FieldChange> fields;
    for (const auto& [name, value] : settings.items()) {
        if (name == "paBias") continue;  // worked out again from the other settings
        if (name == "deviceKey" || isDeviceField(name)) {
            refuseMember(name, "", "cannot be set from a file: the device or the program keeps it");
        }
        const EditableField* field = editableField(name);
        if (field == nullptr) refuseMember(name, "", "unknown setting");
        // Any text for a text field; whole numbers for the others, and "same" for the reported
        // power. What the text says is up to applyFieldChanges.
        const bool whole = value.is_number_integer();
        const bool fits = field->text ? value.is_string()
                                      : whole || (value.is_string() && name == "reportedPower");
        if (!fits) {
            refuseMember(name, valueText(value),
                         std::string("must be ") + (field->text ? "text" : "a whole number"));
        }
        if (value.is_string()) refuseControlCharacters(name, value.get<std::string>());
        fields.push_back({name, valueText(value)});
    }
    return fields;
}

}  // namespace

Json settingsJson(const DeviceInfo& info, const WsprSettings& s) {
    const FirmwareVersion& firmware = info.firmwareVersion;
    Json json = Json::object();
    json["callsign"] = s.callsign;
    json["locator"] = s.locator;
    json["frequency"] = s.frequency;
    json["paBias"] = s.paBias;
    // Widened: a JSON library may take an 8-bit number for a character.
    json["outputPower"] = static_cast<int>(s.outputPower);
    json["reportedPower"] = static_cast<int>(s.reportedPower);
    json["repeatRate"] = static_cast<unsigned>(s.repeatRate);
    json["maxRunTime"] = s.maxRunTime;
    if (firmware.supportsSetting(14)) json["cwIdentFrequency"] = s.cwIdentFrequency;
    if (firmware.supportsSetting(15)) json["cwCallsign"] = s.cwCallsign;
    if (firmware.supportsSetting(16)) json["filterType"] = s.filterType;
    if (firmware.supportsSetting(18)) json["options"] = static_cast<unsigned>(s.options);
    json["changeCounter"] = s.changeCounter;
    json["firmwareVersion"] = firmware.toString();
    json["hardwareVariant"] = info.hardware.hardwareVariant;
    json["hardwareRevision"] = info.hardware.hardwareRevision;
    json["deviceId"] = info.deviceId;
    return json;
}

std::vector<std::pair<std::string, std::string>> settingsFieldLines(const DeviceInfo& info,
                                                                    const WsprSettings& s) {
    std::vector<std::pair<std::string, std::string>> lines;
    const Json json = settingsJson(info, s);
    for (const auto& [name, value] : json.items()) {
        lines.emplace_back(name, valueText(value));
    }
    return lines;
}

std::string writeSettingsFile(const DeviceInfo& info, const WsprSettings& s,
                              const std::string& programVersion) {
    Json settings = settingsJson(info, s);
    for (const char* field : kDeviceFields) settings.erase(field);
    Json file = Json::object();
    file["format"] = kFormat;
    file["version"] = kVersion;
    file["program"] = programVersion;
    file["firmwareVersion"] = info.firmwareVersion.toString();
    file["hardwareVariant"] = info.hardware.hardwareVariant;
    file["hardwareRevision"] = info.hardware.hardwareRevision;
    file["settings"] = std::move(settings);
    // Texts read from the device need not be valid UTF-8: such bytes are written as U+FFFD rather
    // than failing the whole file.
    return file.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

SettingsFile readSettingsFile(const std::string& text) {
    Json file;
    // The names met so far in each object being read: a name given twice is refused, where the
    // parser would keep the last value without a word.
    std::vector<std::set<std::string>> names;
    try {
        file = Json::parse(text, [&names](int depth, Json::parse_event_t event, Json& parsed) {
            if (depth > kMaxDepth) refuse("it is nested more deeply than a settings file");
            if (event == Json::parse_event_t::object_start) {
                names.emplace_back();
            } else if (event == Json::parse_event_t::object_end) {
                names.pop_back();
            } else if (event == Json::parse_event_t::key &&
                       !names.back().insert(parsed.get<std::string>()).second) {
                refuseMember(parsed.get<std::string>(), "", "appears twice");
            }
            return true;
        });
    } catch (const Json::exception& error) {
        // A parse error, or a number too large for any number type (out_of_range):
        // "[json.exception.parse_error.101] parse error at line 3, column 1: ...": the part
        // after the tag says where and what.
        std::string what = error.what();
        const size_t tagEnd = what.find("] ");
        if (tagEnd != std::string::npos) what.erase(0, tagEnd + 2);
        throw SettingsFileError("Not a settings file: the JSON is damaged or cut short (" +
                                printableText(what) + ")");
    }
    if (!file.is_object()) throw SettingsFileError("Not a settings file: not a JSON object");
    const auto format = file.find("format");
    if (format == file.end() || *format != kFormat) {
        throw SettingsFileError(std::string("Not a settings file: its \"format\" is not \"") +
                                kFormat + "\"");
    }
    const Json& version = member(file, "version");
    if (!version.is_number_unsigned() || version.get<uint64_t>() != kVersion) {
        refuse("version " + version.dump() + " is not known here; this program reads version " +
               std::to_string(kVersion) + " (a newer program may have written it)");
    }
    for (const auto& [name, value] : file.items()) {
        static const char* const known[] = {
            "format",          "version",          "program", "firmwareVersion",
            "hardwareVariant", "hardwareRevision", "settings"};
        bool isKnown = false;
        for (const char* k : known) isKnown = isKnown || name == k;
        if (!isKnown) refuseMember(name, "", "unknown member");
    }

    SettingsFile result;
    result.program = textMember(file, "program");
    const std::string firmware = textMember(file, "firmwareVersion");
    if (!FirmwareVersion::parse(firmware, result.firmware)) {
        refuseMember("firmwareVersion", firmware, "not a version like v1.1.5-20180702");
    }
    result.hardwareVariant = wordMember(file, "hardwareVariant");
    result.hardwareRevision = wordMember(file, "hardwareRevision");
    result.fields = readFields(member(file, "settings"));
    return result;
}

std::string settingsFileRefusalText(const std::string& path,
                                    const std::optional<std::string>& field,
                                    const std::string& value, const std::string& what) {
    std::string text = printableText(path) + ": ";
    std::string reason = what;
    if (field) {
        text += "\"" + printableText(*field) + "\"";
        // A value as long as the file itself would bury the message.
        constexpr size_t kLongestValueShown = 64;
        if (value.size() > kLongestValueShown) {
            text += " \"" + printableText(value.substr(0, kLongestValueShown)) + "\"...";
        } else if (!value.empty()) {
            text += " \"" + printableText(value) + "\"";
        }
        text += ": ";
        const std::string named = *field + ": ";
        if (reason.compare(0, named.size(), named) == 0) reason.erase(0, named.size());
    }
    return text + reason;
}
