#include "widgets/wspr_settings_box.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/gbsizer.h>
#include <wx/hyperlink.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>
#include <wx/valnum.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "pabias/pa_bias.h"
#include "settings/callsign_rules.h"
#include "settings/power_label.h"
#include "settings/settings_fields.h"
#include "settings/settings_save.h"
#include "settings/stats_link.h"
#include "widgets/band_select.h"
#include "widgets/combo_selection.h"
#include "widgets/field_label.h"
#include "widgets/maidenhead_validator.h"
#include "widgets/power_select.h"
#include "widgets/user_text.h"
#include "wspr/wspr_plan.h"

namespace {

constexpr int kBorder = 1;
constexpr int kLabelFlags = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
constexpr int kControlFlags = wxALIGN_CENTER_VERTICAL | wxEXPAND | wxALL;
constexpr int kLinkFlags = wxALIGN_CENTER_VERTICAL | wxALIGN_LEFT;
// The default style centres the link; these sit at the left of their column.
constexpr long kLinkStyle = (wxHL_DEFAULT_STYLE & ~wxHL_ALIGN_CENTRE) | wxHL_ALIGN_LEFT;
constexpr int kMaxFrequencyHz = 52000000;
constexpr int kMaxRunTimeDecimals = 3;
// Without a model there is no Birch board to allow more.
constexpr uint32_t kHardwareVariantWithoutDevice = 0;
constexpr int kBottomMargin = 6;
constexpr int kScrollStep = 10;
// Below this the panel would be too low to be any use; the window then goes past the screen.
constexpr int kMinScrolledHeight = 200;
// The least width of the fields' column.
constexpr int kNoteColumnWidth = 350;
// The width of the notes' column, in dialog units (a quarter of an average character), so that
// it follows the font's size: its notes wrap there instead of widening the window as they change.
constexpr int kNotesWidthDialogUnits = 4 * 52;
constexpr int kLeastNotesWidthDialogUnits = 4 * 30;
// What the main window puts around the panel: its borders and the window manager's frame.
constexpr int kWindowMargins = 48;
constexpr int kColumnGap = 12;
// A text field's border and the space between it and its text, above and below together.
constexpr int kFieldPadding = 6;
// How far the message lines sit in from their heading.
constexpr char kMessageIndent[] = "    ";

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

// WCAG's relative luminance, and the contrast it asks of text.
double luminance(const wxColour& colour) {
    const auto linear = [](unsigned char channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) +
           0.0722 * linear(colour.Blue());
}
constexpr double kTextContrast = 4.5;

// `colour`, or where it is too faint on `background` (the link blue of some dark themes on a text
// field), the same hue moved towards white or black as far as it takes to be read.
wxColour readableOn(const wxColour& colour, const wxColour& background) {
    const double back = luminance(background);
    const bool dark = back < 0.18;  // white text reads better on it than black
    const auto contrast = [back](const wxColour& c) {
        const double l = luminance(c);
        return (std::max(l, back) + 0.05) / (std::min(l, back) + 0.05);
    };
    const unsigned char target = dark ? 255 : 0;
    wxColour moved = colour;
    for (int step = 1; step <= 20 && contrast(moved) < kTextContrast; ++step) {
        const auto blend = [&](unsigned char c) {
            return static_cast<unsigned char>(c + (target - c) * step / 20);
        };
        moved = wxColour(blend(colour.Red()), blend(colour.Green()), blend(colour.Blue()));
    }
    return moved;
}

// The width the control needs for the widest of the labels; it keeps the label it had.
int widestLabel(wxControl& control, std::initializer_list<wxString> labels) {
    const wxString shown = control.GetLabel();
    int widest = 0;
    for (const wxString& label : labels) {
        control.SetLabel(label);
        widest = std::max(widest, control.GetBestSize().x);
    }
    control.SetLabel(shown);
    return widest;
}

// Fits a window to what its sizer needs now: as tall as its rows (no rows grow, so more height
// would only be blank), at least as wide as they need, and no narrower than the user made it.
void fitWindow(wxWindow& window) {
    // The best size of a window never falls below its minimum, which was the last fit's size.
    window.SetMinSize(wxDefaultSize);
    window.InvalidateBestSize();
    const wxSize needed = window.GetBestSize();
    window.SetMinSize(needed);
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(&window); top && top->IsMaximized()) {
        window.Layout();
        return;
    }
    const wxSize size(std::max(window.GetSize().x, needed.x), needed.y);
    if (size == window.GetSize()) {
        window.Layout();  // a new size lays it out by itself
    } else {
        window.SetSize(size);
    }
}

}  // namespace

