/*
 * Turns FIELD=VALUE texts into a new settings record for one device, or refuses them with a
 * message that says what to give instead. The free functions parse an assignment, compare a list
 * of changes for contradictions and drop what a particular device cannot hold; applyFieldChanges
 * then runs the list through an Editor. The Editor starts from the loaded record and applies the
 * changes one by one in the order given, so an output power is checked against the frequency and
 * filter type in force at that moment. Power, reported power and CW ident stay apart from the
 * record until finish(), which settles them together, has the whole record checked and lists what
 * changed.
 */
#include "settings/settings_edit.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "devicelink/outside_text.h"
#include "pabias/pa_bias.h"
#include "settings/band_table.h"
#include "settings/callsign_rules.h"
#include "settings/frequency_picker.h"
#include "settings/settings_fields.h"
#include "settings/settings_json.h"
#include "settings/typed_values.h"

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Compared with text that lowerAscii has already lower-cased, so it must itself stay in lower
// case.
constexpr char kReportSameText[] = "same";

// The device variable behind each field ("band" sets the frequency).
struct FieldRule {
    EditableField field;
    // The number given to FirmwareVersion::supportsSetting to learn whether the device's firmware
    // holds the field.
    uint32_t variable;
};

// The order here is the order in which messages and editableFields() list the fields. A new name
// also needs its own branch in Editor::apply, because the last branch there treats whatever is
// left as "options".
const FieldRule kFieldRules[] = {
    {{"callsign", true}, 8},     {{"locator", true}, 7},       {{"frequency", false}, 6},
    {{"band", true}, 6},         {{"outputPower", false}, 10}, {{"reportedPower", false}, 11},
    {{"repeatRate", false}, 12}, {{"maxRunTime", false}, 13},  {{"cwIdentFrequency", false}, 14},
    {{"cwCallsign", true}, 15},  {{"filterType", false}, 16},  {{"options", false}, 18},
};

// The match is exact, upper and lower case included. The pointer leads into the constant table, so
// it stays valid; nullptr means there is no such field.
const FieldRule* ruleFor(const std::string& name) {
    for (const FieldRule& rule : kFieldRules) {
        if (name == rule.field.name) return &rule;
    }
    return nullptr;
}

std::string fieldNames() {
    std::string names;
    for (const FieldRule& rule : kFieldRules) {
        names += names.empty() ? "" : ", ";
        names += rule.field.name;
    }
    return names;
}

// Small integers such as uint8_t print as numbers, since std::to_string promotes them: 7 gives
// "7", not a control character. An empty list gives "".
template <typename T>
std::string joined(const std::vector<T>& values) {
    std::string text;
    for (const T& value : values) {
        text += text.empty() ? "" : ", ";
        text += std::to_string(value);
    }
    return text;
}

// Touches only the bytes A to Z, so the result does not depend on the locale and bytes of other
// characters pass unchanged.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Compares addresses, not band contents, so both sides must point at the band table's own entries;
// a copy of a band would not be found.
bool contains(const std::vector<const Band*>& bands, const Band* band) {
    return std::find(bands.begin(), bands.end(), band) != bands.end();
}

// The one band of `bands` that `value` names (bandsNamed); SettingsRefused for none or two.
const Band* bandNamed(const std::string& value, const std::vector<const Band*>& bands) {
    const std::vector<const Band*> found = bandsNamed(value, bands);
    if (found.size() == 1) return found.front();
    std::string names;
    if (found.empty()) {
        for (const Band* band : bands) names += (names.empty() ? "" : ", ") + bandName(*band);
        throw SettingsRefused("band: this board offers no band \"" + printableText(value) +
                              "\"; give one of " + names);
    }
    // The label goes beside each name so that the user can tell the candidates apart and pick one.
    for (const Band* band : found) {
        names += (names.empty() ? "" : " or ") + bandName(*band) + " (" + bandLabel(*band) + ")";
    }
    throw SettingsRefused("band: \"" + printableText(value) + "\" names more than one band; give " +
                          names);
}

std::vector<const Band*> allBands() {
    std::vector<const Band*> bands;
    // Each band is taken by reference because its address is kept; the address of a loop copy
    // would dangle at the next step.
    for (const Band& band : BandTable::instance().bands()) bands.push_back(&band);
    return bands;
}

