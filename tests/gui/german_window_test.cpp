// The window in German, as a German user starts it: the program's catalogue loaded at start for
// the language the environment asks for, against the simulated device.
//
// These tests run as their own ctest, gui_german_tests, with LANG=de_DE.UTF-8 and LANGUAGE=de
// (and VARNEL_TEST_GERMAN set); in any other run they skip. LANGUAGE alone would not do: the
// program chooses its language as gettext does (settings/ui_language.h), and gettext ignores
// LANGUAGE while the locale for messages is "C". LANG also gives the C library's locale, which
// the program puts in force at start for GTK's own texts, numbers excepted. The build compiles
// de_DE.UTF-8 into its own tree (LOCPATH), so no locale needs installing.

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/log.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/translation.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/firmware_choose_dialog.h"
#include "app/spots_dialog.h"
#include "app/test_rf_dialog.h"
#include "app/translations.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
#include "gui/access_keys.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"
#include "gui/test_frame.h"
#include "settings/settings_jobs.h"
#include "widgets/user_text.h"

namespace {

using guitest::ShownBox;

// A device set up by its owner: Q1ABC in JO01 on 20 m, running for half a day at most.
vsim::SimConfig configured() {
    vsim::SimConfig config;
    config.firmware = simVersion(FirmwareVersion::V115);
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::Locator] = text("JO01");
    config.variables[VarId::ChangeCounter] = le(2, 8);
    config.variables[VarId::Frequency] = le(14097100, 8);
    config.variables[VarId::MaxRunTime] = le(43200, 8);
    return config;
}

// A line the panel wraps to its width, as one line.
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = ' ';
    }
    return text;
}

// Every label in `window` and below it, as the user reads them.
void collectLabels(wxWindow* window, std::vector<std::string>& labels) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* line = dynamic_cast<wxStaticText*>(child)) {
            labels.push_back(line->GetLabelText().utf8_string());
        }
        collectLabels(child, labels);
    }
}

class GermanWindowTest : public testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VARNEL_TEST_GERMAN") == nullptr) {
            GTEST_SKIP() << "runs under a German environment: ctest -R gui_german_tests";
        }
        GUITEST_REQUIRE_DEVICE();
        // As the program does at start.
        setUpTranslations();
    }

    void TearDown() override {
        delete frame_;
        frame_ = nullptr;
        device_.reset();
        wxTranslations::Set(nullptr);
    }

    void plugInAndOpen(vsim::SimConfig config) {
        device_.emplace(std::move(config));
        frame_ = new guitest::TestFrame;
        frame_->Show();
    }

    guitest::TestFrame* frame_ = nullptr;
    std::optional<SimulatedDevice> device_;
    guitest::UnexpectedDialogs unexpected_;
};

