#pragma once
// What the user may enter as the WSPR identity, and what the device's firmware can do with it.
// Everything here is pure text logic: no toolkit, no state beyond read-only constants, nothing
// that throws. Callers pass callsigns through normaliseCallsign before any check.

#include <cstddef>
#include <cstdint>
#include <string>

#include "devicelink/firmware_version.h"
#include "devicelink/ui_text.h"

// ---- WSPR callsign

// The form every callsign check and the device record expect: white space (space, tab, line feed,
// vertical tab, form feed, carriage return) removed at both ends, then ASCII letters upper-cased.
// Inner spaces stay, since the callsign patterns allow them. All-blank text gives "".
std::string normaliseCallsign(const std::string& text);

// A callsign that a type 1 WSPR message can carry: an optional letter, digit or space, a letter or
// digit, a digit, then up to three letters or spaces (Q1ABC, Q12, " Q1AB").
bool isStandardCallsign(const std::string& normalised);

// A standard callsign with a prefix of up to three letters, digits or spaces before a "/" (the
// prefix may be empty), or with a suffix after a "/" of one letter or digit or a number from 10
// to 99. Only type 2 messages carry these. No text is both standard and compound.
bool isCompoundCallsign(const std::string& normalised);

// Whether the device can send this callsign: compound callsigns need extended WSPR firmware.
bool isValidCallsign(const FirmwareVersion& firmware, const std::string& normalised);

// What the user is told when isValidCallsign refuses a callsign: the forms this firmware takes
// (with extended WSPR the compound forms too, otherwise a hint at the firmware update).
const char* invalidCallsignText(const FirmwareVersion& firmware);

// ---- WSPR message types

enum class MessageTypeState {
    Invalid,     // the callsign cannot be sent (or there is no device model)
    Standard,    // type 1 only
    Extended13,  // types 1 and 3: standard callsign with a 6-character locator
    Extended23,  // types 2 and 3: compound callsign
};

struct MessageTypeNote {
    MessageTypeState state = MessageTypeState::Invalid;
    std::string text;               // the settings panel's note, may hold "\n"
    bool showExtendedLink = false;  // the link to the page explaining extended WSPR
};

// Which messages the device will send for the callsign and locator being edited, and the note that
// says so. `extendedUsable`: connected and the firmware supports extended WSPR; when it is false
// the note asks for a firmware update instead, whatever the state. `longLocator`: the locator
// text is longer than 5 characters. `sixCharOption`: "Transmit 6 character locator" is ticked.
MessageTypeNote messageTypeNote(bool hasModel, bool extendedUsable,
                                const std::string& normalisedCallsign,
                                const FirmwareVersion& firmware, bool sixCharOption,
                                bool longLocator);

// ---- Maidenhead locator

// The characters the locator field lets the user type: field and square letters in either case
// up to X, and digits. Y, Z, punctuation and spaces never belong in a locator.
inline constexpr char kMaidenheadAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWX0123456789abcdefghijklmnopqrstuvwx";

// "" when `locator` is a valid 4- or 6-character locator (letters in either case), otherwise the
// message for the first rule it breaks, examined from the left:
//   "Locator should be 4 or 6 characters long"
//   "1st and 2nd characters of locator should be between A and R"
//   "3rd and 4th characters of locator should be digits"
//   "5th and 6th characters of locator should be between a and x"
// Lengths count bytes: the locator field's filter admits only kMaidenheadAlphabet, all ASCII.
std::string locatorError(const std::string& locator);
// Whether `text`, being typed into the locator field, can still become a valid locator: at most
// 6 characters, each fitting its place (1st and 2nd letters A to R, 3rd and 4th digits, 5th and
// 6th letters A to X, either case). The field refuses a key that would make it false.
bool isLocatorSoFar(const std::string& text);
// Shown beside the locator field after it refused the character {1}.
inline constexpr char kLocatorKeyRefusedText[] = UI_TEXT(
    "\"{1}\" does not fit there: a locator is 2 letters A-R, 2 digits, then optionally 2 "
    "letters A-X.");
// The locator's problem as a sentence for a refusal, quoting the locator as given (unless it is
// empty); an empty format when the locator is fine.
UserText locatorRefusal(const std::string& locator);

// ---- CW identification

// The CW callsign field's limit; the device has no pattern for this text.
inline constexpr std::size_t kCwCallsignMaxLength = 12;

// The CW callsign as the device record keeps it: the whole text upper-cased (ASCII). Nothing is
// cut off: the field already stops the user at kCwCallsignMaxLength.
std::string cwCallsignToStore(const std::string& text);

// The device sends the CW ident only with both a frequency and a callsign; either one alone is
// off (the record keeps a typed callsign while the frequency is 0).
bool cwIdentEnabled(uint32_t cwIdentFrequency, const std::string& cwCallsign);

// 50 Hz below the lower edge of the band's 200 Hz WSPR window, so the ident never lands on a WSPR
// signal. Kept to the low 32 bits, the width of the device variable.
uint32_t cwIdentFrequencyFor(uint64_t bandCentreHz);
