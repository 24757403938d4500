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
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/translation.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/translations.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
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
