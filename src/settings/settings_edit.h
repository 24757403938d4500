#pragma once
// Edits of the device's WSPR settings given as FIELD=VALUE texts (the command-line program, a
// settings file), checked by the same rules and with the same texts as the settings panel, and
// finished for the save by settingsToSave, as the window's are: the PA bias, the change counter
// and the CW ident frequency follow from the edited fields.

#include <string>
#include <vector>

#include "devicelink/messages.h"
#include "devicelink/wspr_settings.h"
#include "settings/settings_save.h"

class FrequencyPicker;

// A value as text, numbers in the "C" format (decimal digits, "-" for a negative one).
struct FieldChange {
    std::string field;
    std::string value;
};

// Texts as settingsFieldLines (settings/settings_json.h) prints them.
struct FieldDiff {
    std::string field;
    std::string before;
    std::string after;
};

struct EditOptions {
    // A move onto a 60m band is refused without it: not every country allows those frequencies.
    bool allow60m = false;
    // Where a band change gets its random frequency; nullptr is the program's picker.
    FrequencyPicker* picker = nullptr;
};

struct EditResult {
    WsprSettings settings;
    std::vector<FieldDiff> changes;  // every field that differs from the loaded one, record order
};

// The fields an edit can name, in record order; `text` ones take any text, the others a whole
// number ("band" takes a label or metres, "reportedPower" also "same").
struct EditableField {
    const char* name;
    bool text;
};
const std::vector<EditableField>& editableFields();

// "FIELD=VALUE", split at the first "=". SettingsRefused for a missing "=", or an empty or unknown
// field name (the message names the fields that can be set).
FieldChange parseFieldAssignment(const std::string& text);

// The fields of a settings file that this device can take, in file order. A field its firmware
// does not hold, a filter type its board does not offer, a 6-character option it cannot send, a
// max run time longer than its board takes and an empty callsign or locator (a never set-up
// device's) are
// left out, each with a line in `notes` that says so: a file from another beacon sets up what
// this one has. A filter type 0 on a board with a choice is kept as the filter kit, with a note.
// Anything else passes, for applyFieldChanges to check.
std::vector<FieldChange> fieldsForDevice(const DeviceInfo& info,
                                         const std::vector<FieldChange>& fields,
                                         std::vector<std::string>& notes);

// The checks an edit passes before the device is read: SettingsRefused for a value with a control
// character, a field given twice with different values (the same value twice is taken), a band
// that no board offers or that names two bands ("60m"), and a band with a frequency outside it.
void refuseConflictingChanges(const std::vector<FieldChange>& changes);

// Applies the changes in the order given to the settings loaded from the device described by
// `info`, works out what the panel shows for them (output power, reported power, CW ident on or
// off), and finishes the record with settingsToSave. Of a field named twice the last value stays.
// Throws SettingsRefused on the first change a check refuses (a control character in any value
// too), with that change's field and value, and then nothing is returned; a refused locator or
// callsign names the field to set.
EditResult applyFieldChanges(const DeviceInfo& info, const WsprSettings& loaded,
                             const std::vector<FieldChange>& changes, const EditOptions& options);
