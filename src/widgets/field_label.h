#pragma once
// A label whose access key always leads to the field it names. GUI thread only.
//
// On GTK the toolkit gives a label's access key to the first control after it that can take the
// keyboard at the time it sets up the window's Tab order, and only when no other text comes
// between them. A field hidden then (a Birch board's frequency field, shown only once such a
// board is loaded) or placed below a text of its own is passed over, and the key leads nowhere.

#include <wx/stattext.h>

class FieldLabel : public wxStaticText {
public:
    FieldLabel(wxWindow* parent, const wxString& label) : wxStaticText(parent, wxID_ANY, label) {}

    // The field is made after its label, so that the Tab order follows the order on screen.
    void names(wxWindow* field) {
        field_ = field;
#ifdef __WXGTK__
        GTKWidgetDoSetMnemonic(nullptr);
#endif
    }

#ifdef __WXGTK__
protected:
    // Also called by the toolkit when it sets up the Tab order, with the control it chose.
    void GTKWidgetDoSetMnemonic(GtkWidget* next) override {
        wxStaticText::GTKWidgetDoSetMnemonic(field_ ? static_cast<GtkWidget*>(field_->GetHandle())
                                                    : next);
    }
#endif

private:
    wxWindow* field_ = nullptr;
};