// Values come from the command line or a file, and end up in messages and on the device.
void refuseControlCharactersIn(const FieldChange& change) {
    // Turned into SettingsRefused so that applyFieldChanges, which catches that type, can attach
    // the field and value to this refusal as well.
    try {
        refuseControlCharacters(change.field, change.value);
    } catch (const ValueRefused& refusal) {
        throw SettingsRefused(refusal.what());
    }
}

// A filter type as given; 0, what firmware without the filter type reports, reads as the panel
// reads it for the board (the kit where there is a choice), so a record read from the device
// can be given back as it is.
std::optional<int64_t> filterTypeGiven(uint32_t variant, const std::string& value) {
    const std::optional<int64_t> type = wholeNumber(value);
    // An empty optional does not equal 0, so text that is not a whole number skips this line and
    // comes back empty for the caller to refuse.
    if (type == 0) return filterTypeToSelect(variant, 0);
    return type;
}

// The settings panel's controls, as values: each change acts on them as the user's edit of the
// control would, and finish() stores them as the panel's store does.
class Editor {
public:
    Editor(const DeviceInfo& info, const WsprSettings& loaded, const EditOptions& options)
        : info_(info),
          firmware_(info.firmwareVersion),
          variant_(info.hardware.hardwareVariant),
          loaded_(loaded),
          options_(options),
          s_(loaded),
          bands_(offeredBands(variant_)),
          picker_(options.picker ? *options.picker : FrequencyPicker::instance()) {
        const std::vector<int32_t> types = offeredFilterTypes(variant_, firmware_);
        filterType_ = filterTypeToSelect(variant_, loaded.filterType);
        // A loaded filter type that this board and firmware do not offer is replaced by the first
        // one offered, or by 0 when there is none.
        if (std::find(types.begin(), types.end(), filterType_) == types.end()) {
            filterType_ = types.empty() ? 0 : types.front();
        }
        // Remembered after the replacement above, so finish() sees a difference only when the
        // filter type was changed by an edit. If 2 was loaded and only 1 is offered, both members
        // hold 1 and the output power does not move for that reason.
        shownFilterType_ = filterType_;
        // Only a starting choice: it reaches the record when the output power moves or a reported
        // power is given, and otherwise the loaded value stays.
        reportChoice_ = reportPowerToSelect(loaded.reportedPower, loaded.outputPower);
        const std::vector<uint8_t> reportValues = reportPowerValues();
        if (std::find(reportValues.begin(), reportValues.end(), reportChoice_) ==
            reportValues.end()) {
            reportChoice_ = kReportSameAsOutput;
        }
        // Settings that never went through this program get their own spot in their band, as
        // when the window loads them.
        const Band* band = BandTable::instance().bandContaining(loaded.frequency);
        if (loaded.changeCounter < 2 && band != nullptr && contains(bands_, band)) {
            // Has to come before the new frequency is set, because it reads the power list that
            // belongs to the loaded frequency. frequencyMoved() then fits that level to the list
            // at the new one.
            takePowerLevel();
            s_.frequency = static_cast<uint32_t>(picker_.pick(variant_, band->centreHz));
            frequencyMoved();
        }
    }

