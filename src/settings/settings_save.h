#pragma once
// The one place that turns an edited settings record into the record the save job writes. The
// window's panel and the command line's edits only gather what the user asked for; the checks
// and everything that follows from the edited fields (the callsign's form, the change counter,
// the PA bias, the CW ident frequency) are worked out here, the same for both.

#include <optional>
#include <stdexcept>
#include <string>

#include "devicelink/messages.h"
#include "devicelink/ui_text.h"
#include "devicelink/wspr_settings.h"

struct Band;

// Raised for input refused by a check; what() is the text the user reads (the window's own text
// where the window has one). `field` and `value` say which given value was refused, when one was:
// a settings file's refusal names them.
class SettingsRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::optional<std::string> field;
    std::string value;
};

// Which check of settingsToSave refused the record: the window shows a refused callsign in its
// own box, and the command line names the field to set.
enum class SaveCheck {
    Locator,
    Callsign,
    CwCallsign,
};

// A record settingsToSave will not let through. userText is the text the user reads, what()
// the same in English.
class SaveRefused : public SettingsRefused, public HasUserText {
public:
    SaveRefused(SaveCheck check, UserText text);
    const SaveCheck check;
};

// What the user reads when the CW ident is asked for without a CW callsign.
inline constexpr char kCwCallsignMissingText[] =
    UI_TEXT("The CW callsign is empty: enter one or turn CW ident off.");

// In an edited record, a CW ident frequency other than 0 asks for the CW ident; settingsToSave
// puts it where it belongs for the transmit frequency. This is the value to ask with.
inline constexpr uint32_t kCwIdentWanted = 1;

// The record to write to the device described by `info`, which holds `deviceHolds`, for the
// `edited` record. Checks, in this order, and throws SaveRefused for the first one that fails:
//   - the locator (locatorRefusal's text);
//   - the callsign, once normalised, against the firmware (invalidCallsignText);
//   - with firmware that has the CW ident: a CW ident asked for needs a CW callsign
//     (kCwCallsignMissingText).
// Then finishes the record:
//   - the callsign normalised;
//   - the change counter: the statistics key includes it, so a callsign other than the one the
//     device holds (both normalised, so letter case and surrounding blanks do not count) gets a
//     counter above the device's, unless the edited counter already is; counters 0 and 1 belong
//     to settings that never went through this program and become 2;
//   - the PA bias worked out from the board, filter type, frequency and output power whenever
//     one of those three differs from what the device holds; otherwise the device's bias stays,
//     as the user left everything it follows alone;
//   - the CW ident frequency, with firmware that has the CW ident: just below the band of the
//     transmit frequency when asked for (0 without a band), 0 otherwise.
// Throws PaBias::error_NoData when the bias is due and the tables hold nothing for the frequency.
WsprSettings settingsToSave(const DeviceInfo& info, const WsprSettings& deviceHolds,
                            WsprSettings edited);

// The 60m band the save moves the transmitter onto, or nullptr. Only a move onto a 60m band
// entry counts: a new frequency within the band entry the device already uses does not, a move
// from one 60m entry to the other does. Not every country allows those frequencies, so the
// window asks first and the command line wants --allow-60m.
const Band* sixtyMetreBandMovedOnto(const WsprSettings& deviceHolds, const WsprSettings& toSave);
