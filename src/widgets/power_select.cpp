/*
 * Fills three drop-downs and translates between their items and the numbers the settings use. Each
 * box keeps a vector of values in item order, so vector and items must be changed together.
 * Selecting looks a value up in the vector and passes its index to the box; reading takes the
 * box's index back to the vector, with a fallback when nothing is selected.
 */
#include "widgets/power_select.h"

#include <wx/intl.h>

#include <iterator>
#include <utility>

#include "devicelink/boards.h"
#include "settings/power_label.h"
#include "settings/settings_fields.h"
#include "widgets/combo_selection.h"
#include "widgets/combo_tab_stop.h"

namespace {

constexpr long kComboStyle = wxCB_READONLY | wxCB_DROPDOWN;

wxString filterTypeLabel(uint32_t hardwareVariant, int32_t type) {
    // On this board the type is not looked at, so 0 reads "None" here but "Unknown" on another
    // board.
    if (hardwareVariant == kAlderBoard) return _("None");
    switch (type) {
        case 1:
            return _("None");
        case 2:
            return _("TARNWICK LPF kit");
        default:
            return _("Unknown");
    }
}

wxString powerText(uint8_t dBm) { return wxString::FromUTF8(powerLabel(dBm)); }

// The item to select for a value, wxNOT_FOUND when no item has it.
template <typename T, typename V>
int indexOf(const std::vector<T>& items, V value) {
    // The first match wins. An int is compared at full width with the 8-bit items, so 279 does not
    // match 23 unless the caller masks it first.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == value) return static_cast<int>(i);
    }
    return wxNOT_FOUND;
}

// The selected item, or nullptr without a selection.
template <typename T>
const T* selected(const std::vector<T>& items, int selection) {
    if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return nullptr;
    // Points into the caller's vector, so it must be read before that vector is refilled.
    return &items[static_cast<size_t>(selection)];
}

}  // namespace

Ctl_BiasSelect::Ctl_BiasSelect(wxWindow* parent, wxWindowID id, std::shared_ptr<DeviceModel> model)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                 kComboStyle, wxDefaultValidator, wxComboBoxNameStr),
      model_(std::move(model)) {
    makeSingleTabStop(*this);
}

void Ctl_BiasSelect::populate() {
    const DeviceInfo info = model_ ? model_->info() : DeviceInfo();
    types_ = offeredFilterTypes(info.hardware.hardwareVariant, info.firmwareVersion);
    Clear();
    // Nothing is selected after this. Until selectFilterType is called, filterType() answers with
    // the first listed type.
    for (int32_t type : types_) Append(filterTypeLabel(info.hardware.hardwareVariant, type));
}

void Ctl_BiasSelect::selectFilterType(int32_t type) {
    const uint32_t variant = model_ ? model_->info().hardware.hardwareVariant : 0;
    showSelection(*this, indexOf(types_, filterTypeToSelect(variant, type)));
}

int32_t Ctl_BiasSelect::filterType() const {
    if (const int32_t* type = selected(types_, GetSelection())) return *type;
    return types_.empty() ? 0 : types_.front();
}

Ctl_OutputPowerSelect::Ctl_OutputPowerSelect(wxWindow* parent, wxWindowID id)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                 kComboStyle, wxDefaultValidator, wxComboBoxNameStr) {
    makeSingleTabStop(*this);
    // The first and last entries serve as the lowest and highest level, which relies on the array
    // being in ascending order.
    setRange(kOutputPowerLevels[0], kOutputPowerLevels[std::size(kOutputPowerLevels) - 1]);
}

void Ctl_OutputPowerSelect::setRange(double minDbm, double maxDbm) {
    // Must be read before levels_ is replaced, because the box's index only fits the old list.
    // Without a selection this is the highest old level, so a call can turn "nothing selected"
    // into a real choice.
    const uint8_t chosen = power();
    levels_ = outputPowerLevelsWithin(minDbm, maxDbm);
    Clear();
    for (uint8_t level : levels_) Append(powerText(level));
    selectPower(chosen);
    // If 23 was chosen and the new levels end at 20, no item matches and the last one, 20, is
    // selected. An empty list stays without a selection.
    if (GetSelection() == wxNOT_FOUND && !levels_.empty()) {
        SetSelection(static_cast<int>(levels_.size() - 1));
    }
}

void Ctl_OutputPowerSelect::selectPower(int dBm) { showSelection(*this, indexOf(levels_, dBm)); }

bool Ctl_OutputPowerSelect::selectNearestPower(int dBm) {
    const int exact = indexOf(levels_, dBm);
    // The nearest level comes back as an item index, not in dBm, and is asked for only when there
    // is no exact match.
    SetSelection(exact != wxNOT_FOUND ? exact : nearestOutputPowerLevel(levels_, dBm));
    return exact != wxNOT_FOUND;
}

uint8_t Ctl_OutputPowerSelect::power() const {
    if (const uint8_t* level = selected(levels_, GetSelection())) return *level;
    return levels_.empty() ? kPowerWithoutLevels : levels_.back();
}

Ctl_ReportPowerSelect::Ctl_ReportPowerSelect(wxWindow* parent, wxWindowID id)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                 kComboStyle, wxDefaultValidator, wxComboBoxNameStr),
      values_(reportPowerValues()) {
    makeSingleTabStop(*this);
    for (uint8_t value : values_) {
        Append(value == kReportSameAsOutput ? _("Varnel output power (no external amplifier)")
                                            : powerText(value));
    }
}

void Ctl_ReportPowerSelect::selectPower(int dBm) {
    // Masking brings any int into the range of the stored bytes: -1 becomes 255 and 279 becomes
    // 23.
    const int index = indexOf(values_, static_cast<uint8_t>(dBm & 0xFF));
    SetSelection(index == wxNOT_FOUND ? 0 : index);
}

uint8_t Ctl_ReportPowerSelect::power() const {
    if (const uint8_t* value = selected(values_, GetSelection())) return *value;
    // Needs a non-empty list; values_ is filled in the constructor and not changed afterwards.
    return values_.front();
}