    // Takes effect on the Editor at once, so later changes build on earlier ones. An unknown field
    // and missing firmware support are refused before the value is looked at.
    void apply(const FieldChange& change) {
        const FieldRule* rule = ruleFor(change.field);
        if (rule == nullptr) throw SettingsRefused(unknownFieldText(change.field));
        const std::string& name = change.field;
        // The options variable is only written as 0 by firmware without it; see setOptions.
        if (name != "options" && !firmware_.supportsSetting(rule->variable)) {
            throw SettingsRefused(name +
                                  ": unsupported - firmware update needed (the device runs " +
                                  firmware_.toString() + ")");
        }
        const std::string& value = change.value;
        refuseControlCharactersIn(change);
        if (name == "callsign") {
            setCallsign(value);
        } else if (name == "locator") {
            const std::string error = locatorError(value);
            if (!error.empty()) throw SettingsRefused(error);
            s_.locator = locatorToStore(value);
        } else if (name == "frequency") {
            setFrequency(value);
        } else if (name == "band") {
            setBand(value);
        } else if (name == "outputPower") {
            setOutputPower(value);
        } else if (name == "reportedPower") {
            setReportedPower(value);
        } else if (name == "repeatRate") {
            // The range is checked while the number is still 64 bits wide; cast first, 256 would
            // turn into 0 and pass as a small number.
            s_.repeatRate = static_cast<uint8_t>(
                numberWithin(name, value, kMinRepeatRate, kMaxRepeatRate, "percent"));
        } else if (name == "maxRunTime") {
            const int64_t days = maxRunTimeDays(variant_);
            // The upper limit depends on the board and is inclusive. A board allowed 10 days would
            // take 0 to 864000 seconds.
            s_.maxRunTime =
                static_cast<int32_t>(numberWithin(name, value, 0, days * kSecondsPerDay,
                                                  "seconds (" + std::to_string(days) + " days)"));
        } else if (name == "cwCallsign") {
            // No input field limits the length here and cwCallsignToStore cuts nothing off, so the
            // limit must be enforced at this point. The size counts bytes.
            if (value.size() > kCwCallsignMaxLength) {
                throw SettingsRefused("cwCallsign: at most " +
                                      std::to_string(kCwCallsignMaxLength) + " characters");
            }
            s_.cwCallsign = cwCallsignToStore(value);
        } else if (name == "cwIdentFrequency") {
            uint64_t hz = 0;
            if (!frequencyFromText(value, hz)) {
                throw SettingsRefused(
                    "cwIdentFrequency: give 0 (CW ident off) or any other whole number (on, just "
                    "below the band)");
            }
            // Only zero or not zero is kept; the number itself is dropped, and finish() stores
            // kCwIdentWanted for an ident that is on.
            cwTicked_ = hz != 0;
        } else if (name == "filterType") {
            setFilterType(value);
        } else {
            // Only "options" can arrive here, since ruleFor has refused names outside the table
            // and the other names have branches above.
            setOptions(value);
        }
    }

    EditResult finish() {
        // Values given again as they were move nothing: the output power is taken from the list
        // only when what it follows changed, so an edit applied twice changes nothing the second
        // time (settingsToSave works the PA bias out on the same condition).
        const bool powerMoved =
            powerDue_ && (s_.frequency != loaded_.frequency || filterType_ != shownFilterType_ ||
                          outputPower_ != static_cast<uint8_t>(loaded_.outputPower));
        // The filter type enters the record only together with the output power, so one that the
        // constructor merely replaced is not stored here. Giving the loaded output power again
        // sets powerDue_, but with frequency and filter type unchanged too, nothing is stored.
        if (powerMoved) {
            s_.filterType = filterType_;
            s_.outputPower = static_cast<int8_t>(outputPower_);
        }
        // "Same as the output power" follows a new output power.
        if (powerMoved || reportDue_) {
            // Must follow the block above, because the stored value is worked out from the output
            // power that the record now holds.
            s_.reportedPower = reportedPowerToStore(reportChoice_, s_.outputPower);
        }
        if (firmware_.supportsCwIdent()) {
            // Named here, the refusal can say which field to set.
            if (cwTicked_.value_or(false) && s_.cwCallsign.empty()) {
                throw SettingsRefused(
                    "cwIdentFrequency: CW ident needs a CW callsign: set cwCallsign too");
            }
            // Without a cwIdentFrequency change the ident stays on or off as the loaded settings
            // have it.
            const bool ticked = cwTicked_.value_or(cwIdentTickedOnLoad(firmware_, loaded_));
            s_.cwIdentFrequency = ticked ? kCwIdentWanted : 0;
        }
        if (const Band* band = sixtyMetreBandMovedOnto(loaded_, s_);
            band != nullptr && !options_.allow60m) {
            throw SettingsRefused("frequency: " +
                                  sixtyMetresRefusal("move onto " + bandLabel(*band)));
        }
        // The window checks the whole record at every save, not only what was edited: a
        // device that holds no valid locator or callsign gets one before anything is saved.
        try {
            // When this throws, the assignment does not happen, so s_ still holds the edited
            // locator and callsign that the messages below quote.
            s_ = settingsToSave(info_, loaded_, s_);
        } catch (const SaveRefused& refused) {
            switch (refused.check) {
                case SaveCheck::Locator:
                    throw SettingsRefused("locator \"" + printableText(s_.locator) +
                                          "\": " + locatorError(s_.locator) + "; set locator too");
                case SaveCheck::Callsign:
                    throw SettingsRefused("callsign \"" + printableText(s_.callsign) +
                                          "\": " + refused.what() + "\nSet callsign too.");
                case SaveCheck::CwCallsign:
                    break;
            }
            // Sends the original SaveRefused on unchanged for a check that the switch does not
            // reword.
            throw;
        }

        EditResult result{s_, {}};
        // Compared after settingsToSave, so the list reflects the record as it will be saved,
        // including values that were not given as changes. Lines are paired by position, which
        // relies on settingsFieldLines listing the same fields in the same order for both records.
        const auto was = settingsFieldLines(info_, loaded_);
        const auto now = settingsFieldLines(info_, s_);
        for (size_t i = 0; i < was.size() && i < now.size(); ++i) {
            if (was[i].second != now[i].second) {
                result.changes.push_back({now[i].first, was[i].second, now[i].second});
            }
        }
        return result;
    }