// Holds the panel's layout passes back while alive; the last batch to end runs one pass if any
// was asked for.
class Box_WSPRSettings::LayoutBatch {
public:
    explicit LayoutBatch(Box_WSPRSettings& box) : box_(box) { ++box_.layoutBatches_; }
    ~LayoutBatch() {
        if (--box_.layoutBatches_ == 0 && box_.layoutDue_) box_.layOut();
    }
    LayoutBatch(const LayoutBatch&) = delete;
    LayoutBatch& operator=(const LayoutBatch&) = delete;

private:
    Box_WSPRSettings& box_;
};

Box_WSPRSettings::Box_WSPRSettings(wxWindow* parent, std::shared_ptr<DeviceModel> model,
                                   PanelAddresses addresses)
    : wxScrolled<wxPanel>(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxVSCROLL | wxTAB_TRAVERSAL),
      model_(std::move(model)),
      addresses_(std::move(addresses)) {
    LayoutBatch batch(*this);
    SetScrollRate(0, kScrollStep);
    buildControls();
    bindEvents();
    setMaxRunTimeValidator();
    refreshStatsLink();
    frequencyRow_->refreshDisplay();
    refreshCw();
    refreshSixCharOption();
    refreshMessageTypeNote();
    SetSizer(rows_);
    rows_->SetSizeHints(this);
}

Box_WSPRSettings::~Box_WSPRSettings() = default;

