#include "widgets/maidenhead_validator.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/textentry.h>

#include <string>

#include "settings/callsign_rules.h"
#include "widgets/user_text.h"

MaidenheadValidator::MaidenheadValidator() : wxTextValidator(wxFILTER_INCLUDE_CHAR_LIST) {
    SetCharIncludes(wxString::FromUTF8(kMaidenheadAlphabet));
}

wxObject* MaidenheadValidator::Clone() const { return new MaidenheadValidator(*this); }

bool MaidenheadValidator::Validate(wxWindow* parent) {
    if (!wxTextValidator::Validate(parent)) return false;
    const wxTextEntry* entry = GetTextEntry();
    if (entry == nullptr) return false;

    const std::string locator(entry->GetValue().Upper().utf8_str());
    const std::string error = locatorError(locator);
    if (error.empty()) return true;
    // The rule texts come from the locator rules.
    wxMessageBox(userText(error), _("Validation error"), wxOK | wxICON_WARNING, parent);
    return false;
}
