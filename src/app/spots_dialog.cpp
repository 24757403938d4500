/*
 * Runs one query at a time for who received a beacon and turns its outcome into status text, map
 * dots and table rows. ask() replaces the fetch and starts the poll; showProgress() takes a
 * snapshot on each tick, stops the poll once the fetch has ended, and passes a new answer to
 * showAnswer(). The last answer is kept in answer_, apart from the fetch, so it can outlast a
 * later attempt for the same period that fails. receivers_ is the sorted copy behind the table,
 * which fillTable() must redraw after a change. A second timer updates the buttons, because
 * Refresh becomes available by time alone.
 */
#include "app/spots_dialog.h"

#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <chrono>

#include "spots/geo.h"
#include "spots/spots_map.h"
#include "widgets/spots_map_view.h"
#include "widgets/user_text.h"

namespace {

// Wall-clock time, because it is compared with a refresh time derived from an answer's answeredAt;
// a steady clock would count from a different start.
int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The wording has to work both as a list entry and inside the "No spots of %s in %s" sentence. For
// example, 168 gives "the last 7 days" and 6 falls through to "the last 6 hours".
wxString periodName(int hours) {
    switch (hours) {
        case 1:
            return _("the last hour");
        case 24 * 7:
            return _("the last 7 days");
        case 24 * 30:
            return _("the last 30 days");
    }
    return wxString::Format(_("the last %d hours"), hours);
}

}  // namespace

SpotsDialog::SpotsDialog(wxWindow* parent, SpotsFetch::Request request, const std::string& dayImage,
                         const std::string& nightImage)
    : wxDialog(parent, wxID_ANY, _("Who hears me?"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      request_(std::move(request)) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticText(this, wxID_ANY, _("Spots &of:")),
             wxSizerFlags().CentreVertical().Border(wxRIGHT, 6));
    period = new wxChoice(this, wxID_ANY);
    int chosen = -1;
    // kPeriods ascends, so the first entry that is not below the request is the nearest one above
    // it: 12 hours selects 24, at index 2. A request beyond 720 hours finds none and gets the last
    // entry. The entries must stay in kPeriods order, since ask() uses the selection as an index
    // into it.
    for (int hours : kPeriods) {
        period->Append(periodName(hours));
        if (chosen < 0 && hours >= request_.hours)
            chosen = static_cast<int>(period->GetCount()) - 1;
    }
    period->SetSelection(chosen < 0 ? static_cast<int>(period->GetCount()) - 1 : chosen);
    top->Add(period, wxSizerFlags().CentreVertical());
    top->AddStretchSpacer(1);
    busy = new wxActivityIndicator(this);
    top->Add(busy, wxSizerFlags().CentreVertical().Border(wxRIGHT, 6));
    stopButton = new wxButton(this, wxID_STOP, _("S&top"));
    top->Add(stopButton, wxSizerFlags().CentreVertical().Border(wxRIGHT, 6));
    refreshButton = new wxButton(this, wxID_REFRESH, _("&Refresh"));
    top->Add(refreshButton, wxSizerFlags().CentreVertical());
    sizer->Add(top, wxSizerFlags().Expand().Border(wxALL, 10));

    statusLine = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(statusLine, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT, 10));
    noteLine = new wxStaticText(this, wxID_ANY, "");
    sizer->Add(noteLine, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxTOP, 10));
    noteLine->Hide();

    map = new SpotsMapView(this, dayImage, nightImage);
    sizer->Add(map, wxSizerFlags(3).Expand().Border(wxALL, 10));

    table = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL);
    // Columns are appended in kReceiverColumns order; fillTable() and onColumnClick() rely on a
    // column's position being its index there.
    for (ReceiverColumn column : kReceiverColumns) {
        const bool number = column == ReceiverColumn::Distance ||
                            column == ReceiverColumn::Bearing || column == ReceiverColumn::Spots ||
                            column == ReceiverColumn::BestSnr;
        table->AppendColumn(userText(receiverColumnTitle(column)),
                            number ? wxLIST_FORMAT_RIGHT : wxLIST_FORMAT_LEFT);
    }
    table->SetMinSize(wxSize(-1, 8 * table->GetCharHeight()));
    sizer->Add(table, wxSizerFlags(2).Expand().Border(wxLEFT | wxRIGHT, 10));

    sizer->Add(CreateStdDialogButtonSizer(wxCLOSE), wxSizerFlags().Expand().Border(wxALL, 10));
    SetSizer(sizer);

    // Every column as wide as its title or its widest cell, whichever is more.
    fillTable();
    SetSize(FromDIP(wxSize(780, 680)));
    SetMinSize(sizer->GetMinSize());

    period->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ask(); });
    refreshButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ask(); });
    stopButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { stop(); });
    table->Bind(wxEVT_LIST_COL_CLICK, &SpotsDialog::onColumnClick, this);
    poll_.fn = [this] { showProgress(); };
    refreshTimer_.fn = [this] { updateButtons(); };
    refreshTimer_.Start(1000);
    // Comes last because it uses the controls and the poll callback set up above. It also
    // overwrites the request's hours with the selected period, so a request for 12 hours is sent
    // as 24.
    ask();
}

