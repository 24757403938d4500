// Arbitrary text through the settings file reader, and what it reads through the settings edits
// of an Alder and a Birch board, as the command-line program loads a file into a device.
//
// What must hold whatever the text holds:
// - the reader throws nothing but SettingsFileError, and the edits nothing but SettingsRefused;
// - what the reader gives names only fields an edit can set, never the PA bias;
// - settings the edits accepted are written into a file that reads back, and applying that file
//   to them changes nothing.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "settings/frequency_picker.h"
#include "settings/settings_edit.h"
#include "settings/settings_json.h"

namespace {

DeviceInfo device(uint32_t variant) {
    DeviceInfo info;
    info.deviceId = 1;
    info.firmwareVersion = FirmwareVersion::V115;
    info.hardware.hardwareVariant = variant;
    info.hardware.hardwareRevision = 1;
    return info;
}

WsprSettings loaded() {
    WsprSettings s;
    s.callsign = "Q1ABC";
    s.locator = "JO01";
    s.frequency = 14097100;
    s.outputPower = 20;
    s.reportedPower = 20;
    s.repeatRate = 20;
    s.maxRunTime = 86400;
    s.filterType = 0;
    s.changeCounter = 5;
    return s;
}

bool editable(const std::string& name) {
    for (const EditableField& field : editableFields()) {
        if (name == field.name) return true;
    }
    return false;
}

EditResult applyOrNothing(const DeviceInfo& info, const WsprSettings& s,
                          const std::vector<FieldChange>& fields, bool& applied) {
    FrequencyPicker picker(7);
    EditOptions options;
    options.allow60m = true;
    options.picker = &picker;
    applied = false;
    try {
        EditResult result = applyFieldChanges(info, s, fields, options);
        applied = true;
        return result;
    } catch (const SettingsRefused&) {
        return {};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    SettingsFile file;
    try {
        file = readSettingsFile(text);
    } catch (const SettingsFileError&) {
        return 0;
    }
    for (const FieldChange& field : file.fields) {
        FUZZ_CHECK(editable(field.field));
    }
    for (uint32_t variant : {1u, 2u}) {
        const DeviceInfo info = device(variant);
        bool applied = false;
        const EditResult result = applyOrNothing(info, loaded(), file.fields, applied);
        if (!applied) continue;
        const SettingsFile again = readSettingsFile(writeSettingsFile(info, result.settings, "f"));
        const EditResult same = applyOrNothing(info, result.settings, again.fields, applied);
        FUZZ_CHECK(applied);
        FUZZ_CHECK(same.changes.empty());
    }
    return 0;
}
