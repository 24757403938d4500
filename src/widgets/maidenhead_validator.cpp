/*
 * Checks a locator twice: key by key while it is typed, and as a whole in Validate. For each key,
 * onChar works out the text the key would produce and either swallows the key or skips the event
 * on to the base class's character filter.
 */
#include "widgets/maidenhead_validator.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textentry.h>

#include <string>
#include <utility>

#include "settings/callsign_rules.h"
#include "widgets/user_text.h"

MaidenheadValidator::MaidenheadValidator(std::function<void(const wxString&)> onRefused)
    : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST), onRefused_(std::move(onRefused)) {
    SetCharIncludes(wxString::FromUTF8(kMaidenheadAlphabet));
    // Bound handlers run before the base class's table: the place of the key decides first.
    Bind(wxEVT_CHAR, &MaidenheadValidator::onChar, this);
}

MaidenheadValidator::MaidenheadValidator(const MaidenheadValidator& other)
    : wxTextValidator(other), onRefused_(other.onRefused_) {
    // Handlers bound with Bind do not come along with the base class copy. Without this line a
    // clone would filter by alphabet only.
    Bind(wxEVT_CHAR, &MaidenheadValidator::onChar, this);
}

void MaidenheadValidator::onChar(wxKeyEvent& event) {
    // The base class filters what is left: characters outside the alphabet, with its bell.
    event.Skip();
    wxTextEntry* entry = GetTextEntry();
    const wxChar key = event.GetUnicodeKey();
    // Control keys such as Backspace and Enter, and keys without a character, pass on unchecked.
    if (entry == nullptr || key == WXK_NONE || key < WXK_SPACE || key == WXK_DELETE) return;
    const wxString before = entry->GetValue();
    if (!isLocatorSoFar(before.utf8_string())) return;
    long from = 0;
    long to = 0;
    entry->GetSelection(&from, &to);
    wxString after = before;
    // The key replaces the selection, or is inserted at the caret when from equals to. With "62"
    // selected in "JO62", typing 5 is judged as "JO5".
    after.replace(static_cast<size_t>(from), static_cast<size_t>(to - from), wxString(key));
    if (isLocatorSoFar(after.utf8_string())) return;
    // Takes back the Skip made at the top, so neither the base class nor the control gets the key.
    event.Skip(false);
    if (!wxValidator::IsSilent()) wxBell();
    if (onRefused_) onRefused_(wxString(key));
}

wxObject* MaidenheadValidator::Clone() const { return new MaidenheadValidator(*this); }

bool MaidenheadValidator::Validate(wxWindow* parent) {
    if (!wxTextValidator::Validate(parent)) return false;
    const wxTextEntry* entry = GetTextEntry();
    if (entry == nullptr) return false;

    // Only this copy is put in upper case; the field keeps the text as typed.
    const std::string locator(entry->GetValue().Upper().utf8_str());
    const std::string error = locatorError(locator);
    if (error.empty()) return true;
    // The rule texts come from the locator rules.
    wxMessageBox(userText(error), _("Validation error"), wxOK | wxICON_WARNING, parent);
    return false;
}