void Box_WSPRSettings::buildControls() {
    grid_ = new wxGridBagSizer();
    // A row whose controls are all hidden takes no room.
    grid_->SetEmptyCellSize(wxSize(0, 0));
    const auto label = [this](int row, const wxString& text) {
        grid_->Add(new wxStaticText(this, wxID_ANY, text), wxGBPosition(row, 0), wxDefaultSpan,
                   kLabelFlags, kBorder);
    };
    const auto control = [this](int row, wxWindow* window) {
        grid_->Add(window, wxGBPosition(row, 1), wxDefaultSpan, kControlFlags, kBorder);
    };
    const auto spaceAcross = [this](int row, int height) {
        grid_->Add(1, height, wxGBPosition(row, 0), wxGBSpan(1, 2));
    };

    auto* title = new wxStaticText(this, wxID_ANY, _("WSPR settings"));
    title->SetFont(title->GetFont().Bold());
    grid_->Add(title, wxGBPosition(1, 0), wxGBSpan(1, 2), wxALIGN_CENTER_HORIZONTAL);
    spaceAcross(2, 10);

    label(3, _("&WSPR callsign:"));
    callsignField_ = new wxTextCtrl(this, wxID_ANY);
    control(3, callsignField_);

    label(4, _("CW c&allsign:"));
    cwCheckBox_ = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    control(4, cwCheckBox_);
    cwCallsignField_ = new wxTextCtrl(this, wxID_ANY);
    cwCallsignField_->SetMaxLength(kCwCallsignMaxLength);
    control(5, cwCallsignField_);
    spaceAcross(6, 10);

    label(7, _("&Locator:"));
    locatorField_ =
        new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                       MaidenheadValidator([this](const wxString& key) { showLocatorHint(key); }));
    control(7, locatorField_);
    auto* locatorNotes = new wxBoxSizer(wxVERTICAL);
    locatorHint_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    locatorHint_->Hide();
    locatorNotes->Add(locatorHint_);
    locatorLink_ = new wxHyperlinkCtrl(this, wxID_ANY, _("Find my locator"),
                                       wxString::FromUTF8(addresses_.locatorLookup),
                                       wxDefaultPosition, wxDefaultSize, kLinkStyle);
    locatorNotes->Add(locatorLink_);
    grid_->Add(locatorNotes, wxGBPosition(8, 1), wxDefaultSpan, kLinkFlags);
    sixCharCheckBox_ = new wxCheckBox(this, wxID_ANY, wxEmptyString);
    control(9, sixCharCheckBox_);
    // What the device will send, and what receivers will print of it, sit in a column of their
    // own beside the fields: stacked under the locator they made the window taller than a
    // laptop's screen.
    auto* messageNotes = new wxBoxSizer(wxVERTICAL);
    messageTypeNote_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    messageNotes->Add(messageTypeNote_);
    extendedLink_ = new wxHyperlinkCtrl(
        this, wxID_ANY,
        _("Click here to read about why extended WSPR should\nbe avoided if possible"),
        wxString::FromUTF8(addresses_.statisticsBase) + "wspr/msgtypes.html#whynot23",
        wxDefaultPosition, wxDefaultSize, kLinkStyle);
    messageNotes->Add(extendedLink_, 0, wxALIGN_LEFT);
    receiverLines_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    messageNotes->Add(receiverLines_);
    receiverRemarks_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    messageNotes->Add(receiverRemarks_);

    label(12, _("&Band:"));
    bandSelect_ = new Ctl_BandSelect(this, wxID_ANY, model_);
    control(12, bandSelect_);

    auto* frequencyLabel = new FieldLabel(this, _("Transmit &frequency / Hz:"));
    grid_->Add(frequencyLabel, wxGBPosition(13, 0), wxDefaultSpan, kLabelFlags, kBorder);
    auto* frequencyBox = new wxBoxSizer(wxVERTICAL);
    frequencyLine_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    frequencyBox->Add(frequencyLine_);
    wxIntegerValidator<int> frequencyValidator(&frequencyValue_);
    frequencyValidator.SetRange(0, kMaxFrequencyHz);
    frequencyField_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, wxTE_PROCESS_ENTER, frequencyValidator);
    frequencyField_->Hide();
    frequencyLabel->names(frequencyField_);
    frequencyBox->Add(frequencyField_, 0, wxEXPAND);
    grid_->Add(frequencyBox, wxGBPosition(13, 1), wxDefaultSpan, wxEXPAND | wxALL, kBorder);
    filterNotice_ = new wxStaticText(this, wxID_ANY, _("External lowpass filter required"));
    control(14, filterNotice_);

    label(15, _("Varnel &output power:"));
    outputPowerSelect_ = new Ctl_OutputPowerSelect(this, wxID_ANY);
    // Its highest level stands selected until a device's power is loaded; shown greyed before
    // any device is attached, it would read as that device's setting.
    showSelection(*outputPowerSelect_, wxNOT_FOUND);
    control(15, outputPowerSelect_);
    label(16, _("&Reported transmit power:"));
    reportPowerSelect_ = new Ctl_ReportPowerSelect(this, wxID_ANY);
    control(16, reportPowerSelect_);
    label(17, _("Filter loss co&mpensation:"));
    filterSelect_ = new Ctl_BiasSelect(this, wxID_ANY, model_);
    control(17, filterSelect_);
    auto* noticeBox = new wxBoxSizer(wxVERTICAL);
    noDataNotice_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    noticeBox->Add(noDataNotice_);
    powerNotice_ = new wxStaticText(this, wxID_ANY, wxEmptyString);
    powerNotice_->Hide();
    noticeBox->Add(powerNotice_);
    // Under the notes on the messages: in the fields' column they pushed the last rows off a
    // laptop's screen.
    messageNotes->Add(noticeBox, 0, wxTOP, FromDIP(kColumnGap));

    label(19, _("Repeat ra&te (%):"));
    wxIntegerValidator<int> repeatRateValidator(&repeatRateValue_);
    repeatRateValidator.SetRange(kMinRepeatRate, kMaxRepeatRate);
    repeatRateField_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                      wxDefaultSize, 0, repeatRateValidator);
    control(19, repeatRateField_);
    label(20, _("Max run time (&days):"));
    maxRunTimeField_ = new wxTextCtrl(this, wxID_ANY);
    control(20, maxRunTimeField_);

    label(21, _("Stat&istics:"));
    statsRow_ = new wxBoxSizer(wxHORIZONTAL);
    statsField_ = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY);
    // Blue as links are, in the theme's own shade: a fixed blue is unreadable on a dark theme.
    const wxColour linkColour =
        readableOn(locatorLink_->GetNormalColour(), statsField_->GetBackgroundColour());
    statsField_->SetDefaultStyle(wxTextAttr(linkColour));
    // The default style only colours text added later; the link is set whole.
    statsField_->SetForegroundColour(linkColour);
    statsRow_->Add(statsField_, 1, wxALIGN_CENTER_VERTICAL);
    openButton_ = new wxButton(this, wxID_ANY, _("Ope&n in browser"));
    statsRow_->Add(openButton_, 0, wxALIGN_CENTER_VERTICAL);
    statsMessage_ = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     wxDefaultSize, wxALIGN_RIGHT);
    statsMessage_->Hide();
    statsRow_->Add(statsMessage_, 1, wxALIGN_CENTER_VERTICAL);
    grid_->Add(statsRow_, wxGBPosition(21, 1), wxDefaultSpan, wxEXPAND | wxALL, kBorder);
    spaceAcross(22, kBottomMargin);

    // Row 0 keeps the fields' column as wide as the widest text it may come to show, so that the
    // window keeps its width while the user types and the texts change.
    fieldsWidth_ = std::max(
        kNoteColumnWidth, widestLabel(*cwCheckBox_, {_("Enable (only use if absolutely necessary)"),
                                                     _("unsupported - firmware update needed")}));
    grid_->Add(fieldsWidth_, 1, wxGBPosition(0, 1));
    grid_->AddGrowableCol(1);
    // GTK sizes a text field from its theme, which does not follow a font made larger by the
    // desktop's text scaling: the text would then overflow its field.
    for (wxTextCtrl* field : {callsignField_, cwCallsignField_, locatorField_, frequencyField_,
                              repeatRateField_, maxRunTimeField_, statsField_}) {
        const int textHeight = field->GetTextExtent("Ag").y;
        field->SetMinSize(wxSize(-1, std::max(field->GetBestSize().y, textHeight + kFieldPadding)));
    }
    rows_ = new wxBoxSizer(wxHORIZONTAL);
    rows_->Add(grid_, 1);
    // The notes' column keeps its width whatever it shows, and the notes wrap at it; with large
    // fonts it gives up width so that the window stays within the screen.
    const int display = wxDisplay::GetFromWindow(wxGetTopLevelParent(this));
    const int screenWidth = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display))
                                .GetClientArea()
                                .width;
    const int room =
        screenWidth - grid_->CalcMin().x - FromDIP(kColumnGap) - FromDIP(kWindowMargins);
    notesWidth_ =
        std::max(ConvertDialogToPixels(wxSize(kLeastNotesWidthDialogUnits, 0)).x,
                 std::min(ConvertDialogToPixels(wxSize(kNotesWidthDialogUnits, 0)).x, room));
    // The link's text is fixed, with its own line break: the column is at least as wide.
    messageNotes->Add(std::max(notesWidth_, extendedLink_->GetBestSize().x), 0);
    rows_->Add(messageNotes, 0, wxLEFT | wxTOP, FromDIP(kColumnGap));

    frequencyRow_ = std::make_unique<FrequencyRow>(bandSelect_, frequencyLine_, frequencyField_,
                                                   filterNotice_, [this] { relayout(); });
}

