/*
 * Turns a callsign, locator and power into one cycle of encoded messages, together with the text a
 * receiver would print for each. planBeacon does the work: it checks the input, picks the message
 * types, then encodes each message and decodes it again through one shared table of heard
 * callsigns. Warnings come last, because they compare the decoded text with the callsign.
 * settingsWarnings and receiverPreview both call planBeacon and turn a PlanError into an ordinary
 * result.
 */
#include "wspr/wspr_plan.h"

#include "settings/settings_fields.h"

namespace wspr {

namespace {

// ASCII only, as the callsign rules do: the user's locale must not turn other bytes into letters.
std::string upperCase(std::string text) {
    for (char& c : text) {
        // The encoder takes only capitals, so "fn42ax" has to become "FN42AX" before it is checked
        // and packed. Digits and other bytes pass unchanged.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The panel's note on one line: the window breaks it where the terminal need not.
std::string oneLine(std::string text) {
    std::string line;
    for (char c : text) {
        if (c != '\n') {
            // A break becomes a single space, and none is added at the start or after an existing
            // space: "a\n\nb" and "a \nb" both give "a b".
            line += c;
        } else if (!line.empty() && line.back() != ' ') {
            line += ' ';
        }
    }
    return line;
}

// The callsign a receiver shows for the first message of the cycle (type 1 or 2).
std::string shownCallsign(const PlannedMessage& first) {
    const std::string& text = first.text;
    // A type 2 line has no locator, so dropping its last word, the power, leaves the callsign:
    // "PJ4/K1ABC 37" gives "PJ4/K1ABC". A type 1 line such as "K1ABC FN42 37" is cut at its first
    // space.
    return first.message.type == MessageType::Type2 ? text.substr(0, text.rfind(' '))
                                                    : text.substr(0, text.find(' '));
}

// The rules accept callsigns that receivers cannot show as typed: they split messages at spaces,
// and WSJT-X leaves out a type 2 message whose prefix is empty.
// Each warning is one whole sentence: the callsign at {1}, what receivers show of it at {2}, and
// the type 3 message's line at {3}.
void warnAboutMangling(const std::string& callsign, const std::vector<PlannedMessage>& messages,
                       std::vector<UserText>& warnings) {
    const std::string shown = shownCallsign(messages.front());
    // An empty prefix needs its own test: "/K1ABC" decodes to "/K1ABC", so comparing the two texts
    // alone would find nothing to warn about.
    if (shown == callsign && callsign.front() != '/') return;
    const std::string& last = messages.back().text;
    const bool type3 = messages.back().message.type == MessageType::Type3;
    // The decoder prints "<...>" when the hash of the full callsign is not among those heard. That
    // happens when the first message added only a shortened form of it.
    const bool type3WithoutCallsign = type3 && last.compare(0, 5, "<...>") == 0;
    const char* format = nullptr;
    if (callsign.front() == '/') {
        format = !type3 ? UI_TEXT(
                              "The callsign \"{1}\" has an empty prefix: WSJT-X does not show "
                              "its type 2 message at all.")
                 : type3WithoutCallsign
                     ? UI_TEXT(
                           "The callsign \"{1}\" has an empty prefix: WSJT-X does not show "
                           "its type 2 message at all, and the type 3 message without a "
                           "callsign, as \"{3}\".")
                     : UI_TEXT(
                           "The callsign \"{1}\" has an empty prefix: WSJT-X does not show "
                           "its type 2 message at all, only the type 3 message \"{3}\".");
    } else {
        format = !type3 ? UI_TEXT(
                              "The callsign \"{1}\" holds a space, and receivers split "
                              "messages at spaces: they show it as \"{2}\".")
                 : type3WithoutCallsign
                     ? UI_TEXT(
                           "The callsign \"{1}\" holds a space, and receivers split messages "
                           "at spaces: they show it as \"{2}\", and the type 3 message "
                           "without a callsign, as \"{3}\".")
                     : UI_TEXT(
                           "The callsign \"{1}\" holds a space, and receivers split messages "
                           "at spaces: they show it as \"{2}\", only the type 3 message "
                           "\"{3}\".");
    }
    // All three values are passed whichever sentence was chosen. With a single message {3} would
    // be that message's own line, but the sentences without a type 3 message do not use it.
    warnings.push_back(UserText(format, {callsign, shown, last}));
}

}  // namespace

// The checks run in a fixed order, callsign, locator, then power, so the first one that fails
// decides the PlanError.
BeaconPlan planBeacon(const BeaconRequest& request) {
    const FirmwareVersion& firmware = request.firmware;
    const std::string callsign = normaliseCallsign(request.callsign);
    if (!isValidCallsign(firmware, callsign))
        throw PlanError(UserText(invalidCallsignText(firmware)));
    const std::string locator = upperCase(request.locator);
    // The test uses the upper-case copy, while the refusal is given the locator as it was typed.
    if (!locatorError(locator).empty()) throw PlanError(locatorRefusal(request.locator));
    // This has to precede roundedWsprPower, which clamps: without it, 75 dBm would be planned as
    // 60 with a note instead of being refused.
    if (request.power < 0 || request.power > 60) {
        throw PlanError(UserText(UI_TEXT("The power must be 0 to 60 dBm; {1} dBm is not a "
                                         "beacon's power."),
                                 {std::to_string(request.power)}));
    }

    const MessageTypeNote note =
        messageTypeNote(true, firmware.supportsExtendedWspr(), callsign, firmware,
                        request.sixCharLocator, locator.size() > 5);
    BeaconPlan plan;
    plan.state = note.state;
    plan.typeNote = oneLine(note.text);

    // For example 36 becomes 37, 58 becomes 57 and 59 becomes 60; 33 stays as it is and gets no
    // note.
    const int power = roundedWsprPower(request.power);
    if (power != request.power) {
        plan.notes.push_back(UserText(UI_TEXT("WSPR cannot carry {1} dBm: sent as {2} dBm."),
                                      {std::to_string(request.power), std::to_string(power)}));
    }

    std::vector<Message> messages;
    switch (note.state) {
        case MessageTypeState::Invalid:
            throw PlanError(UserText(invalidCallsignText(firmware)));
        case MessageTypeState::Standard:
            // Type 1 packs exactly four characters, so a longer locator is cut: "FN42AX" is sent
            // as "FN42".
            messages.push_back({MessageType::Type1, callsign, locator.substr(0, 4), power});
            break;
        case MessageTypeState::Extended13:
            messages.push_back({MessageType::Type1, callsign, locator.substr(0, 4), power});
            messages.push_back({MessageType::Type3, callsign, locator, power});
            break;
        case MessageTypeState::Extended23: {
            std::string locator6 = locator;
            // The encoder refuses a type 3 locator that is not six characters long, so "FN42" is
            // filled up to "FN42MM".
            if (locator6.size() == 4) {
                locator6 += kMiddleSubsquare;
                plan.notes.push_back(
                    UserText(UI_TEXT("The type 3 message carries a 6-character locator: {1} is "
                                     "sent as {2}, the middle of the square."),
                             {locator, locator6}));
            }
            // The locator stays empty because the prefix or suffix takes its place in the type 2
            // bits.
            messages.push_back({MessageType::Type2, callsign, std::string(), power});
            messages.push_back({MessageType::Type3, callsign, locator6, power});
            break;
        }
    }

    // Every line is what a receiver makes of the symbols, so whatever the coding loses shows.
    HeardCallsigns heard;
    // Order matters here: decoding the type 1 or 2 message adds its callsign to `heard`, and the
    // type 3 message after it can be given a name only from there.
    for (const Message& message : messages) {
        PlannedMessage planned;
        planned.message = message;
        try {
            planned.symbols = channelSymbols(encodeSource(message));
        } catch (const EncodeError& error) {
            // The user's text is carried over into a PlanError, so callers need to handle only one
            // exception type for refused input.
            throw PlanError(userTextOf(error));
        }
        const std::optional<SourceBits> bits = sourceFromSymbols(planned.symbols);
        const std::optional<std::string> text = bits ? decodeSource(*bits, heard) : std::nullopt;
        // This is a plain logic_error, the base class and not a PlanError, so the handlers in
        // settingsWarnings and receiverPreview let it through.
        if (!text) throw std::logic_error("A WSPR message did not decode: " + message.callsign);
        planned.text = *text;
        plan.messages.push_back(std::move(planned));
    }
    // Needs the finished list: it reads the text of the first and last messages, and each state
    // that gets this far has added at least one.
    warnAboutMangling(callsign, plan.messages, plan.warnings);
    return plan;
}

std::vector<UserText> settingsWarnings(const WsprSettings& settings,
                                       const FirmwareVersion& firmware) {
    BeaconRequest request;
    request.callsign = settings.callsign;
    request.locator = settings.locator;
    request.power = settings.reportedPower;
    request.sixCharLocator = (settings.options & kSixCharLocatorOption) != 0;
    request.firmware = firmware;
    try {
        // Only the warnings are returned; the plan's notes, such as a rounded power, are dropped.
        return planBeacon(request).warnings;
    } catch (const PlanError&) {
        return {};
    }
}

ReceiverPreview receiverPreview(const BeaconRequest& request) {
    ReceiverPreview preview;
    // Without this early return planBeacon would throw for the callsign, and the handler below
    // would add its refusal to the remarks.
    if (!isValidCallsign(request.firmware, normaliseCallsign(request.callsign))) return preview;
    try {
        const BeaconPlan plan = planBeacon(request);
        for (const PlannedMessage& message : plan.messages) preview.lines.push_back(message.text);
        preview.remarks = plan.warnings;
        preview.remarks.insert(preview.remarks.end(), plan.notes.begin(), plan.notes.end());
    } catch (const PlanError& error) {
        // The lines are filled only after planBeacon has returned, so a refusal leaves them empty
        // and the reason is the single remark.
        preview.remarks.push_back(error.userText);
    }
    return preview;
}

}  // namespace wspr
