#pragma once
// The locator field's validator. While the user types it lets through only a key that leaves a text
// that can still become a locator (isLocatorSoFar); a refused key rings the bell and is reported
// to `onRefused`, so the field can say why. Text already beyond repair (a device's invalid
// locator) still takes any Maidenhead character, so that it can be mended. Validate then checks the
// whole text as a 4- or 6-character locator and, on the first rule it breaks, tells the user in a
// "Validation error" box parented to the window given to Validate. It binds no value: the settings
// panel reads the field's text itself.

#include <wx/valtext.h>

#include <functional>

class MaidenheadValidator : public wxTextValidator {
public:
    // `onRefused` gets the character refused; it may be empty.
    explicit MaidenheadValidator(std::function<void(const wxString&)> onRefused = {});
    MaidenheadValidator(const MaidenheadValidator& other);

    wxObject* Clone() const override;
    bool Validate(wxWindow* parent) override;

private:
    void onChar(wxKeyEvent& event);

    std::function<void(const wxString&)> onRefused_;
};