void Box_WSPRSettings::bindEvents() {
    callsignField_->Bind(wxEVT_TEXT, &Box_WSPRSettings::onCallsignChanged, this);
    locatorField_->Bind(wxEVT_TEXT, &Box_WSPRSettings::onLocatorChanged, this);
    cwCheckBox_->Bind(wxEVT_CHECKBOX, &Box_WSPRSettings::onCwClicked, this);
    sixCharCheckBox_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        LayoutBatch batch(*this);
        refreshMessageTypeNote();
    });
    bandSelect_->Bind(wxEVT_COMBOBOX, &Box_WSPRSettings::onBandChanged, this);
    filterSelect_->Bind(wxEVT_COMBOBOX, &Box_WSPRSettings::onFilterChanged, this);
    outputPowerSelect_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
        LayoutBatch batch(*this);
        // The user chose a level: what was loaded no longer matters.
        powerNotice_->Hide();
        refreshReceiverPreview();
        relayout();
    });
    reportPowerSelect_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent&) {
        LayoutBatch batch(*this);
        refreshReceiverPreview();
    });
    frequencyField_->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        // A message box opened inside the toolkit's focus change can upset it; the check runs
        // right after. CallAfter on the panel is dropped if the panel goes first.
        CallAfter([this] { takeTypedFrequency(); });
    });
    // The band selector follows the digits as they are typed; a text that is not yet a frequency
    // of a band waits for the commit, which explains it.
    frequencyField_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        LayoutBatch batch(*this);
        if (!frequencyRow_->followTypedText()) return;
        refreshPowerRange();
        refreshNoDataNotice();
    });
    // Enter commits the typed frequency too; leaving the field afterwards finds it taken.
    frequencyField_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { takeTypedFrequency(); });
    openButton_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        wxLaunchDefaultBrowser(wxString::FromUTF8(statsAddress_));
    });
}