SpotsDialog::~SpotsDialog() {
    // Both callbacks capture this and use the controls and the fetch, so the timers stop before
    // any of that is torn down.
    poll_.Stop();
    refreshTimer_.Stop();
    // The fetch's destructor stops it and waits for its thread.
    fetch_.reset();
}

void SpotsDialog::ask() {
    if (fetch_ && fetch_->snapshot().state == SpotsFetch::State::Fetching) return;
    const int choice = period->GetSelection();
    // With nothing selected, index 2 stands for 24 hours.
    request_.hours = kPeriods[choice < 0 ? 2 : choice];
    // Another period's receivers are not shown beside this period's name, even for a moment.
    if (answer_ && answer_->hours != request_.hours) clearAnswer();
    // The old fetch goes before the new one is built, so if the constructor throws, fetch_ is
    // empty and showProgress() and stop() do nothing.
    fetch_.reset();
    try {
        fetch_ = std::make_unique<SpotsFetch>(request_);
    } catch (const std::exception& refused) {
        // Nothing was asked: a callsign the rules refuse (the device's may be empty).
        statusLine->SetLabel(userText(userTextOf(refused)));
        updateButtons();
        return;
    }
    fetch_->start();
    poll_.Start(kPollMs);
    // Shows the new state at once instead of after the first poll interval.
    showProgress();
}

void SpotsDialog::stop() {
    // Only requests the stop; the poll keeps running and updates the display when the fetch
    // reports that it has ended.
    if (fetch_) fetch_->requestStop();
}

void SpotsDialog::showProgress() {
    if (!fetch_) return;
    const SpotsFetch::Snapshot now = fetch_->snapshot();
    const bool running =
        now.state == SpotsFetch::State::Fetching || now.state == SpotsFetch::State::Waiting;
    if (!running) poll_.Stop();
    // An answer already on show, recognised by its time and period, is not drawn again, which
    // spares the table a needless refill.
    if (now.state == SpotsFetch::State::Answered &&
        (!answer_ || answer_->answeredAt != now.answeredAt || answer_->hours != now.hours)) {
        showAnswer(now);
    }
    wxString status = userText(spotsStateText(now));
    // Stopped or failed, the answer shown before stays, and so does the line that dates it.
    if (!running && now.state != SpotsFetch::State::Answered && answer_)
        status += "\n" + userText(spotsStateText(*answer_));
    statusLine->SetLabel(status);
    // Wrap() puts line breaks into the label itself, so it has to follow a fresh SetLabel(). The
    // 20 leaves room for the border of 10 on each side.
    statusLine->Wrap(GetClientSize().x - FromDIP(20));
    // Switched only on a change, so that the polls do not restart a running animation.
    if (running != busy->IsRunning()) running ? busy->Start() : busy->Stop();
    updateButtons();
    // The status or the note may now take a different number of lines, so the controls below have
    // to move.
    Layout();
}

