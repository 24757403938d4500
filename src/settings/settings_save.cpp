/*
 * Finishes an edited settings record before it is written: the refusals come first, then the
 * fields that follow from others. Normalising the callsign early matters, since both its check and
 * the change counter compare the normalised form. The bias and the CW ident frequency are looked
 * up for the edited transmit frequency. The edited record is taken by value, so a throw leaves the
 * caller's copy as it was. A separate query compares the band entries before and after the save.
 */
#include "settings/settings_save.h"

#include <cstdint>
#include <utility>

#include "pabias/pa_bias.h"
#include "settings/band_table.h"
#include "settings/callsign_rules.h"
#include "settings/settings_fields.h"

namespace {

// Expects edited.callsign to be normalised already. With a new callsign and a device counter of 5,
// an edited counter of 5 becomes 6, while 9 stays 9.
uint64_t changeCounterToSave(const WsprSettings& deviceHolds, const WsprSettings& edited) {
    uint64_t counter = edited.changeCounter;
    // The device's callsign may predate this program and not be normalised.
    if (normaliseCallsign(deviceHolds.callsign) != edited.callsign &&
        counter <= deviceHolds.changeCounter) {
        counter = deviceHolds.changeCounter + 1;
    }
    if (counter < 2) counter = 2;
    return counter;
}

}  // namespace

// The SettingsRefused base is initialised first, so english() reads the text before it is moved
// into HasUserText.
SaveRefused::SaveRefused(SaveCheck check_, UserText text)
    : SettingsRefused(english(text)), HasUserText{std::move(text)}, check(check_) {}

WsprSettings settingsToSave(const DeviceInfo& info, const WsprSettings& deviceHolds,
                            WsprSettings edited) {
    const FirmwareVersion& firmware = info.firmwareVersion;
    // An empty format is how locatorRefusal reports that the locator passed.
    if (UserText refusal = locatorRefusal(edited.locator); !refusal.format.empty()) {
        throw SaveRefused(SaveCheck::Locator, std::move(refusal));
    }
    edited.callsign = normaliseCallsign(edited.callsign);
    if (!isValidCallsign(firmware, edited.callsign)) {
        throw SaveRefused(SaveCheck::Callsign, UserText(invalidCallsignText(firmware)));
    }
    const bool cwIdent = firmware.supportsCwIdent();
    if (cwIdent && edited.cwIdentFrequency != 0 && edited.cwCallsign.empty()) {
        throw SaveRefused(SaveCheck::CwCallsign, UserText(kCwCallsignMissingText));
    }

    edited.changeCounter = changeCounterToSave(deviceHolds, edited);
    if (edited.frequency != deviceHolds.frequency || edited.filterType != deviceHolds.filterType ||
        edited.outputPower != deviceHolds.outputPower) {
        edited.paBias = static_cast<uint16_t>(PaBias::getBias(
            info, edited.filterType, edited.frequency, static_cast<double>(edited.outputPower)));
    }
    if (cwIdent) {
        // The old value is read as a yes or no before the result overwrites it, so kCwIdentWanted
        // and a real frequency ask alike.
        edited.cwIdentFrequency =
            cwIdentFrequencyToStore(edited.cwIdentFrequency != 0, edited.cwCallsign,
                                    BandTable::instance().bandContaining(edited.frequency));
    }
    return edited;
}

const Band* sixtyMetreBandMovedOnto(const WsprSettings& deviceHolds, const WsprSettings& toSave) {
    const BandTable& bands = BandTable::instance();
    const Band* before = bands.bandContaining(deviceHolds.frequency);
    const Band* after = bands.bandContaining(toSave.frequency);
    // Entries are compared by address in the shared table. A device frequency outside the bands
    // gives a null before, so going from there to 60m counts as a move.
    if (after == nullptr || after == before || after->metres != 60) return nullptr;
    return after;
}
