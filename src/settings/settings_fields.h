#pragma once
// How the fields of the WSPR settings panel map to and from the device's settings record: the
// texts the user types, the choices the selectors offer and what each choice stores. The panel
// only moves values between its controls and these functions.

#include <cstdint>
#include <string>
#include <vector>

#include "devicelink/boards.h"
#include "devicelink/firmware_version.h"
#include "devicelink/wspr_settings.h"
#include "settings/band_table.h"

// ---- Text fields

// The max run time field holds days, the device keeps whole seconds. The days are a decimal
// number with "." or "," as the decimal separator (the field's validator follows the user's
// locale); the seconds are truncated toward zero. Throws std::invalid_argument "Invalid value for
// max run time" for text that is not such a number (empty text included), for a negative number,
// and for one beyond the device's 32-bit count of seconds.
int32_t maxRunTimeFromText(const std::string& days);
// The same, for a board that takes at most maxDays: a longer run time throws the same error.
int32_t maxRunTimeFromText(const std::string& days, int maxDays);

// The seconds as days, with up to six significant digits and no trailing zeros (604800 reads "7",
// 43200 "0.5"). A negative count (a device whose setting was never written reads -1) is no run
// time at all and gives empty text, so the user is asked for one instead of shown a value that
// cannot be saved.
std::string maxRunTimeText(int32_t seconds);

// The repeat rates, in percent, the settings take.
inline constexpr int kMinRepeatRate = 1;
inline constexpr int kMaxRepeatRate = 50;

// The longest max run time a board takes, in days: maxRunTimeDays() of devicelink/boards.h.

// The repeat rate field's text as a whole number of percent. Throws std::invalid_argument
// "Invalid value for repeat rate" for text that is not a decimal integer (empty text included)
// and for a rate outside kMinRepeatRate to kMaxRepeatRate: the device keeps one byte, and a rate
// cut to its low 8 bits would be another rate than the one typed.
uint8_t repeatRateFromText(const std::string& text);

// The frequency field's text as whole hertz: false for anything but decimal digits that fit in
// 64 bits (empty text included).
bool frequencyFromText(const std::string& text, uint64_t& hz);

// The locator as the device keeps it: the field and square letters (the first two characters)
// upper-cased, the rest as typed ("jo01ab" is stored "JO01ab").
std::string locatorToStore(const std::string& text);

// Bit 0 of the options variable: transmit a 6-character locator.
inline constexpr uint8_t kSixCharLocatorOption = 0x01;

// ---- Frequency row

// Whether the panel warns that an external low-pass filter is needed: the Alder board (variant 1)
// filters 20m and 30m (codes 5 and 6) on the board; every other band and board needs one outside.
bool externalFilterRequired(uint32_t hardwareVariant, int32_t bandCode);

// ---- CW identification

// Whether the CW box is ticked for loaded settings: only firmware with CW ident has it on.
bool cwIdentTickedOnLoad(const FirmwareVersion& firmware, const WsprSettings& settings);

// The CW ident frequency to save: just below the band when the box is ticked and a callsign is
// given, 0 (off) otherwise or without a band. `cwCallsign` is the text as it will be stored.
uint32_t cwIdentFrequencyToStore(bool ticked, const std::string& cwCallsign, const Band* band);

// ---- Filter type

// The filter types the device can be set to: the Alder board (variant 1) only has type 0; other
// boards offer direct output (1) and the filter kit (2), or only the kit with firmware that
// cannot store the filter type (before 1.1.3).
std::vector<int32_t> offeredFilterTypes(uint32_t hardwareVariant, const FirmwareVersion& firmware);

// The type to select for a loaded one: 0 on the Alder board whatever was stored; elsewhere 0
// (what firmware without the filter type variable reports) means the kit.
int32_t filterTypeToSelect(uint32_t hardwareVariant, int32_t filterType);

// ---- Output and reported power

// The output levels offered, dBm, lowest first.
inline constexpr uint8_t kOutputPowerLevels[] = {7, 10, 13, 17, 20, 23};

// The output power the list stands for when the PA bias data offers no level at all.
inline constexpr uint8_t kPowerWithoutLevels = 23;

// The levels of kOutputPowerLevels within [minDbm, maxDbm], bounds included.
std::vector<uint8_t> outputPowerLevelsWithin(double minDbm, double maxDbm);

// The index of the level closest to dBm, the lower one of two equally close (less power is the
// safer guess); -1 for an empty list.
int nearestOutputPowerLevel(const std::vector<uint8_t>& levels, int dBm);

// The reported-power choice that stands for "whatever the output power is" (no amplifier).
inline constexpr uint8_t kReportSameAsOutput = 255;

// The reported-power choices in list order: kReportSameAsOutput, then 0, 3, 7, 10, ... 57 dBm.
std::vector<uint8_t> reportPowerValues();

// The reported-power choice for loaded settings: "same as output" when the two are equal.
uint8_t reportPowerToSelect(int8_t reportedPower, int8_t outputPower);

// The reported power to save for a choice.
int8_t reportedPowerToStore(uint8_t choice, int8_t outputPower);
