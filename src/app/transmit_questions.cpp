/*
 * Blocks the caller on a toolkit message box over the given parent, with its texts put through
 * userText for the user's language.
 */
#include "app/transmit_questions.h"

#include <wx/msgdlg.h>

#include "settings/band_table.h"
#include "widgets/user_text.h"
#include "workflows/rf_test.h"

bool askSixtyMetres(wxWindow* parent) {
    wxMessageDialog dialog(parent, userText(kSixtyMetresQuestionText),
                           userText(kSixtyMetresQuestionCaption),
                           wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING | wxCENTRE);
    // Escape or closing the box gives wxID_CANCEL, so dismissing the question counts as declining.
    return dialog.ShowModal() == wxID_OK;
}

bool askOutsideBands(wxWindow* parent, uint64_t frequencyHz) {
    wxMessageDialog dialog(parent, userText(rfTestOutsideBandsQuestion(frequencyHz)),
                           userText(kRfTestOutsideBandsCaption),
                           wxYES_NO | wxNO_DEFAULT | wxICON_WARNING | wxCENTRE);
    return dialog.ShowModal() == wxID_YES;
}
