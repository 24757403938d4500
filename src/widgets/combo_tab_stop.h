#pragma once
// One Tab stop for a read-only drop-down. GUI thread only.
//
// GTK builds a wxComboBox from a text entry and an arrow button, each a stop of its own on the
// way through the window with Tab. In a read-only box the entry takes no typing, so the user
// meets the same control twice. This keeps the entry, which the toolkit tracks as the control's
// focus, and takes the arrow button out of the Tab order: the keys that open the list (Alt+Down)
// and step through it (Up, Down) act on the entry, and the mouse still opens the list with the
// button. Elsewhere than on GTK a combo box is one stop already and nothing changes.

class wxComboBox;

void makeSingleTabStop(wxComboBox& box);
