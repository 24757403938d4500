#pragma once
// The window's questions before the transmitter goes where not every owner may transmit: onto
// 60m (a save, an RF test) and, in an RF test, outside the Varnel's WSPR bands. Each is a modal
// box whose default button declines; true only when the user agreed.

#include <cstdint>

class wxWindow;

bool askSixtyMetres(wxWindow* parent);
bool askOutsideBands(wxWindow* parent, uint64_t frequencyHz);
