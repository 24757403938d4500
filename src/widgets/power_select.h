#pragma once
// The three drop-downs of the settings panel that set how the transmitter is driven and what it
// announces: the filter type (which PA bias measurements apply), the device's own output power
// (only levels the measurements reach at the chosen frequency) and the power the WSPR messages
// report (higher than the output when an amplifier follows the device). Each is read-only; a
// getter without a selection answers with a documented default so a save always has a value.
// GUI thread only.

#include <wx/combobox.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "jobs/device_model.h"

class Ctl_BiasSelect : public wxComboBox {
public:
    Ctl_BiasSelect(wxWindow* parent, wxWindowID id, std::shared_ptr<DeviceModel> model);

    // Lists the filter types of the connected board and firmware.
    void populate();
    // Selects the entry for a loaded filter type (the Alder board has only type 0, and 0 from
    // another board means the kit); clears the selection when it is not listed.
    void selectFilterType(int32_t type);
    // The selected type; with no selection the first listed one; 0 with an empty list.
    int32_t filterType() const;

private:
    std::shared_ptr<DeviceModel> model_;
    std::vector<int32_t> types_;  // in item order
};

class Ctl_OutputPowerSelect : public wxComboBox {
public:
    // Offers every level until the first setRange.
    Ctl_OutputPowerSelect(wxWindow* parent, wxWindowID id);

    // Offers the levels within [minDbm, maxDbm]. The chosen level stays when it is still offered;
    // otherwise the highest offered level is chosen.
    void setRange(double minDbm, double maxDbm);
    // Selects the level, or nothing when it is not offered.
    void selectPower(int dBm);
    // Selects the level, or the offered one closest to it; true when the level itself is offered.
    bool selectNearestPower(int dBm);
    // The selected level; with no selection the highest offered one; 23 dBm when none is offered.
    uint8_t power() const;

private:
    std::vector<uint8_t> levels_;  // in item order
};

class Ctl_ReportPowerSelect : public wxComboBox {
public:
    // "Varnel output power (no external amplifier)", then 1 mW to 500 W.
    Ctl_ReportPowerSelect(wxWindow* parent, wxWindowID id);

    // Selects the entry with this value (its low 8 bits), or the first entry when none has it.
    void selectPower(int dBm);
    // The selected entry's value; kReportSameAsOutput for the first entry and without selection.
    uint8_t power() const;

private:
    std::vector<uint8_t> values_;  // in item order
};
