#pragma once
// A settings record to save in device tests: every field away from its default, ids 14 to 18
// set too, and values that catch sign and width slips (-10 dBm, a run time of -1).

#include "devicelink/wspr_settings.h"

inline WsprSettings sampleSettingsToSave() {
    WsprSettings s;
    s.callsign = "Q1ABC";
    s.locator = "JO01";
    s.frequency = 14097100;
    s.outputPower = -10;
    s.paBias = 411;
    s.reportedPower = 23;
    s.repeatRate = 25;
    s.maxRunTime = -1;
    s.filterType = 2;
    s.options = 1;
    s.changeCounter = 4;
    s.cwIdentFrequency = 7040100;
    s.cwCallsign = "Q1ABC/P";
    return s;
}