DeviceInfo Box_WSPRSettings::deviceInfo() const { return model_ ? model_->info() : DeviceInfo(); }

WsprSettings Box_WSPRSettings::savedSettings() const {
    return model_ ? model_->settings() : WsprSettings();
}

int Box_WSPRSettings::maxRunTimeDays() const {
    return model_ ? model_->maxRunTimeDays() : ::maxRunTimeDays(kHardwareVariantWithoutDevice);
}

bool Box_WSPRSettings::isConnected() const {
    if (!model_) return false;
    const auto connection = model_->connection();
    return connection && connection->isOpen();
}

bool Box_WSPRSettings::isLongLocator() const { return locatorField_->GetValue().length() > 5; }

bool Box_WSPRSettings::isCompoundEntered() const {
    return isCompoundCallsign(normaliseCallsign(utf8(callsignField_->GetValue())));
}

void Box_WSPRSettings::loadSettings(const WsprSettings& settings) {
    LayoutBatch batch(*this);
    const DeviceInfo info = deviceInfo();
    // ChangeValue: the refreshes that typing would cause all run below, once.
    callsignField_->ChangeValue(wxString::FromUTF8(settings.callsign));
    locatorField_->ChangeValue(wxString::FromUTF8(settings.locator));
    locatorHint_->Hide();
    filterSelect_->populate();
    filterSelect_->selectFilterType(settings.filterType);
    // The output power is selected once the loaded band's levels are listed, below.
    reportPowerSelect_->selectPower(
        reportPowerToSelect(settings.reportedPower, settings.outputPower));
    maxRunTimeField_->ChangeValue(wxString::FromUTF8(maxRunTimeText(settings.maxRunTime)));
    // A device whose run time was never written (it reads -1) leaves the field empty: the user
    // has to choose a run time before a save, and is told which ones the device takes.
    maxRunTimeField_->SetHint(
        settings.maxRunTime < 0
            ? wxString::Format(_("The device holds no valid value: enter 0 to %d days"),
                               maxRunTimeDays())
            : wxString());
    repeatRateField_->ChangeValue(wxString::FromUTF8(std::to_string(settings.repeatRate)));
    bandSelect_->populate();
    bandSelect_->setFrequency(settings.frequency);
    cwCallsignField_->ChangeValue(wxString::FromUTF8(settings.cwCallsign));
    cwCheckBox_->SetValue(cwIdentTickedOnLoad(info.firmwareVersion, settings));
    sixCharCheckBox_->SetValue((settings.options & kSixCharLocatorOption) != 0);
    // Settings that never went through this tool may sit on a frequency many other beacons
    // share; they get their own spot in the band.
    if (settings.changeCounter < 2) bandSelect_->pickRandomFrequency();

    refreshCw();
    frequencyRow_->refreshDisplay();
    refreshStatsLink();
    refreshPowerRange();
    selectLoadedPower(settings.outputPower);
    setMaxRunTimeValidator();
    refreshNoDataNotice();
    refreshSixCharOption();
    refreshMessageTypeNote();
    relayout();
}

void Box_WSPRSettings::storeSettings(WsprSettings& settings) {
    LayoutBatch batch(*this);
    takeTypedFrequency();

    const wxString typed = callsignField_->GetValue();
    const std::string callsign = normaliseCallsign(utf8(typed));
    if (utf8(typed) != callsign) callsignField_->SetValue(wxString::FromUTF8(callsign));
    settings.callsign = callsign;
    settings.locator = locatorToStore(utf8(locatorField_->GetValue()));

    settings.filterType = filterSelect_->filterType();
    settings.outputPower = static_cast<int8_t>(outputPowerSelect_->power());
    settings.reportedPower =
        reportedPowerToStore(reportPowerSelect_->power(), settings.outputPower);

    settings.maxRunTime = maxRunTimeFromText(utf8(maxRunTimeField_->GetValue()), maxRunTimeDays());
    settings.repeatRate = repeatRateFromText(utf8(repeatRateField_->GetValue()));
    settings.frequency = static_cast<uint32_t>(bandSelect_->frequency());
    settings.cwCallsign = cwCallsignToStore(utf8(cwCallsignField_->GetValue()));
    settings.cwIdentFrequency = cwCheckBox_->IsChecked() ? kCwIdentWanted : 0;
    // A hidden box keeps its tick, and the tick is what the user chose.
    settings.options = sixCharCheckBox_->IsChecked() ? kSixCharLocatorOption : 0;
}

