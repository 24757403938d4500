#pragma once
// Selecting an item in the panel's drop-down lists. GUI thread only.

#include <wx/combobox.h>

// Selects the item at index, or no item with wxNOT_FOUND. Clearing only the selection would leave
// the text of the item selected before in the box (GTK keeps it in the box's entry), where it
// reads as a value that is not there.
inline void showSelection(wxComboBox& box, int index) {
    box.SetSelection(index);
    if (index == wxNOT_FOUND) box.ChangeValue(wxEmptyString);
}