TEST_F(GermanWindowTest, MainWindowAndSettingsPanelSpeakGerman) {
    plugInAndOpen(configured());
    EXPECT_EQ(frame_->connectButton->GetLabelText().utf8_string(), "Verbinden");
    frame_->click(frame_->connectButton);
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->connected() && frame_->saveButton->IsEnabled() &&
               frame_->statusBarText() == "Einstellungen geladen.";
    })) << frame_->statusBarText();

    EXPECT_EQ(frame_->updateFirmwareButton->GetLabelText().utf8_string(), "Firmware aktualisieren");
    EXPECT_EQ(frame_->saveButton->GetLabelText().utf8_string(), "WSPR-Einstellungen speichern");
    std::vector<std::string> labels;
    collectLabels(frame_, labels);
    for (const char* label :
         {"Serielle Schnittstelle auswählen:", "WSPR-Rufzeichen:", "Locator:",
          "Sendefrequenz / Hz:", "Ausgangsleistung des Varnel:", "Gemeldete Sendeleistung:",
          "Wiederholrate (%):", "Max. Laufzeit (Tage):"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
    }
    EXPECT_EQ(frame_->firmwareLine(), "Firmware-Version: v1.1.5-20180702");
    // The device's status, a text of the core.
    ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->statusLine().empty(); }));
    EXPECT_EQ(frame_->statusLine().rfind("Status: WSPR-Modus aktiv", 0), 0u)
        << frame_->statusLine();

    // The C library speaks German but for numbers, and the fields keep the "C" format.
    EXPECT_STREQ(std::setlocale(LC_MESSAGES, nullptr), "de_DE.UTF-8");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    EXPECT_EQ(guitest::text(panel.maxRunTime()), "0.5");

    // The note on the message types, fixed texts of the core.
    EXPECT_EQ(guitest::text(panel.note()), "Sendet Standard-WSPR (Nachrichten vom Typ 1).");
    // The longer German notes wrap in their column: the window keeps its width, and Connect its
    // place.
    const int width = frame_->GetSize().x;
    const wxPoint connect = frame_->connectButton->GetScreenPosition();
    panel.callsign().SetValue("PJ4/K1ABC");
    EXPECT_EQ(frame_->GetSize().x, width);
    EXPECT_EQ(frame_->connectButton->GetScreenPosition(), connect);
    EXPECT_EQ(oneLine(guitest::text(panel.note())),
              oneLine("Sendet erweitertes WSPR (Nachrichten vom Typ 2 & 3), \n"
                      "wegen des zusammengesetzten Rufzeichens."));
    EXPECT_EQ(guitest::text(panel.receiverLines()).rfind("Empfänger zeigen an:\n", 0), 0u);
    // A text of the core with values: translated, then the locators put in.
    EXPECT_EQ(oneLine(guitest::text(panel.receiverRemarks())),
              "Die Nachricht vom Typ 3 trägt einen 6-stelligen Locator: JO01 wird als JO01MM "
              "gesendet, die Mitte des Großfelds.");
}

TEST_F(GermanWindowTest, DeviceErrorReadsGermanWithTheDevicesOwnText) {
    vsim::SimConfig config = configured();
    plugInAndOpen(config);
    vsim::Faults faults;
    faults.errors = {{MsgType::ReadVar, VarId::Locator, 1, "Locator lost"}};
    device_->sim().setFaults(faults);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
        },
        guitest::ExpectBoxIcon(shown));
    EXPECT_EQ(shown[0],
              (ShownBox{"Fehler", "Fehler beim Lesen vom Gerät: Locator lost", wxICON_ERROR}));
    EXPECT_EQ(frame_->statusLine(), "Nicht verbunden");
}

// The German catalogue gives every button and labelled field an access key of its own in each
// window, as the English texts have: a translation that drops the "&" or takes a letter already
// used shows here.
TEST_F(GermanWindowTest, EveryButtonAndLabelledFieldHasItsOwnAccessKeyInGerman) {
    vsim::SimConfig config = configured();
    // The 6-character option is offered: every control of the panel is there.
    config.variables[VarId::Locator] = text("JO01ab");
    plugInAndOpen(config);
    frame_->click(frame_->connectButton);
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->connected() && frame_->saveButton->IsEnabled() &&
               frame_->statusBarText() == "Einstellungen geladen.";
    })) << frame_->statusBarText();

    std::vector<wxString> mainWindow;
    guitest::collectKeyedControls(frame_, mainWindow);
    EXPECT_EQ(mainWindow.size(), 19u);
    EXPECT_EQ(guitest::accessKeyProblems(mainWindow), std::vector<std::string>());
    std::vector<wxString> spots;
    {
        // No callsign: the dialog asks nothing.
        SpotsDialog dialog(frame_, SpotsFetch::Request{}, "");
        guitest::collectKeyedControls(&dialog, spots);
    }
    EXPECT_EQ(spots.size(), 4u);
    EXPECT_EQ(guitest::accessKeyProblems(spots), std::vector<std::string>());
    std::vector<wxString> rfTest;
    {
        Dlg_TestRF dialog(frame_, frame_->model);
        guitest::collectKeyedControls(&dialog, rfTest);
    }
    EXPECT_EQ(rfTest.size(), 3u);
    EXPECT_EQ(guitest::accessKeyProblems(rfTest), std::vector<std::string>());
    std::vector<wxString> chooser;
    {
        Dlg_FirmwareChoose dialog(frame_, frame_->model->info());
        guitest::collectKeyedControls(&dialog, chooser);
    }
    EXPECT_EQ(chooser.size(), 4u);
    EXPECT_EQ(guitest::accessKeyProblems(chooser), std::vector<std::string>());
    // The close question is GTK's own box, out of the walk's reach: its buttons' texts.
    EXPECT_EQ(guitest::accessKeyProblems({wxGetTranslation("&Save"), wxGetTranslation("&Discard"),
                                          wxGetTranslation("&Cancel")}),
              std::vector<std::string>());
    EXPECT_EQ(wxGetTranslation("&Discard").utf8_string(), "&Verwerfen");
}

}  // namespace

