#pragma once
// Marks a text of the core that the user reads, so that the translation template picks it up
// (cmake/extract_pot.cmake passes UI_TEXT to xgettext as a keyword). The core itself never
// translates: it hands the English text on, and the window looks it up in the catalogue.

#define UI_TEXT(text) text
