#pragma once
// Which WSPR messages a Varnel sends for a callsign, locator and power, and what receivers print
// for each. The choice of message types is the settings panel's (messageTypeNote), for a device
// whose firmware supports extended WSPR.

#include <stdexcept>
#include <string>
#include <vector>

#include "devicelink/ui_text.h"
#include "devicelink/wspr_settings.h"
#include "settings/callsign_rules.h"
#include "wspr/wspr_encoder.h"

namespace wspr {

// Input no beacon can send; what() is the text for the user.
class PlanError : public std::invalid_argument, public HasUserText {
public:
    explicit PlanError(UserText text)
        : std::invalid_argument(english(text)), HasUserText{std::move(text)} {}
};

struct BeaconRequest {
    std::string callsign;         // as typed: normalised here
    std::string locator;          // 4 or 6 characters, either case
    int power = 0;                // dBm
    bool sixCharLocator = false;  // the "Transmit 6 character locator" option
    // The device's firmware: which callsigns it takes and whether it sends extended WSPR.
    FirmwareVersion firmware = FirmwareVersion::V115;
};

struct PlannedMessage {
    Message message;  // what is encoded
    Symbols symbols;
    // Decoded back from the symbols, as a receiver that heard the cycle from its start prints it.
    std::string text;
};

struct BeaconPlan {
    MessageTypeState state = MessageTypeState::Invalid;
    std::vector<PlannedMessage> messages;  // one cycle, in the order sent
    // What the beacon sends but receivers show differently from what the owner typed.
    std::vector<UserText> warnings;
    // The settings panel's note on the message types, on one line.
    std::string typeNote;
    // Every value that was changed or chosen on the owner's behalf.
    std::vector<UserText> notes;
};

// A 4-character locator in a type 3 message, which carries six: the square's middle subsquare.
inline constexpr char kMiddleSubsquare[] = "MM";

// PlanError, with the window's text, for a callsign the rules refuse, a locator that is not 4 or
// 6 characters of the Maidenhead grid, or a power outside 0 to 60 dBm. A power within that range
// that WSPR cannot carry is rounded as WSJT-X rounds it, with a note.
BeaconPlan planBeacon(const BeaconRequest& request);

// planBeacon's warnings for the settings a device is to hold (callsign, locator, reported power,
// the 6-character option) on this firmware: what receivers will show differently from what was
// typed. Nothing when no message can be made of them; the save's own checks say why.
std::vector<UserText> settingsWarnings(const WsprSettings& settings,
                                       const FirmwareVersion& firmware);

// What the settings panel shows under its note while the user edits.
struct ReceiverPreview {
    std::vector<std::string> lines;  // what receivers print, one line per message of the cycle
    // The plan's warnings and notes; or, when no message can be made yet, the reason.
    std::vector<UserText> remarks;
};

// Nothing at all for a callsign the rules refuse: the panel's note says so already.
ReceiverPreview receiverPreview(const BeaconRequest& request);

}  // namespace wspr
