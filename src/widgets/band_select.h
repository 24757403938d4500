#pragma once
// The band drop-down of the settings panel, and the transmit frequency row below it.
//
// Ctl_BandSelect owns the chosen transmit frequency, not just the band: the device stores only a
// frequency, and the band follows from it. When the user picks another band the stored frequency
// lies outside it, and the next frequency() call draws a new random one inside the new band.
//
// FrequencyRow drives the controls of the frequency row that the panel lays out: the line that
// shows the picked frequency, the field where a Birch board's frequency can be typed, and the
// external filter notice. GUI thread only.

#include <wx/combobox.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "jobs/device_model.h"
#include "settings/band_table.h"

class wxStaticText;
class wxTextCtrl;

class Ctl_BandSelect : public wxComboBox {
public:
    // Read-only drop-down without items until populate(); the frequency starts on 20m.
    Ctl_BandSelect(wxWindow* parent, wxWindowID id, std::shared_ptr<DeviceModel> model);

    // Lists the bands the connected board can transmit on, highest first (the Alder board has no
    // bands above 20m), and selects the band of the stored frequency.
    void populate();
    // Stores the frequency and selects the first listed band that holds it, or no band.
    void setFrequency(uint64_t hz);
    // The selected band; with no selection the first listed one; nullptr with an empty list.
    const Band* currentBand() const;
    // A new random frequency inside the current band, if there is one.
    void pickRandomFrequency();
    // The transmit frequency: a random one inside the current band when the stored one is not
    // in it (the user picked another band), 0 without a band.
    uint64_t frequency();
    // The current band's code, or 20m's (5) without a band.
    int32_t bandCode() const;
    // Whether a listed band holds the frequency.
    bool hasBandFor(uint64_t hz) const;

    std::shared_ptr<DeviceModel> model() const { return model_; }

    static constexpr uint64_t kInitialFrequencyHz = 14097100;

private:
    std::shared_ptr<DeviceModel> model_;
    uint64_t frequency_ = kInitialFrequencyHz;
    std::vector<const Band*> bands_;  // in item order
};

class FrequencyRow {
public:
    // The controls belong to the panel's window tree and outlive this object, which the panel
    // owns. `relayout` lays the panel out again after texts or visibility changed.
    FrequencyRow(Ctl_BandSelect* bands, wxStaticText* line, wxTextCtrl* field,
                 wxStaticText* filterNotice, std::function<void()> relayout);

    // Shows the selector's frequency in the line and the field (picking one if the band changed)
    // and the external filter notice for the band.
    void refreshDisplay();
    // Takes the field's text as the new frequency if a listed band holds it; otherwise says which
    // frequencies the band allows in an "Invalid frequency" box and keeps the stored frequency.
    // Text that is not a whole number of hertz (empty, say) is rejected the same way, and so is a
    // 630m frequency the firmware cannot send (with the warning a band choice gives). True when
    // the band changed: what depends on the band (power levels, PA bias data) is then stale.
    bool manualEntry();
    // While the field is being typed in: a text that already is a frequency of a listed band
    // selects that band, without a word; anything else is left for manualEntry. True when the
    // band changed.
    bool followTypedText();
    // After the user chose a band: firmware before 1.0.6 cannot transmit on 630m, so that choice
    // is refused with a warning and the band of the device's saved settings comes back.
    void bandChanged();
    // The notice speaks of the attached board: with no device it is hidden.
    void refreshFilterNotice();

private:
    // Warns and answers true when the device's firmware cannot transmit on the band.
    bool refuseBandWithoutFirmware(const Band& band);
    bool firmwareLacksBand(const Band& band) const;

    Ctl_BandSelect* bands_;
    wxStaticText* line_;
    wxTextCtrl* field_;
    wxStaticText* filterNotice_;
    std::function<void()> relayout_;
};
