#pragma once
// Lets Alt+letter reach the window's access keys from inside a field that filters what is typed.
// GUI thread only.
//
// The toolkit offers a key to the focused control before it looks for an access key, and hands
// it over as a typed character with Alt held. A field's validator takes that for typing and
// refuses it ("d" in a number), which uses up the key: Alt+D never reaches the label it belongs
// to. Alt without Ctrl types nothing on GTK (AltGr is a key of its own), so for the fields inside
// `area` such a key is left to the toolkit as if no control had wanted it.

#include <wx/eventfilter.h>

class wxWindow;

class AccessKeyPassage : public wxEventFilter {
public:
    explicit AccessKeyPassage(wxWindow* area);
    ~AccessKeyPassage() override;
    AccessKeyPassage(const AccessKeyPassage&) = delete;
    AccessKeyPassage& operator=(const AccessKeyPassage&) = delete;

    int FilterEvent(wxEvent& event) override;

private:
    wxWindow* area_;
};
