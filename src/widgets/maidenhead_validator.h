#pragma once
// The locator field's validator. While the user types it lets only Maidenhead characters through
// (letters up to X in either case, digits); Validate then checks the whole text as a 4- or
// 6-character locator and, on the first rule it breaks, tells the user in a "Validation error"
// box parented to the window given to Validate. It binds no value: the settings panel reads the
// field's text itself.

#include <wx/valtext.h>

class MaidenheadValidator : public wxTextValidator {
public:
    MaidenheadValidator();
    MaidenheadValidator(const MaidenheadValidator& other) = default;

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;
};