    // Static and public so that parseFieldAssignment can give the same text before any device
    // record is at hand.
    static std::string unknownFieldText(const std::string& name) {
        if (name.empty()) return "No field name given; fields: " + fieldNames();
        // These belong to the record but have no rule in the table, so they get an explanation
        // instead of being called unknown.
        if (name == "paBias" || name == "changeCounter" || name == "deviceId" ||
            name == "deviceKey") {
            return name +
                   " cannot be set: the program works it out or the device keeps it; "
                   "fields: " +
                   fieldNames();
        }
        return "Unknown field \"" + printableText(name) + "\"; fields: " + fieldNames();
    }

private:
    void setCallsign(const std::string& value) {
        // Normalised before the check, as the callsign rules require, and stored in that form: "
        // q1abc " is kept as "Q1ABC".
        const std::string callsign = normaliseCallsign(value);
        if (!isValidCallsign(firmware_, callsign)) {
            throw SettingsRefused(invalidCallsignText(firmware_));
        }
        s_.callsign = callsign;
    }

    // The band the panel's list shows for the current frequency, or its first one.
    const Band* currentBand() const {
        const Band* band = BandTable::instance().bandContaining(s_.frequency);
        if (band != nullptr && contains(bands_, band)) return band;
        // setFrequency dereferences the result to word its refusal, so a board without offered
        // bands still needs a band here, and the 20 m entry must exist in the table.
        return bands_.empty() ? BandTable::instance().bandByCode(k20mBandCode) : bands_.front();
    }

    void refuseBandWithoutFirmware(const Band& band) const {
        if (supportsBand(firmware_, band.code)) return;
        if (band.code == k630mBandCode) throw SettingsRefused(k630mFirmwareText);
        throw SettingsRefused("band: firmware " + firmware_.toString() + " cannot transmit on " +
                              bandLabel(band) + "; update the firmware first");
    }

    void setFrequency(const std::string& value) {
        uint64_t hz = 0;
        const Band* band = nullptr;
        // The lookup uses the full 64-bit number; narrowing to 32 bits waits until a band was
        // found. Unreadable text leaves band null, so it gets the same refusal as a frequency
        // outside the offered bands.
        if (frequencyFromText(value, hz)) band = BandTable::instance().bandContaining(hz);
        if (band == nullptr || !contains(bands_, band)) {
            throw SettingsRefused(invalidFrequencyText(*currentBand()));
        }
        refuseBandWithoutFirmware(*band);
        // Comes after the last possible refusal and before the frequency changes, since the level
        // must be read from the old frequency's list.
        takePowerLevel();
        s_.frequency = static_cast<uint32_t>(hz);
        frequencyMoved();
    }

    void setBand(const std::string& value) {
        const Band* band = bandNamed(value, bands_);
        refuseBandWithoutFirmware(*band);
        // Picking again would move the beacon to another random spot each time the same band is
        // given. A frequency set by an earlier change in the list also survives a later change
        // naming its band.
        if (band->contains(s_.frequency)) return;  // the band in use: the frequency stays
        takePowerLevel();
        s_.frequency = static_cast<uint32_t>(picker_.pick(variant_, band->centreHz));
        frequencyMoved();
    }

