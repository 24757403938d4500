#pragma once
// The panel of the main window where the user edits the device's WSPR settings. It shows a
// WsprSettings record, writes the edited values back into one for saving, keeps the note on the
// WSPR message types that will be used, and shows the link to the device's statistics page. It
// never talks to the device: the main window runs the load and save jobs and calls these.
// Its window follows the rows as they come and go; on a screen too low for all of them the panel
// scrolls. GUI thread only.

#include <wx/panel.h>
#include <wx/scrolwin.h>

#include <memory>
#include <string>

#include "devicelink/wspr_settings.h"
#include "jobs/device_model.h"
#include "widgets/access_key_passage.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxCommandEvent;
class wxGridBagSizer;
class wxHyperlinkCtrl;
class wxStaticText;
class wxTextCtrl;
class Ctl_BandSelect;
class Ctl_BiasSelect;
class Ctl_OutputPowerSelect;
class Ctl_ReportPowerSelect;
class FrequencyRow;

// The web pages the panel links to. The program's are fixed when it is configured; the window
// hands them in.
struct PanelAddresses {
    std::string statisticsBase;  // ends with "/"
    std::string locatorLookup;
};

class Box_WSPRSettings : public wxScrolled<wxPanel> {
public:
    Box_WSPRSettings(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                     PanelAddresses addresses);

    // Shows the record (after a load).
    void loadSettings(const WsprSettings& settings);
    // Writes what the controls hold into the record, as settingsToSave (settings/settings_save.h)
    // expects it: the CW ident frequency only says whether the box is ticked, and the change
    // counter and PA bias are left for settingsToSave. Throws std::invalid_argument with the text
    // the user reads ("Invalid value for max run time", "Invalid value for repeat rate"); the
    // fields before the bad one are already written then.
    void storeSettings(WsprSettings& settings);
    void enableControls(bool on);
    // Runs the locator field's validator, which shows its own message box; true when it passed.
    bool validateLocator();
    void refreshStatsLink();
    // Lays the panel out and fits its window to it again, as after any change of its rows.
    void refit();

    // The panel's parts are declared by the panel's own code below this line.
    ~Box_WSPRSettings() override;

private:
    friend struct BoxWSPRSettingsTestAccess;  // the GUI tests drive the controls directly

    void buildControls();
    void bindEvents();

    DeviceInfo deviceInfo() const;
    WsprSettings savedSettings() const;
    int maxRunTimeDays() const;
    // A device is attached and its port is open.
    bool isConnected() const;
    bool isLongLocator() const;
    bool isCompoundEntered() const;

    // Asks for a layout pass. Inside a LayoutBatch the pass waits for the batch's end, so that a
    // change which refreshes several rows lays the panel out once.
    void relayout();
    // Lays the panel out and fits its window to it, within the screen.
    void layOut();
    class LayoutBatch;
    void refreshCw();
    void refreshSixCharOption();
    void refreshMessageTypeNote();
    // What receivers will print for the messages the device would send with the edited values.
    void refreshReceiverPreview();
    // The output levels the PA bias data reaches at the frequency with the filter type.
    void refreshPowerRange();
    void refreshNoDataNotice();
    // Selects the loaded output power, or, when the band cannot give it, the closest level it can,
    // and says so.
    void selectLoadedPower(int8_t dBm);
    // A typed frequency in another band changes what the band allows, as a band choice does.
    void takeTypedFrequency();
    // The upper limit depends on the board, so it is set again with every load.
    void setMaxRunTimeValidator();

    void onCallsignChanged(wxCommandEvent& event);
    void onLocatorChanged(wxCommandEvent& event);
    // Says under the locator field why it refused the character `key`.
    void showLocatorHint(const wxString& key);
    void onCwClicked(wxCommandEvent& event);
    void onBandChanged(wxCommandEvent& event);
    void onFilterChanged(wxCommandEvent& event);

    std::shared_ptr<DeviceModel> model_;
    const PanelAddresses addresses_;
    // The number fields and the locator field would take Alt+letter for typing.
    AccessKeyPassage accessKeys_{this};

    wxTextCtrl* callsignField_ = nullptr;
    wxTextCtrl* locatorField_ = nullptr;
    wxStaticText* locatorHint_ = nullptr;
    wxTextCtrl* repeatRateField_ = nullptr;
    wxTextCtrl* maxRunTimeField_ = nullptr;
    wxTextCtrl* frequencyField_ = nullptr;
    // Bound to the fields' numeric validators; the panel itself reads the fields' texts.
    int repeatRateValue_ = 0;
    int frequencyValue_ = 0;
    float maxRunTimeValue_ = 0.0f;

    Ctl_BandSelect* bandSelect_ = nullptr;
    Ctl_BiasSelect* filterSelect_ = nullptr;
    Ctl_OutputPowerSelect* outputPowerSelect_ = nullptr;
    Ctl_ReportPowerSelect* reportPowerSelect_ = nullptr;

    wxStaticText* filterNotice_ = nullptr;
    wxStaticText* frequencyLine_ = nullptr;
    wxStaticText* noDataNotice_ = nullptr;
    wxStaticText* powerNotice_ = nullptr;
    std::unique_ptr<FrequencyRow> frequencyRow_;

    wxCheckBox* cwCheckBox_ = nullptr;
    wxTextCtrl* cwCallsignField_ = nullptr;
    wxCheckBox* sixCharCheckBox_ = nullptr;
    wxHyperlinkCtrl* extendedLink_ = nullptr;
    wxHyperlinkCtrl* locatorLink_ = nullptr;
    wxStaticText* messageTypeNote_ = nullptr;
    wxStaticText* receiverLines_ = nullptr;    // "Receivers will show:" and a line per message
    wxStaticText* receiverRemarks_ = nullptr;  // warnings and notes on those lines

    std::string statsAddress_;
    wxTextCtrl* statsField_ = nullptr;
    wxButton* openButton_ = nullptr;
    wxStaticText* statsMessage_ = nullptr;
    wxBoxSizer* statsRow_ = nullptr;
    wxGridBagSizer* grid_ = nullptr;
    // The grid beside the column of notes on what the device will send.
    wxBoxSizer* rows_ = nullptr;
    // The widths kept for the fields' column and for the notes' column beside it; the notes wrap
    // at theirs.
    int fieldsWidth_ = 0;
    int notesWidth_ = 0;

    int layoutBatches_ = 0;  // LayoutBatch objects alive
    bool layoutDue_ = false;
    int layoutPasses_ = 0;
};