void Box_WSPRSettings::enableControls(bool on) {
    LayoutBatch batch(*this);
    for (wxWindow* window :
         {static_cast<wxWindow*>(callsignField_), static_cast<wxWindow*>(locatorField_),
          static_cast<wxWindow*>(bandSelect_), static_cast<wxWindow*>(filterSelect_),
          static_cast<wxWindow*>(outputPowerSelect_), static_cast<wxWindow*>(reportPowerSelect_),
          static_cast<wxWindow*>(maxRunTimeField_), static_cast<wxWindow*>(repeatRateField_)}) {
        window->Enable(on);
    }
    if (on) {
        // Only the Birch board takes a typed frequency; the Alder board always gets a picked one.
        const bool typedFrequency = model_ && model_->isHardwareVariant2();
        frequencyField_->Show(typedFrequency);
        frequencyLine_->Show(!typedFrequency);
    }
    // Switched off, the frequency stays in sight, greyed like every other value of the device.
    frequencyField_->Enable(on);
    frequencyLine_->Enable(on);
    if (on) {
        refreshCw();
        refreshSixCharOption();
    } else {
        cwCheckBox_->Disable();
        cwCallsignField_->Disable();
        sixCharCheckBox_->Disable();
        powerNotice_->Hide();  // it speaks of the device's power
        // Offered by what the device's firmware can send; the tick stays for the next connect.
        if (!isConnected()) sixCharCheckBox_->Hide();
    }
    // Called as the connection comes and goes: the notes about the device follow it.
    refreshMessageTypeNote();
    frequencyRow_->refreshFilterNotice();
    refreshNoDataNotice();
    refreshStatsLink();
    relayout();
}

bool Box_WSPRSettings::validateLocator() {
    wxValidator* validator = locatorField_->GetValidator();
    return validator == nullptr || validator->Validate(locatorField_);
}

void Box_WSPRSettings::refreshStatsLink() {
    LayoutBatch batch(*this);
    const WsprSettings saved = savedSettings();
    const DeviceInfo info = deviceInfo();
    const bool hasConnection = model_ && model_->connection() != nullptr;
    statsAddress_ = statsAddress(addresses_.statisticsBase, saved, info);

    switch (statsRowState(utf8(callsignField_->GetValue()), saved, info, hasConnection)) {
        case StatsRowState::CallsignEdited:
            statsMessage_->SetLabelText(_("Save settings to device to get new stats link"));
            break;
        case StatsRowState::MissingDeviceId:
            statsMessage_->SetLabelText(_("Error - missing ID. Contact Tarnwick for help."));
            break;
        case StatsRowState::Link:
            statsField_->ChangeValue(wxString::FromUTF8(statsAddress_));
            statsMessage_->Hide();
            statsField_->Show();
            openButton_->Show();
            relayout();
            return;
        case StatsRowState::NoPage:
            statsMessage_->Hide();
            statsField_->Hide();
            openButton_->Hide();
            relayout();
            return;
    }
    // Wrapped in the fields' column, which a longer translation would widen otherwise.
    statsMessage_->Wrap(fieldsWidth_);
    statsMessage_->Show();
    statsField_->Hide();
    openButton_->Hide();
    relayout();
}

void Box_WSPRSettings::refit() { relayout(); }

void Box_WSPRSettings::relayout() {
    layoutDue_ = true;
    if (layoutBatches_ == 0) layOut();
}

