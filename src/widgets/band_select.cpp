/*
 * Keeps a band list, a selected band and a transmit frequency in step, and shows them in the
 * panel. The combo box's item index is also the index into bands_, which is how a selection
 * becomes a band. The selection and frequency_ may disagree after the user picks a band, until
 * frequency() settles it by drawing a new value. FrequencyRow stores no frequency of its own: it
 * parses the field, passes the number to the selector and redraws from what the selector then
 * answers.
 */
#include "widgets/band_select.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <utility>

#include "settings/frequency_picker.h"
#include "settings/settings_fields.h"
#include "widgets/combo_selection.h"
#include "widgets/combo_tab_stop.h"
#include "widgets/user_text.h"

namespace {

// Without a model the variant is 0, and the band list is built for that value.
uint32_t hardwareVariantOf(const std::shared_ptr<DeviceModel>& model) {
    return model ? model->info().hardware.hardwareVariant : 0;
}

}  // namespace

Ctl_BandSelect::Ctl_BandSelect(wxWindow* parent, wxWindowID id, std::shared_ptr<DeviceModel> model)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                 wxCB_READONLY | wxCB_DROPDOWN, wxDefaultValidator, wxComboBoxNameStr),
      model_(std::move(model)) {
    // Works on the native widget, which the base class constructor has created by now.
    makeSingleTabStop(*this);
}

void Ctl_BandSelect::populate() {
    bands_ = offeredBands(hardwareVariantOf(model_));
    Clear();
    for (const Band* band : bands_) Append(wxString::FromUTF8(bandLabel(*band)));
    // Clear dropped the selection, so it is derived again from the stored frequency, which a
    // change of list leaves untouched.
    setFrequency(frequency_);
}

void Ctl_BandSelect::setFrequency(uint64_t hz) {
    // Stored even when no listed band holds it. In that case currentBand() falls back to the first
    // band, and the next frequency() call replaces the value with one picked for that band.
    frequency_ = hz;
    for (size_t i = 0; i < bands_.size(); ++i) {
        if (bands_[i]->contains(hz)) {
            SetSelection(static_cast<int>(i));
            return;
        }
    }
    showSelection(*this, wxNOT_FOUND);
}

const Band* Ctl_BandSelect::currentBand() const {
    if (bands_.empty()) return nullptr;
    const int selection = GetSelection();
    if (selection < 0 || static_cast<size_t>(selection) >= bands_.size()) return bands_.front();
    return bands_[static_cast<size_t>(selection)];
}

void Ctl_BandSelect::pickRandomFrequency() {
    const Band* band = currentBand();
    if (band == nullptr) return;
    frequency_ = FrequencyPicker::instance().pick(hardwareVariantOf(model_), band->centreHz);
}

uint64_t Ctl_BandSelect::frequency() {
    const Band* band = currentBand();
    if (band == nullptr) return 0;
    // With 14097100 stored and 20m selected the value is returned as it is. After a switch to 40m
    // it lies outside the band, so a new one is picked and stored, and later calls return that one
    // instead of drawing again.
    if (!band->contains(frequency_)) pickRandomFrequency();
    return frequency_;
}

int32_t Ctl_BandSelect::bandCode() const {
    const Band* band = currentBand();
    return band ? band->code : k20mBandCode;
}

bool Ctl_BandSelect::hasBandFor(uint64_t hz) const {
    for (const Band* band : bands_) {
        if (band->contains(hz)) return true;
    }
    return false;
}

FrequencyRow::FrequencyRow(Ctl_BandSelect* bands, wxStaticText* line, wxTextCtrl* field,
                           wxStaticText* filterNotice, std::function<void()> relayout)
    : bands_(bands),
      line_(line),
      field_(field),
      filterNotice_(filterNotice),
      relayout_(std::move(relayout)) {}

void FrequencyRow::refreshFilterNotice() {
    const std::shared_ptr<DeviceModel> model = bands_->model();
    const auto connection = model ? model->connection() : nullptr;
    filterNotice_->Show(connection && connection->isOpen() &&
                        externalFilterRequired(hardwareVariantOf(model), bands_->bandCode()));
}

void FrequencyRow::refreshDisplay() {
    refreshFilterNotice();
    // This call may change the stored frequency, so it is made once and the same text goes to both
    // the line and the field.
    const wxString hz = wxString::FromUTF8(std::to_string(bands_->frequency()));
    line_->SetLabelText(hz + "Hz  " + _("(picked randomly within band)"));
    // ChangeValue: the field's own text events are of no interest here.
    if (field_->GetValue() != hz) field_->ChangeValue(hz);
    relayout_();
}

bool FrequencyRow::manualEntry() {
    uint64_t typed = 0;
    const bool isNumber = frequencyFromText(std::string(field_->GetValue().utf8_str()), typed);
    // An unchanged number ends here, without a message or a redraw. The comparison is not a plain
    // read: frequency() may first pick a new value if the band has changed.
    if (isNumber && typed == bands_->frequency()) return false;
    // Taken before setFrequency can move the selection; the return value compares against it.
    const Band* before = bands_->currentBand();
    if (isNumber && bands_->hasBandFor(typed)) {
        // The dereference relies on hasBandFor having just found a band for this number.
        if (!refuseBandWithoutFirmware(*BandTable::instance().bandContaining(typed))) {
            bands_->setFrequency(typed);
        }
    } else {
        const Band* band = before;
        // With an empty list there is no current band, so the message describes 20m instead.
        if (band == nullptr) band = BandTable::instance().bandByCode(k20mBandCode);
        wxMessageBox(userText(invalidFrequency(*band)), _("Invalid frequency"), wxOK | wxICON_ERROR,
                     field_->GetParent());
    }
    // Runs after a refusal too, which puts the stored frequency back in the field over the
    // rejected text.
    refreshDisplay();
    return bands_->currentBand() != before;
}

bool FrequencyRow::followTypedText() {
    uint64_t typed = 0;
    if (!frequencyFromText(std::string(field_->GetValue().utf8_str()), typed) ||
        !bands_->hasBandFor(typed)) {
        return false;
    }
    // The warning about a band the firmware lacks waits for the commit too.
    if (firmwareLacksBand(*BandTable::instance().bandContaining(typed))) return false;
    const Band* before = bands_->currentBand();
    bands_->setFrequency(typed);
    // A number in the same band gives false, yet it has already been stored as the new frequency.
    if (bands_->currentBand() == before) return false;
    // refreshDisplay is avoided because it may rewrite the field the user is still typing in.
    refreshFilterNotice();
    relayout_();
    return true;
}

void FrequencyRow::bandChanged() {
    const Band* band = bands_->currentBand();
    if (band != nullptr && refuseBandWithoutFirmware(*band)) {
        // The model is not null here: a band is refused only when there is one.
        bands_->setFrequency(bands_->model()->settings().frequency);
    }
    refreshDisplay();
}

bool FrequencyRow::firmwareLacksBand(const Band& band) const {
    const std::shared_ptr<DeviceModel> model = bands_->model();
    // Only 630m depends on the firmware here. Any other band, or having no model, answers false.
    return band.code == k630mBandCode && model &&
           !supportsBand(model->info().firmwareVersion, k630mBandCode);
}

bool FrequencyRow::refuseBandWithoutFirmware(const Band& band) {
    if (!firmwareLacksBand(band)) return false;
    wxMessageBox(userText(k630mFirmwareText), _("Firmware update needed"), wxOK | wxICON_WARNING,
                 bands_->GetParent());
    return true;
}