    // The output power levels the list offers for the current frequency and filter type.
    std::vector<uint8_t> offeredLevels() const {
        // Depends on the current filterType_ and s_.frequency, so the answer changes with each
        // edit of either. Missing PA bias data counts as no levels, not as an error.
        try {
            return outputPowerLevelsWithin(PaBias::getMinPower(info_, filterType_, s_.frequency),
                                           PaBias::getMaxPower(info_, filterType_, s_.frequency));
        } catch (const PaBias::error_NoData&) {
            return {};
        }
    }

    // Before the first change that moves the power list: the level the list shows for the loaded
    // settings, the loaded one or the nearest offered.
    void takePowerLevel() {
        // Runs once only: a second pass would overwrite a level chosen by setOutputPower with the
        // loaded one.
        if (powerDue_) return;
        powerDue_ = true;
        const std::vector<uint8_t> levels = offeredLevels();
        // A negative index means that the list is empty or has nothing to match, and
        // kPowerWithoutLevels stands in for a level.
        const int nearest = nearestOutputPowerLevel(levels, loaded_.outputPower);
        outputPower_ = nearest < 0 ? kPowerWithoutLevels : levels[static_cast<size_t>(nearest)];
    }

    // After the frequency or filter type changed the list keeps its level while offered, and
    // otherwise moves to the highest.
    void frequencyMoved() {
        const std::vector<uint8_t> levels = offeredLevels();
        if (std::find(levels.begin(), levels.end(), outputPower_) == levels.end()) {
            // Taking back() as the highest relies on the levels being in ascending order. With 10,
            // 13 and 17 offered, a held 23 becomes 17, while a held 13 stays.
            outputPower_ = levels.empty() ? kPowerWithoutLevels : levels.back();
        }
    }

    void setOutputPower(const std::string& value) {
        // Marks the power as due even if the same level is given again; finish() decides whether
        // anything moved. A later frequency, band or filter type change can still replace the
        // level given here when the new list lacks it.
        takePowerLevel();
        const std::vector<uint8_t> levels = offeredLevels();
        const std::optional<int64_t> dBm = wholeNumber(value);
        // The comparison is made in 64 bits, so 279 does not match 23 although its low byte is 23.
        // That also makes the cast below lossless.
        if (!dBm || std::find(levels.begin(), levels.end(), *dBm) == levels.end()) {
            throw SettingsRefused("outputPower: give one of " + joined(levels) +
                                  " (dBm), the levels this board reaches on " +
                                  std::to_string(s_.frequency) + " Hz with filter type " +
                                  std::to_string(filterType_));
        }
        outputPower_ = static_cast<uint8_t>(*dBm);
    }

    void setReportedPower(const std::string& value) {
        std::vector<uint8_t> values = reportPowerValues();
        // The marker for "same" is taken out so that its number is neither accepted as a power nor
        // printed among the choices.
        values.erase(std::remove(values.begin(), values.end(), kReportSameAsOutput), values.end());
        if (lowerAscii(value) == kReportSameText) {
            reportChoice_ = kReportSameAsOutput;
        } else {
            const std::optional<int64_t> dBm = wholeNumber(value);
            if (!dBm || std::find(values.begin(), values.end(), *dBm) == values.end()) {
                throw SettingsRefused("reportedPower: give \"same\" (the output power) or one of " +
                                      joined(values) + " (dBm)");
            }
            reportChoice_ = static_cast<uint8_t>(*dBm);
        }
        // Makes finish() store the choice even when the output power does not move. "Same" is
        // resolved there, so it may be given before outputPower.
        reportDue_ = true;
    }

    void setFilterType(const std::string& value) {
        const std::vector<int32_t> types = offeredFilterTypes(variant_, firmware_);
        const std::optional<int64_t> type = filterTypeGiven(variant_, value);
        if (!type || std::find(types.begin(), types.end(), *type) == types.end()) {
            throw SettingsRefused("filterType: give one of " + joined(types) +
                                  " (1: no filter, 2: filter kit; 0 on the Alder board)");
        }
        // The old level must be read before filterType_ changes, because the power list depends on
        // both filter type and frequency.
        takePowerLevel();
        filterType_ = static_cast<int32_t>(*type);
        frequencyMoved();
    }

    void setOptions(const std::string& value) {
        const int64_t options = numberWithin("options", value, 0, kSixCharLocatorOption,
                                             "(1: transmit a 6-character locator)");
        // 0 is accepted whatever the firmware, which is why apply() skips its support check for
        // this field.
        if (options != 0 && !firmware_.supportsExtendedWspr()) {
            throw SettingsRefused(
                "options: the 6-character locator needs extended WSPR: unsupported - firmware "
                "update needed (the device runs " +
                firmware_.toString() + "); give 0");
        }
        s_.options = static_cast<uint8_t>(options);
    }