void Box_WSPRSettings::layOut() {
    layoutDue_ = false;
    // Before construction installs the grid there is nothing to lay out.
    if (GetSizer() == nullptr) return;
    ++layoutPasses_;
    // Rows came or went, or texts changed their width: the window follows, so that nothing is
    // clipped and no blank space is left where hidden rows were.
    // Rows came or went, or texts changed their width: the window follows, so that nothing is
    // clipped and no blank space is left where hidden rows were. The panel asks for the room
    // its rows need, or for what the screen leaves it and scrolls.
    const wxSize rows = rows_->GetMinSize();
    wxSize wanted = rows;
    wxWindow* top = wxGetTopLevelParent(this);
    const bool inWindow = top != nullptr && top != this && top->GetSizer() != nullptr;
    if (inWindow) {
        const int display = wxDisplay::GetFromWindow(top);
        const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0 : display).GetClientArea();
        const int room = screen.height - (top->GetSize().y - GetSize().y);
        if (rows.y > room && room >= kMinScrolledHeight) {
            wanted = wxSize(rows.x + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this), room);
        }
    }
    SetMinSize(wanted);
    InvalidateBestSize();
    FitInside();
    if (inWindow) {
        fitWindow(*top);
    } else {
        Fit();
    }
    // The panel's own size may have stayed as it was, and then nothing laid out its rows.
    Layout();
    Refresh();
}

void Box_WSPRSettings::refreshCw() {
    const bool cw = deviceInfo().firmwareVersion.supportsCwIdent();
    const bool wanted = cw && cwCheckBox_->IsChecked();
    const bool connected = isConnected();
    if (!cw) cwCheckBox_->SetValue(false);
    cwCheckBox_->SetLabel(cw || !connected ? _("&Enable (only use if absolutely necessary)")
                                           : _("unsupported - firmware update needed"));
    cwCallsignField_->Show(wanted);
    cwCheckBox_->Enable(cw && connected);
    cwCallsignField_->Enable(wanted && connected);
    relayout();
}

void Box_WSPRSettings::refreshSixCharOption() {
    const bool usable = isConnected() && deviceInfo().firmwareVersion.supportsExtendedWspr();
    sixCharCheckBox_->Enable(usable);
    if (usable) {
        sixCharCheckBox_->SetLabel(_("Transmit &6 character locator"));
        // A compound callsign already forces type 2 and 3 messages, and a short locator has
        // no sixth character to send.
        sixCharCheckBox_->Show(isLongLocator() && !isCompoundEntered());
    } else {
        sixCharCheckBox_->Hide();
    }
    relayout();
}

void Box_WSPRSettings::refreshMessageTypeNote() {
    const FirmwareVersion firmware = deviceInfo().firmwareVersion;
    const bool connected = isConnected();
    const MessageTypeNote note =
        messageTypeNote(model_ != nullptr, connected && firmware.supportsExtendedWspr(),
                        normaliseCallsign(utf8(callsignField_->GetValue())), firmware,
                        sixCharCheckBox_->IsChecked(), isLongLocator());
    // The note is assembled by the message type rules and looked up whole. Its "&" is text
    // ("type 1 & 3"), not a mnemonic marker.
    messageTypeNote_->SetLabelText(userText(note.text));
    if (!note.text.empty()) messageTypeNote_->Wrap(notesWidth_);
    // Both speak of what the attached device will send.
    extendedLink_->Show(connected && note.showExtendedLink);
    messageTypeNote_->Show(connected);
    refreshReceiverPreview();
    relayout();
}

void Box_WSPRSettings::refreshReceiverPreview() {
    wspr::ReceiverPreview preview;
    // Like the note, it speaks of what the attached device will send.
    if (isConnected()) {
        wspr::BeaconRequest request;
        request.callsign = utf8(callsignField_->GetValue());
        request.locator = utf8(locatorField_->GetValue());
        request.power = reportedPowerToStore(reportPowerSelect_->power(),
                                             static_cast<int8_t>(outputPowerSelect_->power()));
        request.sixCharLocator = sixCharCheckBox_->IsChecked();
        request.firmware = deviceInfo().firmwareVersion;
        preview = wspr::receiverPreview(request);
    }
    const bool shown = !preview.lines.empty() || !preview.remarks.empty();
    wxString lines = _("Receivers will show:");
    for (const std::string& line : preview.lines) {
        lines += "\n" + wxString(kMessageIndent) + wxString::FromUTF8(line);
    }
    receiverLines_->SetLabelText(lines);
    receiverLines_->Show(shown);
    wxString remarks;
    for (const UserText& remark : preview.remarks) {
        remarks += (remarks.empty() ? "" : "\n") + userText(remark);
    }
    // Wrap works on the text it is given, so the whole text is set again each time.
    receiverRemarks_->SetLabelText(remarks);
    // Wrapping measures the text: none to measure at start-up and while disconnected.
    if (!remarks.empty()) receiverRemarks_->Wrap(notesWidth_);
    receiverRemarks_->Show(!remarks.empty());
    relayout();
}

