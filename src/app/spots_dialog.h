#pragma once
// "Who hears me?": the beacon's spots from the public WSPR database, on a map and in a table of
// receivers that sorts by the column clicked. The dialog asks once when it opens, again on
// Refresh (no sooner than new spots can have come in) and when another period is chosen; it
// never asks on its own. The fetch is a SpotsFetch on its own thread; the dialog only shows its
// snapshots, with a busy sign and Stop while it runs, and the failure's reason in the dialog.
// Every method runs on the GUI thread.

#include <wx/dialog.h>

#include <memory>
#include <vector>

#include "app/timer_fn.h"
#include "spots/spots_fetch.h"
#include "spots/spots_table.h"
#include "widgets/spots_map_view.h"

class wxActivityIndicator;
class wxButton;
class wxChoice;
class wxListCtrl;
class wxListEvent;
class wxStaticText;

class SpotsDialog : public wxDialog {
public:
    // The periods offered, in hours; the request's own is chosen, or the nearest above it.
    static constexpr int kPeriods[] = {1, 6, 24, 24 * 7, 24 * 30};
    static constexpr int kPollMs = 100;

    // Asks at once with `request`; the map images are read from their usual place unless given.
    SpotsDialog(wxWindow* parent, SpotsFetch::Request request,
                const std::string& dayImage = SpotsMapView::kDayImage,
                const std::string& nightImage = SpotsMapView::kNightImage);
    // Stops a fetch under way.
    ~SpotsDialog() override;

    // A new question with the period chosen: Refresh, and a change of the period.
    void ask();
    // Stop: the fetch under way ends without an answer; what was shown before stays.
    void stop();

private:
    friend struct SpotsDialogTestAccess;  // the GUI tests read and drive the controls directly

    // Shows how the fetch stands; the poll calls it until the fetch has ended.
    void showProgress();
    void showAnswer(const SpotsFetch::Snapshot& answer);
    // Nothing shown: no receivers, no note, the map bare.
    void clearAnswer();
    void fillTable();
    // Refresh is offered once new spots can be in the database, and not while a fetch runs.
    void updateButtons();
    void onColumnClick(wxListEvent& event);

    SpotsFetch::Request request_;
    std::unique_ptr<SpotsFetch> fetch_;
    // The last answer shown, and when Refresh may ask again (seconds since 1970, UTC).
    std::optional<SpotsFetch::Snapshot> answer_;
    int64_t refreshFrom_ = 0;
    std::vector<SpotsReceiver> receivers_;
    ReceiverColumn sortColumn_ = ReceiverColumn::Distance;
    bool sortAscending_ = false;

    SpotsMapView* map = nullptr;
    wxListCtrl* table = nullptr;
    wxChoice* period = nullptr;
    wxStaticText* statusLine = nullptr;
    wxStaticText* noteLine = nullptr;
    wxActivityIndicator* busy = nullptr;
    wxButton* refreshButton = nullptr;
    wxButton* stopButton = nullptr;
    TimerFn poll_;
    TimerFn refreshTimer_;
};
