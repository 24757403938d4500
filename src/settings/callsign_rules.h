#pragma once
// What the user may enter as the WSPR identity, and what the device's firmware can do with it.
// Everything here is pure text logic: no toolkit, no state beyond read-only constants.

#include <string>

// The form every callsign check and the device record expect: white space (space, tab, line feed,
// vertical tab, form feed, carriage return) removed at both ends, then ASCII letters upper-cased.
// Inner spaces stay, since the callsign patterns allow them. All-blank text gives "".
std::string normaliseCallsign(const std::string& text);
