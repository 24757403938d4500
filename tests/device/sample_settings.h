#pragma once
// What a model holds before a job in device tests: every field away from what any simulated
// device here reports, so a job that writes the model part-way shows.
inline WsprSettings sampleSettingsBefore() {
    WsprSettings s;
    s.callsign = "Q9OLD";
    s.locator = "AA00aa";
    s.frequency = 7040000;
    s.outputPower = 3;
    s.paBias = 99;
    s.reportedPower = 5;
    s.repeatRate = 77;
    s.maxRunTime = 3600;
    s.value1 = 42;
    s.filterType = 1;
    s.options = 1;
    s.changeCounter = 4;
    s.cwIdentFrequency = 3560000;
    s.cwCallsign = "Q9OLD";
    return s;
}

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
