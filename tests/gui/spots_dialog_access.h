#pragma once
// The "Who hears me?" dialog's controls as the GUI tests read and drive them.

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/spots_dialog.h"
#include "widgets/spots_map_view.h"

struct SpotsDialogTestAccess {
    explicit SpotsDialogTestAccess(SpotsDialog& dialog) : d(dialog) {}

    SpotsMapView& map() { return *d.map; }
    wxListCtrl& table() { return *d.table; }
    wxChoice& period() { return *d.period; }
    wxButton& refresh() { return *d.refreshButton; }
    wxButton& stop() { return *d.stopButton; }
    wxActivityIndicator& busy() { return *d.busy; }
    std::string status() { return d.statusLine->GetLabel().utf8_string(); }
    // Unwrapped: the dialog wraps it at its width.
    std::string note() {
        if (!d.noteLine->IsShown()) return "";
        std::string text = d.noteLine->GetLabel().utf8_string();
        std::replace(text.begin(), text.end(), '\n', ' ');
        return text;
    }
    // The fetch has ended and the dialog shows it so.
    bool ended() {
        if (!d.fetch_) return false;
        const SpotsFetch::State state = d.fetch_->snapshot().state;
        return state != SpotsFetch::State::Fetching && state != SpotsFetch::State::Waiting &&
               !d.busy->IsRunning() && !d.poll_.IsRunning();
    }
    // The next question goes to `server`, and Refresh may ask it at once, as it may two minutes
    // after an answer.
    void nextAskTo(const std::string& server) {
        d.request_.server = server;
        d.refreshFrom_ = 0;
        d.updateButtons();
    }
    // As choosing it in the list does.
    void choosePeriod(int index) {
        d.period->SetSelection(index);
        wxCommandEvent chosen(wxEVT_CHOICE, d.period->GetId());
        chosen.SetInt(index);
        chosen.SetEventObject(d.period);
        d.period->ProcessWindowEvent(chosen);
    }
    // As a click does.
    void press(wxButton& button) {
        wxCommandEvent event(wxEVT_BUTTON, button.GetId());
        event.SetEventObject(&button);
        button.ProcessWindowEvent(event);
    }
    // As a click on the column's title does.
    void clickColumn(int column) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, d.table->GetId());
        event.SetEventObject(d.table);
        event.m_col = column;
        d.table->ProcessWindowEvent(event);
    }
    // The cells of one column, top to bottom.
    std::vector<std::string> column(int column) {
        std::vector<std::string> cells;
        for (long row = 0; row < d.table->GetItemCount(); ++row)
            cells.push_back(d.table->GetItemText(row, column).utf8_string());
        return cells;
    }

    SpotsDialog& d;
};