void SpotsDialog::showAnswer(const SpotsFetch::Snapshot& answer) {
    answer_ = answer;
    refreshFrom_ = answer.answeredAt + kSpotsRefreshSeconds;
    receivers_ = answer.summary.receivers;
    // The answer's receivers are put into the order the user last chose, so a refresh does not
    // undo a click on a column.
    sortReceivers(receivers_, sortColumn_, sortAscending_);
    fillTable();

    std::vector<SpotsMapView::Receiver> dots;
    for (const SpotsReceiver& receiver : receivers_) {
        // A receiver whose locator yields no position gets no dot, but it still has its row in the
        // table.
        if (const auto where = locatorCentre(receiver.locator))
            dots.push_back({*where, receiver.bestSnr});
    }
    map->show(locatorCentre(answer.summary.beaconLocator), std::move(dots), answer.answeredAt);

    wxString note;
    // An answer without spots lists the common reasons, and decodedNote is then not shown even if
    // it is set.
    if (answer.summary.spots == 0) {
        note =
            wxString::Format(_("No spots of %s in %s. What commonly keeps a beacon off the map:"),
                             wxString::FromUTF8(answer.callsign), periodName(answer.hours));
        for (const char* reason : kNoSpotsReasons)
            note += wxString::FromUTF8("\n\u2022 ") + userText(reason);
    } else if (answer.decodedNote) {
        note = userText(*answer.decodedNote);
    }
    noteLine->SetLabel(note);
    noteLine->Wrap(GetClientSize().x - FromDIP(20));
    noteLine->Show(!note.empty());
}

void SpotsDialog::clearAnswer() {
    answer_.reset();
    receivers_.clear();
    fillTable();
    // There is no answer to take a time from, so the bare map gets the current one.
    map->show(std::nullopt, {}, secondsNow());
    noteLine->Hide();
}

// Rows follow receivers_ as it stands, so callers sort first. Freezing keeps the emptying and
// refilling from being painted step by step. With no receivers it still sets the column widths,
// which the constructor uses.
void SpotsDialog::fillTable() {
    table->Freeze();
    table->DeleteAllItems();
    for (size_t row = 0; row < receivers_.size(); ++row) {
        const long item = table->InsertItem(static_cast<long>(row), "");
        for (size_t column = 0; column < std::size(kReceiverColumns); ++column) {
            table->SetItem(
                item, static_cast<int>(column),
                wxString::FromUTF8(receiverCell(receivers_[row], kReceiverColumns[column])));
        }
    }
    for (int column = 0; column < table->GetColumnCount(); ++column)
        table->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    table->Thaw();
}

void SpotsDialog::updateButtons() {
    const bool running = fetch_ && (fetch_->snapshot().state == SpotsFetch::State::Fetching);
    stopButton->Enable(running);
    // refreshFrom_ starts at 0 and moves only when an answer is shown, so Refresh is available
    // again straight after a first attempt that failed.
    refreshButton->Enable(!running && secondsNow() >= refreshFrom_);
    // ask() returns early during a fetch, so a period chosen then would be named in the list
    // without having been asked for.
    period->Enable(!running);
}

void SpotsDialog::onColumnClick(wxListEvent& event) {
    const int index = event.GetColumn();
    // The toolkit reports -1 for a click outside the columns.
    if (index < 0 || index >= static_cast<int>(std::size(kReceiverColumns))) return;
    const ReceiverColumn column = kReceiverColumns[index];
    // A second click on the same column turns the order round; a new column starts with what
    // its values suggest: names from A, numbers from the largest.
    sortAscending_ =
        column == sortColumn_
            ? !sortAscending_
            : (column == ReceiverColumn::Callsign || column == ReceiverColumn::Locator ||
               column == ReceiverColumn::Bands || column == ReceiverColumn::Bearing);
    // Stored after the direction is worked out, because that compares the clicked column with the
    // previous one. Distance is the initial column, largest first, so a first click on it turns it
    // to smallest first.
    sortColumn_ = column;
    sortReceivers(receivers_, sortColumn_, sortAscending_);
    fillTable();
}