    // Both limits are allowed values. The unit is only the tail of the message and plays no part
    // in the check.
    static int64_t numberWithin(const std::string& name, const std::string& value, int64_t low,
                                int64_t high, const std::string& unit) {
        const std::optional<int64_t> number = wholeNumber(value);
        if (!number || *number < low || *number > high) {
            throw SettingsRefused(name + ": give a whole number from " + std::to_string(low) +
                                  " to " + std::to_string(high) + " " + unit);
        }
        return *number;
    }

    // Held by reference, like loaded_, so the caller's device info and loaded record must outlive
    // the Editor.
    const DeviceInfo& info_;
    const FirmwareVersion firmware_;
    const uint32_t variant_;
    const WsprSettings& loaded_;
    const EditOptions options_;
    // The working record, a copy of the loaded one at first. Filter type, output power and
    // reported power live in the members below until finish().
    WsprSettings s_;
    // Initialised from variant_, so it has to stay declared after it: members are initialised in
    // declaration order.
    const std::vector<const Band*> bands_;
    FrequencyPicker& picker_;

    int32_t filterType_ = 0;
    // Means something only once powerDue_ is true; takePowerLevel fills it.
    uint8_t outputPower_ = kPowerWithoutLevels;
    uint8_t reportChoice_ = kReportSameAsOutput;
    // Empty while no cwIdentFrequency change was given, which differs from an explicit "off".
    std::optional<bool> cwTicked_;
    int32_t shownFilterType_ = 0;  // the filter type the panel shows for the loaded settings
    bool powerDue_ = false;        // frequency, filter type or output power changed
    bool reportDue_ = false;       // reported power chosen
};

}  // namespace

void refuseConflictingChanges(const std::vector<FieldChange>& changes) {
    // Goes first because the messages below quote the values as they were given.
    for (const FieldChange& change : changes) refuseControlCharactersIn(change);
    for (size_t i = 0; i < changes.size(); ++i) {
        for (size_t j = i + 1; j < changes.size(); ++j) {
            // The same value twice is allowed. Values are compared as text, so "7" and "07" count
            // as a conflict.
            if (changes[i].field == changes[j].field && changes[i].value != changes[j].value) {
                throw SettingsRefused(changes[i].field + " is given twice, as \"" +
                                      changes[i].value + "\" and as \"" + changes[j].value +
                                      "\"; give it once");
            }
        }
    }
    // Finds the first change for a field and points into `changes`; after the loop above, repeats
    // of that field hold the same text.
    const auto named = [&](const char* field) {
        const auto it =
            std::find_if(changes.begin(), changes.end(),
                         [&](const FieldChange& change) { return change.field == field; });
        return it == changes.end() ? nullptr : &it->value;
    };
    const std::string* bandValue = named("band");
    const std::string* frequencyValue = named("frequency");
    if (bandValue == nullptr) return;
    // Named against the whole table: no board offers a band that is not in it.
    const Band* band = bandNamed(*bandValue, allBands());
    uint64_t hz = 0;
    // A frequency that cannot be read is passed over here and refused when the edit applies it. A
    // 40 m frequency beside the 20 m band is refused here, whatever their order.
    if (frequencyValue != nullptr && frequencyFromText(*frequencyValue, hz) &&
        !band->contains(hz)) {
        throw SettingsRefused("band " + *bandValue + " and frequency " + *frequencyValue +
                              " disagree: " + bandLabel(*band) + " runs from " +
                              std::to_string(band->lowestHz()) + " to " +
                              std::to_string(band->highestHz()) + " Hz; give one of them");
    }
}