void Box_WSPRSettings::refreshPowerRange() {
    // The notice speaks of a load; a new range follows a choice the user makes in the panel.
    powerNotice_->Hide();
    const DeviceInfo info = deviceInfo();
    const uint64_t frequency = bandSelect_->frequency();
    const int32_t filterType = filterSelect_->filterType();
    outputPowerSelect_->setRange(PaBias::getMinPower(info, filterType, frequency),
                                 PaBias::getMaxPower(info, filterType, frequency));
    // A range without the chosen level chooses another, which the messages report.
    refreshReceiverPreview();
}

void Box_WSPRSettings::selectLoadedPower(int8_t dBm) {
    if (outputPowerSelect_->selectNearestPower(dBm)) return;
    powerNotice_->SetLabelText(wxString::Format(
        _("The output power read from the device (%s) is not available for this band and filter "
          "type.\n%s is selected instead."),
        wxString::FromUTF8(powerLabel(dBm)),
        wxString::FromUTF8(powerLabel(outputPowerSelect_->power()))));
    powerNotice_->Wrap(notesWidth_);
    powerNotice_->Show();
}

void Box_WSPRSettings::takeTypedFrequency() {
    LayoutBatch batch(*this);
    if (!frequencyRow_->manualEntry()) return;
    refreshPowerRange();
    refreshNoDataNotice();
}

void Box_WSPRSettings::refreshNoDataNotice() {
    if (!isConnected() ||
        PaBias::hasData(deviceInfo(), filterSelect_->filterType(), bandSelect_->frequency())) {
        noDataNotice_->Hide();
    } else {
        noDataNotice_->SetLabelText(
            _("No data available for this band and filter type.\nDefaulting to no filter "
              "compensation."));
        noDataNotice_->Wrap(notesWidth_);
        noDataNotice_->Show();
    }
    relayout();
}

void Box_WSPRSettings::setMaxRunTimeValidator() {
    wxFloatingPointValidator<float> validator(kMaxRunTimeDecimals, &maxRunTimeValue_,
                                              wxNUM_VAL_NO_TRAILING_ZEROES);
    validator.SetRange(0.0f, static_cast<float>(maxRunTimeDays()));
    maxRunTimeField_->SetValidator(validator);
}

void Box_WSPRSettings::onCallsignChanged(wxCommandEvent&) {
    LayoutBatch batch(*this);
    refreshMessageTypeNote();
    refreshSixCharOption();
    refreshStatsLink();
}

void Box_WSPRSettings::showLocatorHint(const wxString& key) {
    LayoutBatch batch(*this);
    locatorHint_->SetLabelText(userText(UserText(kLocatorKeyRefusedText, {key.utf8_string()})));
    locatorHint_->Wrap(fieldsWidth_);
    locatorHint_->Show();
    relayout();
}

void Box_WSPRSettings::onLocatorChanged(wxCommandEvent&) {
    LayoutBatch batch(*this);
    // A key taken: the hint about the one refused before has served.
    if (locatorHint_->IsShown()) {
        locatorHint_->Hide();
        relayout();
    }
    refreshMessageTypeNote();
    refreshSixCharOption();
}

void Box_WSPRSettings::onCwClicked(wxCommandEvent&) {
    LayoutBatch batch(*this);
    if (cwCheckBox_->IsChecked()) {
        wxMessageBox(
            _("The CW callsign feature transmits your callsign in morse code at the end of each "
              "WSPR message, 50 Hz below the WSPR band.\n\nUses:\n1) To identify your "
              "transmission where the standard WSPR protocol will not suffice (such as a "
              "callsign that does not follow the format required by WSPR).\n2) To meet "
              "regulatory requirements in some countries.\n\nWe do not recommend use of CW "
              "identification unless it is actually necessary."),
            _("CW callsign"), wxOK | wxICON_INFORMATION, this);
    }
    refreshCw();
}

void Box_WSPRSettings::onBandChanged(wxCommandEvent&) {
    LayoutBatch batch(*this);
    frequencyRow_->bandChanged();
    refreshPowerRange();
    refreshNoDataNotice();
}

void Box_WSPRSettings::onFilterChanged(wxCommandEvent&) {
    LayoutBatch batch(*this);
    refreshPowerRange();
    refreshNoDataNotice();
}
