#pragma once
// The window's one way of showing a text that comes from the core: looked up in the catalogue,
// then given its values. The core hands texts on in English and UTF-8, and never translates.

#include <wx/string.h>

#include <string>

#include "devicelink/ui_text.h"

// A fixed text of the core (marked UI_TEXT there), translated when the catalogue has it.
wxString userText(const std::string& english);
// A text with values: the format is translated, then the values go in.
wxString userText(const UserText& text);