// Leaves out fields the device cannot take and says why in `notes`, where an edit would refuse the
// whole list. Kept fields retain their order and original text, so the edit still checks them.
std::vector<FieldChange> fieldsForDevice(const DeviceInfo& info,
                                         const std::vector<FieldChange>& fields,
                                         std::vector<std::string>& notes) {
    const FirmwareVersion& firmware = info.firmwareVersion;
    const std::vector<int32_t> filterTypes =
        offeredFilterTypes(info.hardware.hardwareVariant, firmware);
    std::vector<FieldChange> kept;
    for (const FieldChange& field : fields) {
        const FieldRule* rule = ruleFor(field.field);
        const std::optional<int64_t> number = wholeNumber(field.value);
        std::string note;
        if (rule == nullptr) {
            // Not for this function to judge: the edit refuses it with its own text.
        } else if (field.field == "options") {
            // An empty number also differs from 0, so on firmware without extended WSPR unreadable
            // text is left out as well; with extended WSPR it is kept for the edit to judge.
            if (!firmware.supportsExtendedWspr() && number != 0) {
                note = "options " + printableText(field.value) + " left out: the device runs " +
                       firmware.toString() + ", which cannot send a 6-character locator";
            }
        } else if (!firmware.supportsSetting(rule->variable)) {
            note = field.field + " left out: the device runs " + firmware.toString() +
                   ", which does not hold it";
        } else if (field.field == "filterType" && number) {
            // Dereferencing is valid because `number` is set, and filterTypeGiven reads the same
            // text with the same wholeNumber.
            const int64_t type = *filterTypeGiven(info.hardware.hardwareVariant, field.value);
            if (std::find(filterTypes.begin(), filterTypes.end(), type) == filterTypes.end()) {
                note = "filterType " + printableText(field.value) +
                       " left out: this board offers " + joined(filterTypes);
            } else if (type != *number) {
                // 0 is what a board without a choice holds; here it is read as the panel reads it.
                notes.push_back("filterType " + printableText(field.value) + " taken as " +
                                std::to_string(type) + ": this board offers " +
                                joined(filterTypes));
            }
        } else if (field.field == "maxRunTime" && number &&
                   *number > maxRunTimeDays(info.hardware.hardwareVariant) * kSecondsPerDay) {
            // A longer time is dropped as a whole, not shortened to the limit. Negative or
            // unreadable values are kept, and the edit refuses them.
            const int64_t days = maxRunTimeDays(info.hardware.hardwareVariant);
            note = "maxRunTime " + printableText(field.value) +
                   " left out: this board runs at most " + std::to_string(days * kSecondsPerDay) +
                   " seconds (" + std::to_string(days) + " days)";
        } else if ((field.field == "callsign" || field.field == "locator") && field.value.empty()) {
            // What a device never set up exports: it sets nothing up.
            note = field.field + " left out: the file holds none, so the device keeps its own";
        }
        // The "taken as" message went straight to `notes` and left `note` empty, so that filter
        // type is both reported and kept.
        if (note.empty()) {
            kept.push_back(field);
        } else {
            notes.push_back(note);
        }
    }
    return kept;
}

const std::vector<EditableField>& editableFields() {
    // Built from the rule table on the first call and kept for the rest of the program, so the
    // returned reference stays valid.
    static const std::vector<EditableField> fields = [] {
        std::vector<EditableField> list;
        for (const FieldRule& rule : kFieldRules) list.push_back(rule.field);
        return list;
    }();
    return fields;
}

FieldChange parseFieldAssignment(const std::string& text) {
    // Split at the first "=", so a value may contain more of them. Nothing is trimmed: "locator ="
    // names the unknown field "locator ", and "locator=" gives an empty value.
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw SettingsRefused("\"" + printableText(text) +
                              "\" is not FIELD=VALUE; fields: " + fieldNames());
    }
    FieldChange change{text.substr(0, equals), text.substr(equals + 1)};
    if (ruleFor(change.field) == nullptr) {
        throw SettingsRefused(Editor::unknownFieldText(change.field));
    }
    return change;
}

// Either gives a complete result or throws; `loaded` is not modified, so a refusal halfway through
// the list leaves the caller's record as it was.
EditResult applyFieldChanges(const DeviceInfo& info, const WsprSettings& loaded,
                             const std::vector<FieldChange>& changes, const EditOptions& options) {
    Editor editor(info, loaded, options);
    for (const FieldChange& change : changes) {
        try {
            editor.apply(change);
        } catch (SettingsRefused& refusal) {
            // The refusal is caught by reference and rethrown as the same object, so the field and
            // value added here reach the caller. Refusals from finish() concern the whole record
            // and do not pass through here.
            refusal.field = change.field;
            refusal.value = change.value;
            throw;
        }
    }
    return editor.finish();
}