// A text of the core made of parts, as a save cut short gives it: the window translates every
// part on its own, the names of the settings in the lists too.
TEST_F(GermanWindowTest, ACutShortSaveSpeaksGermanToTheLastSettingName) {
    const SaveCutShort cut(UserText("Communication with device failed - no response received."),
                           {"callsign", "locator"}, {"PA bias"}, {"repeat rate", "CW callsign"});
    EXPECT_EQ(userText(cut.userText).utf8_string(),
              "Die Einstellungen wurden nur teilweise gespeichert.\n"
              "Kommunikation mit dem Gerät fehlgeschlagen - keine Antwort erhalten.\n"
              "Das Gerät hat jetzt die neuen Werte für: Rufzeichen, Locator.\n"
              "Ob es die neuen Werte hat, ist offen für: PA-Bias.\n"
              "Es hat noch die alten Werte für: Wiederholrate, CW-Rufzeichen.\n"
              "Bitte speichern Sie noch einmal.");
    // The English text, for the command line and logs, from the same parts.
    EXPECT_EQ(std::string(cut.what())
                  .rfind("The settings were only partly saved.\n"
                         "Communication with device failed",
                         0),
              0u);
}

namespace {

// Keeps what the toolkit logs, instead of showing it in a box.
class KeptLog : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override {
        lines.push_back(message.utf8_string());
    }
};

// The process's search path for programs, changed for as long as this lives.
class SearchPath {
public:
    explicit SearchPath(const char* path) {
        if (const char* now = std::getenv("PATH")) saved_ = now;
        setenv("PATH", path, 1);
    }
    ~SearchPath() {
        if (saved_) {
            setenv("PATH", saved_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    SearchPath(const SearchPath&) = delete;
    SearchPath& operator=(const SearchPath&) = delete;

private:
    std::optional<std::string> saved_;
};

}  // namespace

// The toolkit's own texts come from its catalogue (the package recommends it): when the desktop
// has no program to open the statistics page with, the toolkit says so in German too.
TEST_F(GermanWindowTest, TheToolkitsOwnMessageSpeaksGermanWhenTheStatisticsPageCannotOpen) {
    plugInAndOpen(configured());
    frame_->click(frame_->connectButton);
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->connected() && frame_->statusBarText() == "Einstellungen geladen.";
    })) << frame_->statusBarText();
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    ASSERT_TRUE(panel.openButton().IsEnabled());
    const std::string address = guitest::text(panel.statsField());
    ASSERT_FALSE(address.empty());

    auto* kept = new KeptLog;
    wxLog* const before = wxLog::SetActiveTarget(kept);
    {
        const SearchPath nothingToOpenWith("/nonexistent");
        frame_->click(&panel.openButton());
    }
    wxLog::SetActiveTarget(before);
    const std::vector<std::string> lines = std::move(kept->lines);
    delete kept;

    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(
                  "Konnte die URL „" + address + "“ nicht im voreingestellten Browser öffnen.", 0),
              0u)
        << lines[0];
}
