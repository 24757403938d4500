// The main window against the simulated device: connecting, the status line and its failures,
// loading and saving the settings with their checks, and closing while jobs are under way. Every
// message box is intercepted (wxTEST_DIALOG) and its caption, text and icon checked; any other
// modal dialog fails the test instead of waiting for a click.

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/display.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/firmware_choose_dialog.h"
#include "app/port_choose_list.h"
#include "app/test_rf_dialog.h"
#include "app/varnel_config_frame.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
#include "devicelink/messages.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"
#include "gui/spots_dialog_access.h"
#include "gui/test_frame.h"
#include "jobs/async_task.h"
#include "jobs/test_rf_job.h"
#include "response_timeout.h"
#include "spots_database.h"
#include "widgets/wspr_settings_box.h"

namespace {

using namespace std::chrono_literals;
using DeviceComm::Bytes;
using guitest::ExpectBoxIcon;
using guitest::ShownBox;
using guitest::TestFrame;

// ---- The window

// Answers the RF test dialog with Close, after running `whileOpen` inside its modal loop.
class ExpectRfTest : public wxExpectModalBase<Dlg_TestRF, ExpectRfTest> {
public:
    explicit ExpectRfTest(std::function<void()> whileOpen) : whileOpen_(std::move(whileOpen)) {}

protected:
    int OnInvoked(Dlg_TestRF*) const override {
        whileOpen_();
        return wxID_CLOSE;
    }

private:
    std::function<void()> whileOpen_;
};

// Answers a message box with `answer` after running `whileShown` inside it, as the timers run
// while a real box waits for the user.
class ExpectBoxWhile : public wxExpectModalBase<wxMessageDialog, ExpectBoxWhile> {
public:
    ExpectBoxWhile(std::function<void()> whileShown, int answer)
        : whileShown_(std::move(whileShown)), answer_(answer) {}

protected:
    int OnInvoked(wxMessageDialog*) const override {
        whileShown_();
        return answer_;
    }

private:
    std::function<void()> whileShown_;
    int answer_;
};

// Answers the firmware chooser with Cancel, after noting the current version it showed.
class ExpectChooserShowing : public wxExpectModalBase<Dlg_FirmwareChoose, ExpectChooserShowing> {
public:
    explicit ExpectChooserShowing(std::string& current) : current_(&current) {}

protected:
    int OnInvoked(Dlg_FirmwareChoose* chooser) const override {
        *current_ = chooser->currentVersionLabel->GetLabelText().utf8_string();
        return wxID_CANCEL;
    }

private:
    std::string* current_;
};

const std::string kTitle = "Varnel settings - v1.2.4";

// A device already set up by its owner, so the panel shows a valid record.
vsim::SimConfig configured(const FirmwareVersion& firmware = FirmwareVersion::V115,
                           uint32_t frequency = 14097100) {
    vsim::SimConfig config;
    config.firmware = simVersion(firmware);
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::Locator] = text("JO01");
    config.variables[VarId::ChangeCounter] = le(2, 8);
    config.variables[VarId::Frequency] = le(frequency, 8);
    config.variables[VarId::MaxRunTime] = le(604800, 8);
    return config;
}

bool isRfStop(const vsim::Request& request) {
    return request.type == MsgType::TestRF && request.payload == Bytes{0x01, 0x00};
}

size_t countRequests(const vsim::SimDevice& sim, uint32_t type) {
    size_t n = 0;
    for (const auto& request : sim.requests()) n += request.type == type;
    return n;
}

// The control in column 1 of the settings panel's row labelled `label`.
wxWindow* fieldBeside(wxWindow* panel, const wxString& label) {
    for (wxWindow* child : panel->GetChildren()) {
        auto* caption = dynamic_cast<wxStaticText*>(child);
        if (!caption || caption->GetLabelText() != label) continue;
        auto* grid = dynamic_cast<wxGridBagSizer*>(caption->GetContainingSizer());
        if (!grid) return nullptr;
        const wxGBPosition at = grid->GetItemPosition(caption);
        wxGBSizerItem* item = grid->FindItemAtPosition(wxGBPosition(at.GetRow(), 1));
        return item ? item->GetWindow() : nullptr;
    }
    return nullptr;
}

class MainFrameTest : public testing::Test {
protected:
    void TearDown() override {
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }

    // Waits until every job the window has queued so far has run: a job of the test's own, queued
    // behind them on the same runner, has. What the device received by then is all it will get
    // from them, so a count of requests afterwards proves that nothing was sent.
    void waitForQueuedJobs() { guitest::waitForQueuedJobs(frame_->model->runner); }

    void openWindow() {
        frame_ = new TestFrame;
        frame_->Show();
    }
    void plugIn(vsim::SimConfig config = configured()) { device_.emplace(std::move(config)); }
    vsim::SimDevice& sim() { return device_->sim(); }

    // Plugs the device in, opens the window (which picks the device's port) and connects. A
    // firmware older than the bug fix brings the update notice, checked here.
    void connectAndLoad(vsim::SimConfig config = configured()) {
        const bool notice =
            FirmwareVersion{config.firmware.major, config.firmware.minor, config.firmware.patch,
                            config.firmware.buildDate} < VarnelConfigFrame::requiredFirmwareVersion;
        plugIn(std::move(config));
        openWindow();
        frame_->click(frame_->connectButton);
        if (notice) {
            std::vector<ShownBox> shown;
            wxTEST_DIALOG(ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); })),
                          ExpectBoxIcon(shown));
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].caption, "Firmware update required");
        } else {
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        }
    }

    // Shows `edited` in the panel as if the user had typed it.
    void edit(WsprSettings edited) {
        // A record whose counter is below 2 gets a fresh random frequency when shown.
        edited.changeCounter = 2;
        frame_->settingsPanel->loadSettings(edited);
    }

    // Presses Save and waits until the job has ended.
    void saveAndWait() {
        frame_->click(frame_->saveButton);
        ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
    }

    // Waits until the jobs queued on the model's runner so far have ended.
    void drainRunner() {
        struct Marker : AsyncTask {
            void run() override { reached.set_value(); }
            std::promise<void> reached;
        };
        auto marker = std::make_shared<Marker>();
        auto reached = marker->reached.get_future();
        frame_->model->runner.addTask(marker);
        ASSERT_EQ(reached.wait_for(30s), std::future_status::ready);
    }

    TestFrame* frame_ = nullptr;
    std::optional<SimulatedDevice> device_;
    // Lets the RF test dialog be shown for real, by a test that ends it itself.
    bool showRfTest_ = false;

private:
    guitest::UnexpectedDialogs unexpected_{[this](wxDialog* dialog) {
        return showRfTest_ && dynamic_cast<Dlg_TestRF*>(dialog) != nullptr;
    }};
};

// ---- Connecting

TEST_F(MainFrameTest, ConnectWithoutAChosenPortSaysSoAndStaysDisconnected) {
    GUITEST_REQUIRE_DEVICE();
    openWindow();
    // No virtual port: at most the machine's own ports are listed, none of them the device's.
    ASSERT_EQ(frame_->portList->GetSelection(), wxNOT_FOUND);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(frame_->click(frame_->connectButton), ExpectBoxIcon(shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (ShownBox{"Error", "No port selected", wxICON_ERROR}));
    EXPECT_TRUE(frame_->connectButton->IsEnabled());
    EXPECT_FALSE(frame_->connected());
    EXPECT_EQ(frame_->statusBarText(), "");
    EXPECT_FALSE(frame_->saveButton->IsEnabled());
}

// The error box of a port that will not open: the error as it always read, a blank line, then
// why and what to do.
TEST_F(MainFrameTest, APortThatWillNotOpenIsExplainedUnderTheError) {
    GUITEST_REQUIRE_DEVICE();
    const std::string pid = std::to_string(::getpid());
    const struct {
        const char* what;
        bool held;  // else unplugged after the window listed it
        std::string message;
    } cases[] = {
        {"held by another program", true,
         "Error opening serial port: the port is in use by another program: gui_tests (pid " + pid +
             ")\n\n"
             "/dev/ttyVSIM0 is in use by gui_tests (pid " +
             pid +
             ").\n"
             "Close gui_tests, or make it let go of the port, then try again."},
        {"unplugged", false,
         "Error obtaining serial port information\n\n"
         "There is no serial port /dev/ttyVSIM0.\n"
         "Check that the Varnel is plugged in, at both ends of the cable, and that the cable is a "
         "data cable: a charge-only cable powers the Varnel but carries no data. Plug it in "
         "again, then this shows what the system made of it:\n"
         "    sudo dmesg | tail -n 20"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn();
        std::shared_ptr<DeviceComm::Connection> holder;
        if (c.held) holder = device_->connect();
        openWindow();
        ASSERT_NE(frame_->portList->GetSelection(), wxNOT_FOUND);
        if (!c.held) device_.reset();
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(frame_->click(frame_->connectButton), ExpectBoxIcon(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], (ShownBox{"Error", c.message, wxICON_ERROR}));
        EXPECT_TRUE(frame_->disconnected());
        if (c.held) {
            EXPECT_EQ(sim().requestCount(), 0u);
        }
        delete frame_;
        frame_ = nullptr;
        holder.reset();
        device_.reset();
    }
}

TEST_F(MainFrameTest, ConnectLoadsTheSettingsAndShowsTheDevice) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    EXPECT_EQ(frame_->GetTitle().utf8_string(), kTitle);
    EXPECT_EQ(frame_->model->settings().callsign, "Q1ABC");
    EXPECT_TRUE(frame_->updateFirmwareButton->IsEnabled());
    EXPECT_TRUE(frame_->GetIcon().IsOk());
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->statusLabel->IsShown(); }));
    // Out of a two-minute cycle the simulated device sends in some slots and waits in others.
    ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->statusLine().empty(); }));
    EXPECT_EQ(frame_->statusLine().rfind("Status: WSPR mode active", 0), 0u)
        << frame_->statusLine();
}

TEST_F(MainFrameTest, DeviceErrorsDuringConnectOrLoadEndDisconnected) {
    GUITEST_REQUIRE_DEVICE();
    struct Case {
        const char* what;
        vsim::ErrorRule rule;
        std::string message;
    };
    const Case cases[] = {
        {"connect",
         {MsgType::GetInfo, -1, 1, "Busy"},
         "Unable to connect.\nError reading from device: Busy"},
        {"load",
         {MsgType::ReadVar, VarId::Locator, 1, "Locator lost"},
         "Error reading from device: Locator lost"},
        {"load, with a text that is not UTF-8",
         {MsgType::ReadVar, VarId::Locator, 1, "Locator \xE9t\xE9"},
         "Error reading from device: Locator \u00E9t\u00E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn();
        vsim::Faults faults;
        faults.errors = {c.rule};
        sim().setFaults(faults);
        openWindow();
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(
            {
                frame_->click(frame_->connectButton);
                ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
            },
            ExpectBoxIcon(shown));
        EXPECT_EQ(shown[0], (ShownBox{"Error", c.message, wxICON_ERROR}));
        EXPECT_FALSE(frame_->connected());
        EXPECT_TRUE(frame_->connectButton->IsEnabled());
        EXPECT_FALSE(frame_->saveButton->IsEnabled());
        EXPECT_EQ(frame_->statusLine(), "Disconnected");
        delete frame_;
        frame_ = nullptr;
    }
}

TEST_F(MainFrameTest, DeviceWithoutValidFirmwareIsOfferedAnUpdate) {
    GUITEST_REQUIRE_DEVICE();
    vsim::SimConfig config = configured();
    config.startMode = 2;
    plugIn(config);
    openWindow();
    std::vector<ShownBox> shown;
    std::string chooserCurrent;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->connectButton->IsEnabled(); }));
        },
        ExpectBoxIcon(shown), ExpectChooserShowing(chooserCurrent));
    ASSERT_EQ(shown.size(), 1u);
    // Titled "Error", so with the error icon.
    EXPECT_EQ(shown[0], (ShownBox{"Error", "No valid firmware loaded - please update the firmware",
                                  wxICON_ERROR}));
    // The version the bootloader reports is not firmware the device runs.
    EXPECT_EQ(chooserCurrent, "none");
    // No update: the window is given back, disconnected.
    EXPECT_EQ(frame_->model->connection(), nullptr);
    EXPECT_FALSE(frame_->saveButton->IsEnabled());
}

// Pulling the cable: the window says what happened, and the panel keeps every value in sight,
// greyed, the transmit frequency (a line or a field, by board) among them.
TEST_F(MainFrameTest, AnUnplugSaysSoAndKeepsThePanelWhole) {
    GUITEST_REQUIRE_DEVICE();
    for (const uint32_t variant : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "board variant " << variant);
        vsim::SimConfig config = configured();
        config.hardwareVariant = variant;
        connectAndLoad(config);
        BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
        wxWindow& frequency = variant == 2 ? static_cast<wxWindow&>(panel.frequencyField())
                                           : static_cast<wxWindow&>(panel.frequencyLine());
        ASSERT_TRUE(frequency.IsShown());
        const std::string lineBefore = guitest::text(panel.frequencyLine());
        const std::string fieldBefore = guitest::text(panel.frequencyField());

        sim().vanish();
        ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->connected(); }, 60s));
        EXPECT_EQ(frame_->statusBarText(), "The Varnel stopped answering and was disconnected.");
        EXPECT_EQ(frame_->firmwareLine(), "Firmware version: none (disconnected)");
        EXPECT_TRUE(frequency.IsShown());
        EXPECT_FALSE(frequency.IsEnabled());
        EXPECT_EQ(guitest::text(panel.frequencyLine()), lineBefore);
        EXPECT_EQ(guitest::text(panel.frequencyField()), fieldBefore);
        EXPECT_EQ(guitest::text(panel.callsign()), "Q1ABC");
        EXPECT_FALSE(panel.callsign().IsEnabled());
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// A load that fails on a new connect: behind its box the window already shows the device as
// gone, not the status, version and "Loading..." of the one before.
TEST_F(MainFrameTest, AFailedLoadShowsNothingOfTheLostDeviceBehindItsBox) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->statusLabel->IsShown() && frame_->statusLine().rfind("Status:", 0) == 0;
    }));
    vsim::Faults faults;
    faults.errors = {{MsgType::ReadVar, VarId::Locator, 1, "Locator lost"}};
    sim().setFaults(faults);
    struct Behind {
        std::string firmware, statusBar, statusLine;
        bool statusLineShown;
    };
    std::optional<Behind> behind;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return behind.has_value(); }));
        },
        ExpectBoxWhile(
            [&] {
                behind = Behind{frame_->firmwareLine(), frame_->statusBarText(),
                                frame_->statusLine(), frame_->statusLabel->IsShown()};
            },
            wxID_OK));
    EXPECT_EQ(behind->firmware, "Firmware version: none (disconnected)");
    EXPECT_EQ(behind->statusBar, "");
    if (behind->statusLineShown) {
        EXPECT_EQ(behind->statusLine, "Disconnected");
    }
    EXPECT_FALSE(frame_->connected());
}

// Closing with edits not saved asks first: Save saves and closes once the device has them,
// Discard closes and sends nothing, Cancel (or a save that is refused) keeps the window and
// the edits. Ctrl+Q takes the same way as the window manager's close button.
TEST_F(MainFrameTest, ClosingWithUnsavedEditsAsksFirst) {
    GUITEST_REQUIRE_DEVICE();
    enum class Edit { None, Locator, CwWithoutCallsign };
    enum class How { Close, CtrlQ };
    struct Case {
        const char* what;
        Edit edit;
        How how;
        int answer;  // wxID_NONE: no question expected
        bool closes;
        const char* locatorAfter;  // what the device holds then
    };
    const Case cases[] = {
        {"nothing edited", Edit::None, How::Close, wxID_NONE, true, "JO01"},
        {"Ctrl+Q, nothing edited", Edit::None, How::CtrlQ, wxID_NONE, true, "JO01"},
        {"Discard", Edit::Locator, How::Close, wxID_NO, true, "JO01"},
        {"Cancel", Edit::Locator, How::Close, wxID_CANCEL, false, "JO01"},
        {"Ctrl+Q, Cancel", Edit::Locator, How::CtrlQ, wxID_CANCEL, false, "JO01"},
        {"Save", Edit::Locator, How::Close, wxID_YES, true, "IO91"},
        {"Save refused", Edit::CwWithoutCallsign, How::Close, wxID_YES, false, "JO01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connectAndLoad();
        BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
        if (c.edit == Edit::Locator) panel.locator().ChangeValue("IO91");
        if (c.edit == Edit::CwWithoutCallsign) {
            panel.locator().ChangeValue("IO91");
            panel.cw().SetValue(true);
        }
        sim().clearRequests();
        bool destroyed = false;
        frame_->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == frame_) destroyed = true;
            event.Skip();
        });
        const auto closed = [&] {
            return destroyed || wxTheApp->IsScheduledForDestruction(frame_);
        };
        const auto close = [&] {
            if (c.how == How::CtrlQ) {
                frame_->Raise();
                frame_->portList->SetFocus();
                wxYield();
                wxUIActionSimulator keyboard;
                keyboard.Char('Q', wxMOD_CONTROL);
                wxYield();
            } else {
                frame_->Close();
            }
        };
        std::vector<ShownBox> shown;
        if (c.answer == wxID_NONE) {
            close();
        } else {
            // The refused save's own box comes after the question.
            wxTEST_DIALOG(
                {
                    close();
                    ASSERT_TRUE(guitest::pumpUntil([&] { return !shown.empty(); }));
                    if (c.closes) {
                        ASSERT_TRUE(guitest::pumpUntil(closed));
                    } else if (c.edit == Edit::CwWithoutCallsign) {
                        ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 2; }));
                    }
                },
                guitest::ExpectBox(shown, c.answer), guitest::ExpectBox(shown).Optional());
            EXPECT_EQ(shown[0], (ShownBox{"Unsaved settings",
                                          "The WSPR settings shown have not been saved to the "
                                          "Varnel. Save them before closing?",
                                          wxYES_NO | wxCANCEL | wxICON_QUESTION}));
        }
        if (c.closes) {
            ASSERT_TRUE(guitest::pumpUntil(closed));
        } else {
            waitForQueuedJobs();
            EXPECT_FALSE(closed());
            EXPECT_EQ(guitest::text(panel.locator()), "IO91");
        }
        EXPECT_EQ(sim().variable(VarId::Locator), text(c.locatorAfter));
        if (c.locatorAfter == std::string("JO01")) {
            EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
        }
        if (c.edit == Edit::CwWithoutCallsign) {
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[1].message,
                      "The CW callsign is empty: enter one or turn CW ident off.");
        }
        if (!destroyed) {
            if (closed()) wxTheApp->ProcessIdle();
            if (!destroyed) delete frame_;
        }
        frame_ = nullptr;
        device_.reset();
    }
}

// ---- Status line

TEST_F(MainFrameTest, StatusLineTexts) {
    struct Case {
        uint32_t status;
        uint32_t detail;
        const char* line;
    };
    const Case cases[] = {
        {0, 0, "Unknown status"},
        {1, 0, "Status: WSPR mode, waiting to start"},
        {2, 0, "Status: WSPR mode active, waiting for next transmit timeslot"},
        {2, 1, "Status: WSPR mode active, transmitting"},
        {2, 2, "Status: WSPR mode active"},
        {3, 0, "Status: WSPR settings not yet configured"},
        {4, 0, "Status: test mode - RF output"},
        {5, 0, "Error: missing factory config, please contact Tarnwick"},
        {6, 0, "Error: hardware failure, please contact Tarnwick"},
        {7, 0,
         "Error: firmware error, try powering your Varnel off and on again. If it keeps "
         "happening, please contact Tarnwick."},
        {8, 0, "Status: WSPR mode active, transmitting CW ident"},
        {9, 0, "Unknown status"},
        {0xFFFF, 1, "Unknown status"},
    };
    openWindow();
    DeviceInfo info;
    info.firmwareVersion = FirmwareVersion::V104;
    frame_->model->setInfo(info);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.status << "/" << c.detail);
        frame_->statusLabel->Hide();
        frame_->statusFailureCount = 2;
        frame_->model->setStatus(c.status);
        frame_->model->setStatusDetail(c.detail);
        frame_->showDeviceStatus();
        EXPECT_EQ(frame_->statusLine(), c.line);
        EXPECT_TRUE(frame_->statusLabel->IsShown());
        const wxStaticText& line = *frame_->statusLabel;
        EXPECT_LE(line.GetPosition().x + line.GetBestSize().x, line.GetParent()->GetClientSize().x)
            << "the line is cut off";
        EXPECT_EQ(frame_->statusFailureCount, 0);
    }
}

TEST_F(MainFrameTest, StatusLineOnlyForFirmwareThatReportsStatus) {
    GUITEST_REQUIRE_DEVICE();
    struct Case {
        FirmwareVersion firmware;
        bool shown;
    };
    for (const Case c : {Case{{1, 0, 3, 20161201}, false}, Case{{1, 0, 4, 20170108}, false},
                         Case{FirmwareVersion::V104, true}}) {
        SCOPED_TRACE(c.firmware.toString());
        connectAndLoad(configured(c.firmware));
        if (c.shown) {
            ASSERT_TRUE(guitest::pumpUntil(
                [&] { return frame_->statusLabel->IsShown() && !frame_->statusLine().empty(); }));
            EXPECT_EQ(frame_->statusLine().rfind("Status: WSPR mode active", 0), 0u)
                << frame_->statusLine();
        } else {
            // The line starts out empty; from the first poll on it stays hidden.
            ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->statusLabel->IsShown(); }));
            // Three more polls, however long a loaded machine takes for them.
            const size_t polls = countRequests(sim(), MsgType::GetMode) + 3;
            bool everShown = false;
            EXPECT_TRUE(guitest::pumpUntil(
                [&] {
                    everShown = everShown || frame_->statusLabel->IsShown();
                    return countRequests(sim(), MsgType::GetMode) >= polls;
                },
                30s));
            EXPECT_FALSE(everShown);
            EXPECT_EQ(countRequests(sim(), MsgType::GetStatus), 0u);
        }
        EXPECT_TRUE(frame_->connected());
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

TEST_F(MainFrameTest, ThePollShowsWhatTheDeviceReports) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    vsim::Faults faults;
    faults.replies = {{MsgType::GetStatus, -1, 0, MsgType::Data, {0x08, 0x00}, false}};
    sim().setFaults(faults);
    ASSERT_TRUE(guitest::pumpUntil(
        [&] { return frame_->statusLine() == "Status: WSPR mode active, transmitting CW ident"; }));
}

TEST_F(MainFrameTest, ThreeFailedPollsAreForgivenAFourthDisconnects) {
    GUITEST_REQUIRE_DEVICE();
    // Replies that never come are waited for as long as the device's are.
    const ResponseTimeoutScope deviceTimeout;
    struct Case {
        uint32_t failures;
        bool staysConnected;
    };
    for (const Case c : {Case{3, true}, Case{4, false}}) {
        SCOPED_TRACE(testing::Message() << c.failures << " failed polls");
        connectAndLoad();
        vsim::Faults faults;
        for (uint32_t n = 1; n <= c.failures; ++n) {
            faults.errors.push_back({MsgType::GetMode, -1, n, "No mode"});
        }
        sim().setFaults(faults);
        int32_t highest = 0;
        const auto watch = [&] {
            highest = std::max(highest, frame_->statusFailureCount);
            return false;
        };
        if (c.staysConnected) {
            // The poll after the failures succeeds and forgives them.
            ASSERT_TRUE(guitest::pumpUntil(
                [&] {
                    watch();
                    return highest == 3 && frame_->statusFailureCount == 0;
                },
                30s));
            EXPECT_TRUE(frame_->connected());
            EXPECT_TRUE(frame_->connectButton->IsEnabled());
            EXPECT_TRUE(frame_->saveButton->IsEnabled());
        } else {
            ASSERT_TRUE(guitest::pumpUntil(
                [&] {
                    watch();
                    return !frame_->connected();
                },
                30s));
            EXPECT_EQ(highest, 4);
            EXPECT_EQ(frame_->statusLine(), "Disconnected");
            EXPECT_EQ(frame_->statusBarText(),
                      "The Varnel stopped answering and was disconnected.");
            EXPECT_TRUE(frame_->connectButton->IsEnabled());
            EXPECT_FALSE(frame_->saveButton->IsEnabled());
            // The next tick hides the line of a disconnected window.
            ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->statusLabel->IsShown(); }));
            EXPECT_EQ(frame_->statusLine(), "Status: disconnected");

            // A new connection starts with a clean record: one failed poll is forgiven again.
            // (Occurrence 1 is the connect job's own GetMode.)
            vsim::Faults once;
            once.errors = {{MsgType::GetMode, -1, 2, "No mode"}};
            sim().setFaults(once);
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->statusFailureCount == 1; }));
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->statusFailureCount == 0; }));
            EXPECT_TRUE(frame_->ready());
        }
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// ---- Loading

TEST_F(MainFrameTest, FirmwareOlderThanTheBugFixGetsTheUpdateNotice) {
    GUITEST_REQUIRE_DEVICE();
    struct Case {
        FirmwareVersion firmware;
        bool notice;
    };
    for (const Case c : {Case{{1, 0, 5, 20170118}, true}, Case{{1, 0, 5, 20170119}, false}}) {
        SCOPED_TRACE(c.firmware.toString());
        plugIn(configured(c.firmware));
        openWindow();
        std::vector<ShownBox> shown;
        if (c.notice) {
            wxTEST_DIALOG(
                {
                    frame_->click(frame_->connectButton);
                    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
                },
                ExpectBoxIcon(shown));
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0],
                      (ShownBox{"Firmware update required",
                                "A firmware update has been released which fixes a bug in your "
                                "Varnel. Before adjusting settings, please update the "
                                "firmware.\n\nVisit " +
                                    std::string(firmwareDownloadUrl) +
                                    " to download the update and for instructions.",
                                wxICON_WARNING}));
        } else {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        }
        // Only a notice: the settings stay editable.
        EXPECT_TRUE(frame_->saveButton->IsEnabled());
        EXPECT_TRUE(frame_->settingsPanel->IsEnabled());
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// ---- Saving

TEST_F(MainFrameTest, SavingWhileDisconnectedDoesNothing) {
    openWindow();
    // Checks that ran would complain about this record.
    WsprSettings bad;
    bad.callsign = "NOT A CALL";
    bad.locator = "ZZ";
    edit(bad);
    frame_->SetStatusText("untouched");
    frame_->deviceSave();
    waitForQueuedJobs();
    EXPECT_EQ(frame_->statusBarText(), "untouched");
    EXPECT_FALSE(frame_->connected());
}

TEST_F(MainFrameTest, RoundTripOfEditedSettings) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    WsprSettings edited = frame_->model->settings();
    edited.callsign = "Q9XYZ";
    edited.locator = "IO91wm";
    edited.frequency = 7040100;
    edited.maxRunTime = 43200;
    edited.repeatRate = 33;
    edit(edited);
    sim().clearRequests();
    saveAndWait();

    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q9XYZ"));
    EXPECT_EQ(sim().variable(VarId::Locator), text("IO91wm"));
    EXPECT_EQ(sim().variable(VarId::Frequency), le(7040100, 8));
    EXPECT_EQ(sim().variable(VarId::MaxRunTime), le(43200, 8));
    EXPECT_EQ(sim().variable(VarId::RepeatRate), Bytes{33});
    // A new callsign raises the change counter above the device's.
    EXPECT_EQ(sim().variable(VarId::ChangeCounter), le(3, 8));
    EXPECT_EQ(frame_->model->settings().callsign, "Q9XYZ");
    EXPECT_GT(countRequests(sim(), MsgType::WriteVar), 0u);
    EXPECT_TRUE(frame_->connected());
}

TEST_F(MainFrameTest, ErasedCallsignShowsAsTextAndIsNotSavedBack) {
    GUITEST_REQUIRE_DEVICE();
    vsim::SimConfig config = configured();
    config.variables[VarId::Callsign] = Bytes(6, 0xFF);
    connectAndLoad(config);
    auto* callsign =
        dynamic_cast<wxTextCtrl*>(fieldBeside(frame_->settingsPanel, "WSPR callsign:"));
    ASSERT_NE(callsign, nullptr);
    EXPECT_EQ(callsign->GetValue().utf8_string(), "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF");

    sim().clearRequests();
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(frame_->click(frame_->saveButton), ExpectBoxIcon(shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Invalid WSPR callsign");
    // A later request shows the queue drained: nothing was written before it.
    ASSERT_TRUE(frame_->model->connection()->sendMsg(makeRequest(MsgType::GetMode)).received);
    EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
    EXPECT_EQ(sim().variable(VarId::Callsign), Bytes(6, 0xFF));
}

TEST_F(MainFrameTest, AFailedSaveDisconnects) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    vsim::Faults faults;
    faults.errors = {{MsgType::WriteVar, VarId::PaBias, 0, "Flash full"}};
    sim().setFaults(faults);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->saveButton);
            EXPECT_EQ(frame_->statusBarText(), "Saving...");
            EXPECT_FALSE(frame_->saveButton->IsEnabled());
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
        },
        ExpectBoxIcon(shown));
    EXPECT_EQ(shown[0], (ShownBox{"Error", "Error reading from device: Flash full", wxICON_ERROR}));
    EXPECT_FALSE(frame_->connected());
    EXPECT_TRUE(frame_->connectButton->IsEnabled());
}

// The device refuses a write after it took a new callsign and locator: the one box says which
// settings it now holds new and which old, from the core's text, and asks to save again.
TEST_F(MainFrameTest, ASaveCutShortSaysWhatTheDeviceNowHolds) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    WsprSettings edited = frame_->model->settings();
    edited.callsign = "Q9XYZ";
    edited.locator = "IO91";
    edited.repeatRate = 33;
    edit(edited);
    vsim::Faults faults;
    faults.errors = {{MsgType::WriteVar, VarId::MaxRunTime, 0, "Flash full"}};
    sim().setFaults(faults);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->saveButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
        },
        ExpectBoxIcon(shown));
    EXPECT_EQ(shown[0], (ShownBox{"Error",
                                  "The settings were only partly saved.\n"
                                  "Error reading from device: Flash full\n"
                                  "The device now holds the new: callsign, locator.\n"
                                  "It still holds the old: repeat rate.\n"
                                  "Please save again.",
                                  wxICON_ERROR}));
    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q9XYZ"));
    EXPECT_EQ(sim().variable(VarId::RepeatRate), Bytes{20});
}

TEST_F(MainFrameTest, InvalidCallsignIsRefusedWithTheTextForTheFirmware) {
    GUITEST_REQUIRE_DEVICE();
    const std::string longText =
        "The WSPR callsign is invalid.\n\nThe main part of the callsign must consist of 1 or 2 "
        "letters/digits, then a digit, then up to 3 letters.\n\nA prefix or suffix can be added, "
        "either:\nxxx/callsign - 'xxx' is a 1 to 3 character prefix. Each 'x' can be any digit or "
        "letter or a space.\ncallsign/x - where 'x' can be any digit or letter.\ncallsign/dd - "
        "where 'dd' is a 2 digit number from 10 to 99.";
    const std::string shortText =
        "WSPR callsign is invalid. It must consist of 1 or 2 letters/numbers, then a number, then "
        "up to 3 letters.\n\nTo add support for compound callsigns (a short prefix or suffix "
        "added to the callsign), update the firmware.";
    struct Case {
        FirmwareVersion firmware;
        const char* callsign;
        const std::string* message;
    };
    const Case cases[] = {
        {FirmwareVersion::V115, "QQ1ABCD", &longText},
        {{1, 1, 4, 20180101}, "Q1ABC/P", &shortText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.callsign);
        connectAndLoad(configured(c.firmware));
        WsprSettings edited = frame_->model->settings();
        edited.callsign = c.callsign;
        edit(edited);
        sim().clearRequests();
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(frame_->click(frame_->saveButton), ExpectBoxIcon(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], (ShownBox{"Invalid WSPR callsign", *c.message, wxICON_ERROR}));
        waitForQueuedJobs();
        EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
        EXPECT_TRUE(frame_->saveButton->IsEnabled());
        EXPECT_TRUE(frame_->connected());
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

TEST_F(MainFrameTest, AValueTheDeviceCannotTakeStopsTheSave) {
    GUITEST_REQUIRE_DEVICE();
    const ShownBox maxRunTime{"Error", "Invalid value for max run time", wxICON_ERROR};
    const struct {
        const char* label;
        const char* typed;
        ShownBox box;
    } cases[] = {
        {"Max run time (days):", "", maxRunTime},
        {"Max run time (days):", "31", maxRunTime},  // the Alder board takes 30 days
        {"Repeat rate (%):", "300", {"Error", "Invalid value for repeat rate", wxICON_ERROR}},
        {"Locator:",
         "JO0",
         {"Validation error", "Locator should be 4 or 6 characters long", wxICON_WARNING}},
    };
    connectAndLoad();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.label) + " \"" + c.typed + "\"");
        auto* field = dynamic_cast<wxTextCtrl*>(fieldBeside(frame_->settingsPanel, c.label));
        ASSERT_NE(field, nullptr);
        const wxString before = field->GetValue();
        // As a paste puts it there: the field's filter only sees keys.
        field->ChangeValue(c.typed);
        sim().clearRequests();
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(frame_->click(frame_->saveButton), ExpectBoxIcon(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], c.box);
        waitForQueuedJobs();
        EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
        EXPECT_TRUE(frame_->saveButton->IsEnabled());
        EXPECT_TRUE(frame_->connected());
        field->ChangeValue(before);
    }
}

TEST_F(MainFrameTest, CwIdentWithoutACwCallsignIsRefusedNotSavedAsOff) {
    GUITEST_REQUIRE_DEVICE();
    vsim::SimConfig config = configured();
    config.variables[VarId::CwIdentFrequency] = le(14096950, 4);
    config.variables[VarId::CwCallsign] = text("Q1ABC");
    connectAndLoad(config);
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    ASSERT_TRUE(panel.cw().IsChecked());
    panel.cwCallsign().ChangeValue("");
    sim().clearRequests();
    const std::string statusBefore = frame_->statusBarText();

    std::vector<ShownBox> shown;
    wxTEST_DIALOG(frame_->click(frame_->saveButton), ExpectBoxIcon(shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              (ShownBox{"Error", "The CW callsign is empty: enter one or turn CW ident off.",
                        wxICON_ERROR}));
    waitForQueuedJobs();
    EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
    EXPECT_EQ(frame_->statusBarText(), statusBefore);
    EXPECT_TRUE(frame_->saveButton->IsEnabled());
    EXPECT_TRUE(frame_->connected());

    // Turned off, the same record saves, with the ident off.
    panel.cw().SetValue(false);
    saveAndWait();
    EXPECT_EQ(frame_->statusBarText(), "Settings saved.");
    EXPECT_EQ(sim().variable(VarId::CwIdentFrequency), le(0, 4));
}

TEST_F(MainFrameTest, MovingOntoSixtyMetresAsksFirst) {
    GUITEST_REQUIRE_DEVICE();
    const ShownBox question{
        "Check your 60m band plan",
        "Are you allowed to transmit on this frequency? \n\nNot all countries allow transmission "
        "on the commonly used 60m WSPR frequencies. Please check local regulations - it is the "
        "responsibility of the amateur radio operator (the Varnel owner) to avoid transmitting on "
        "the wrong frequency and causing interference.",
        wxICON_WARNING};
    struct Case {
        const char* what;
        uint32_t held;
        uint32_t wanted;
        bool asks;
        int answer;
    };
    const Case cases[] = {
        {"from one 60m entry to the other, declined", 5288700, 5366200, true, wxID_CANCEL},
        {"from 20m onto 60m, accepted", 14097100, 5288650, true, wxID_OK},
        {"within the same 60m entry", 5288700, 5288750, false, wxID_OK},
        {"off 60m", 5288700, 14097000, false, wxID_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connectAndLoad(configured(FirmwareVersion::V115, c.held));
        WsprSettings edited = frame_->model->settings();
        edited.frequency = c.wanted;
        edit(edited);
        sim().clearRequests();
        const std::string statusBefore = frame_->statusBarText();
        std::vector<ShownBox> shown;
        if (c.asks) {
            wxTEST_DIALOG(frame_->click(frame_->saveButton), ExpectBoxIcon(shown, c.answer));
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], question);
        } else {
            frame_->click(frame_->saveButton);
        }
        if (c.answer == wxID_CANCEL) {
            waitForQueuedJobs();
            EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
            EXPECT_EQ(frame_->statusBarText(), statusBefore);
            EXPECT_TRUE(frame_->saveButton->IsEnabled());
            EXPECT_TRUE(frame_->connected());
            EXPECT_EQ(sim().variable(VarId::Frequency), le(c.held, 8));
        } else {
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
            EXPECT_EQ(sim().variable(VarId::Frequency), le(c.wanted, 8));
        }
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// ---- Loads and saves under way

// The status bar tells when a load or a save has finished, and the status polls that follow
// leave it alone.
TEST_F(MainFrameTest, TheStatusBarSaysWhenALoadOrASaveHasFinished) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    const auto afterTwoMorePolls = [&] {
        const size_t polls = countRequests(sim(), MsgType::GetStatus);
        return guitest::pumpUntil(
            [&] { return countRequests(sim(), MsgType::GetStatus) >= polls + 2; });
    };
    EXPECT_EQ(frame_->statusBarText(), "Settings loaded.");
    ASSERT_TRUE(afterTwoMorePolls());
    EXPECT_EQ(frame_->statusBarText(), "Settings loaded.");

    WsprSettings edited = frame_->model->settings();
    edited.repeatRate = 33;
    edit(edited);
    saveAndWait();
    EXPECT_EQ(sim().variable(VarId::RepeatRate), Bytes{33});
    EXPECT_EQ(frame_->statusBarText(), "Settings saved.");
    ASSERT_TRUE(afterTwoMorePolls());
    EXPECT_EQ(frame_->statusBarText(), "Settings saved.");
}

// Connect and Update firmware would take the device away from a load or a save under way; both
// wait for it, and come back when it ends.
TEST_F(MainFrameTest, ConnectAndUpdateFirmwareWaitForALoadOrASave) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    // Slow replies keep each job under way over many turns of the event loop.
    vsim::Faults slow;
    slow.delayMs = 20;
    sim().setFaults(slow);
    struct Step {
        const char* what;
        wxButton* VarnelConfigFrame::*button;
        const char* busyText;
    };
    const Step steps[] = {
        {"connect again, then load", &TestFrame::connectButton, "Loading..."},
        {"save", &TestFrame::saveButton, "Saving..."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        int busyTurns = 0;
        int offending = 0;
        frame_->click(frame_->*step.button);
        ASSERT_TRUE(guitest::pumpUntil([&] {
            if (!TestFrame::finishedText(frame_->statusBarText())) {
                busyTurns += frame_->statusBarText() == step.busyText;
                offending +=
                    frame_->connectButton->IsEnabled() || frame_->updateFirmwareButton->IsEnabled();
            }
            return frame_->ready();
        }));
        EXPECT_GT(busyTurns, 0);
        EXPECT_EQ(offending, 0);
    }
}

// A Connect that reaches the window while a save runs (the button is disabled by then) replaces
// the connection; the save, cut off with the old port, fails, and that failure belongs to a
// connection that is gone: no box, and the new connection loads and stays.
TEST_F(MainFrameTest, AnOutcomeForAReplacedConnectionChangesNothing) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    vsim::Faults slow;
    slow.delayMs = 20;
    sim().setFaults(slow);
    const auto old = frame_->model->connection();
    sim().clearRequests();
    frame_->click(frame_->saveButton);
    ASSERT_TRUE(guitest::pumpUntil([&] { return countRequests(sim(), MsgType::WriteVar) >= 1; }));
    EXPECT_FALSE(frame_->connectButton->IsEnabled());
    wxCommandEvent command(wxEVT_BUTTON, VarnelConfigFrame::ID_CONNECT);
    frame_->ProcessWindowEvent(command);
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
    // The runner has passed the save's outcome and everything after it.
    drainRunner();
    guitest::pumpUntil([] { return !wxTheApp->HasPendingEvents(); });
    EXPECT_TRUE(frame_->ready());
    EXPECT_NE(frame_->model->connection(), old);
    EXPECT_EQ(frame_->statusBarText(), "Settings loaded.");
}

// The connection goes (the fourth failed status poll) while the 60 m question waits for the
// user: saving then sends nothing and reports nothing, the window just stays disconnected.
TEST_F(MainFrameTest, ADisconnectUnderTheSavesQuestionSendsNothing) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    WsprSettings edited = frame_->model->settings();
    edited.frequency = 5288650;
    edit(edited);
    sim().clearRequests();
    wxTEST_DIALOG(frame_->click(frame_->saveButton),
                  ExpectBoxWhile([&] { frame_->setDisconnected(); }, wxID_OK));
    EXPECT_EQ(frame_->statusBarText(), "");
    drainRunner();
    guitest::pumpUntil([] { return !wxTheApp->HasPendingEvents(); });
    EXPECT_TRUE(frame_->disconnected());
    EXPECT_EQ(countRequests(sim(), MsgType::WriteVar), 0u);
}

// ---- Commands still to come

// A button disabled while it has the keyboard focus takes the focus with it; a window left with
// no focused control hears no keys at all (Ctrl+Shift+T included).
TEST_F(MainFrameTest, TheKeyboardFocusStaysInTheWindowWhileButtonsAreDisabled) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    openWindow();
    frame_->Raise();
    frame_->connectButton->SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->connectButton->HasFocus(); }));
    frame_->click(frame_->connectButton);
    EXPECT_TRUE(frame_->portList->HasFocus());
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
    EXPECT_NE(wxWindow::FindFocus(), nullptr);

    frame_->saveButton->SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->saveButton->HasFocus(); }));
    frame_->click(frame_->saveButton);
    EXPECT_TRUE(frame_->portList->HasFocus());
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));

    // Disconnected by failed status polls while typing in the settings.
    wxTextCtrl& callsign = BoxWSPRSettingsTestAccess(*frame_->settingsPanel).callsign();
    callsign.SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return callsign.HasFocus(); }));
    frame_->setDisconnected();
    EXPECT_TRUE(frame_->portList->HasFocus());
}

// The RF test has no control of its own: Ctrl+Shift+T sends its command. The device transmits
// while the test is open and stops as soon as it closes.
TEST_F(MainFrameTest, CtrlShiftTRunsTheRfTestUntilItIsClosed) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    frame_->Raise();
    frame_->SetFocus();
    wxYield();
    wxUIActionSimulator keyboard;
    bool opened = false;
    bool transmitted = false;
    wxTEST_DIALOG(
        {
            keyboard.Char('T', wxMOD_CONTROL | wxMOD_SHIFT);
            ASSERT_TRUE(guitest::pumpUntil([&] { return opened; }));
        },
        ExpectRfTest([&] {
            opened = true;
            transmitted = guitest::pumpUntil([&] { return sim().rfTest().active; });
        }));
    EXPECT_TRUE(transmitted);
    ASSERT_TRUE(guitest::pumpUntil([&] { return !sim().rfTest().active; }));
    const std::vector<vsim::Request> requests = sim().requests();
    const auto lastTest = std::find_if(requests.rbegin(), requests.rend(),
                                       [](const auto& r) { return r.type == MsgType::TestRF; });
    ASSERT_NE(lastTest, requests.rend());
    EXPECT_EQ(lastTest->payload, (Bytes{0x01, 0x00}));
    EXPECT_TRUE(frame_->ready());
}

// The device stops answering the status polls while the RF test is open: the window sends the
// stop still owed before it lets the connection go, and the dialog says so and closes.
TEST_F(MainFrameTest, LosingTheConnectionDuringTheRfTestStopsItAndClosesTheDialog) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    showRfTest_ = true;
    std::vector<ShownBox> shown;
    // Runs inside the dialog's modal loop.
    wxTheApp->CallAfter([&] {
        ASSERT_TRUE(guitest::pumpUntil([&] { return sim().rfTest().active; }));
        vsim::Faults faults;
        faults.errors = {{MsgType::GetMode, -1, 0, "No mode"}};
        sim().setFaults(faults);
        wxTEST_DIALOG(ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }, 20s)),
                      ExpectBoxIcon(shown));
    });
    wxTimer guard;
    guard.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<Dlg_TestRF*>(window);
            if (dialog && dialog->IsModal()) {
                ADD_FAILURE() << "the dialog did not end";
                dialog->EndModal(wxID_ABORT);
            }
        }
    });
    guard.StartOnce(30000);
    wxCommandEvent command(wxEVT_MENU, VarnelConfigFrame::ID_TEST_RF);
    frame_->ProcessWindowEvent(command);  // returns once the dialog has ended

    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (ShownBox{"Error",
                                  "The connection to the device was lost during the RF test. The "
                                  "device may still be transmitting: unplug it to stop it.",
                                  wxICON_ERROR}));
    EXPECT_FALSE(frame_->connected());
    // Whatever the window wrote before it let go of the port reaches the device before a request
    // of the test's own on a port of its own.
    const Bytes deviceId{static_cast<uint8_t>(VarId::DeviceId), 0};
    ASSERT_TRUE(device_->connect()->sendMsg(makeRequest(MsgType::ReadVar, deviceId)).received);
    std::vector<vsim::Request> requests = sim().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.back().payload, deviceId);
    requests.pop_back();
    EXPECT_TRUE(isRfStop(requests.back()));
    EXPECT_FALSE(sim().rfTest().active);
}

// A stop that the RF test still owes (the device did not confirm it when the dialog closed) goes
// out before the window lets go of the port, however it does; nothing goes out when none is owed.
TEST_F(MainFrameTest, LettingGoOfThePortFirstSendsTheRfTestStopStillOwed) {
    GUITEST_REQUIRE_DEVICE();
    enum class Path { Quit, Reconnect, Disconnect };
    const char* const names[] = {"quit", "reconnect", "disconnect"};
    for (const Path path : {Path::Quit, Path::Reconnect, Path::Disconnect}) {
        for (const bool owed : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << names[static_cast<int>(path)] << ", " << (owed ? "owed" : "not owed"));
            connectAndLoad();
            // No poll under way or to come, so the log holds only what letting go sends.
            frame_->statusTimer.Stop();
            drainRunner();
            ASSERT_TRUE(
                frame_->model->connection()->sendMsg(makeTestRFRequest(7040100, 300)).received);
            frame_->model->setTestRFStopOwed(owed);
            sim().clearRequests();

            switch (path) {
                case Path::Quit:
                    delete frame_;
                    frame_ = nullptr;
                    break;
                case Path::Reconnect:
                    frame_->click(frame_->connectButton);
                    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
                    break;
                case Path::Disconnect:
                    frame_->setDisconnected();
                    break;
            }
            const std::vector<vsim::Request> requests = sim().requests();
            if (owed) {
                ASSERT_FALSE(requests.empty());
                EXPECT_TRUE(isRfStop(requests.front()));
                if (path != Path::Reconnect) {
                    EXPECT_EQ(requests.size(), 1u);
                }
            } else if (path != Path::Reconnect) {
                EXPECT_TRUE(requests.empty());
            }
            EXPECT_EQ(countRequests(sim(), MsgType::TestRF), owed ? 1u : 0u);
            EXPECT_EQ(sim().rfTest().active, !owed);
            delete frame_;
            frame_ = nullptr;
            device_.reset();
        }
    }
}

// ---- Fitting the screen

// The shown controls of the settings panel, as it lays them out in its scrolled area.
struct PanelLayout {
    std::vector<std::pair<int, int>> rows;  // top and bottom of each row, overlapping ones merged
    int areaHeight = 0;                     // of the scrolled area
    int widestRight = 0;                    // the right edge furthest right
    int clientWidth = 0;
};

PanelLayout panelLayout(Box_WSPRSettings& panel) {
    PanelLayout layout;
    std::vector<std::pair<int, int>> extents;
    for (wxWindow* child : panel.GetChildren()) {
        if (!child->IsShown()) continue;
        const wxPoint at = panel.CalcUnscrolledPosition(child->GetPosition());
        extents.emplace_back(at.y, at.y + child->GetSize().y);
        layout.widestRight = std::max(layout.widestRight, at.x + child->GetSize().x);
    }
    std::sort(extents.begin(), extents.end());
    for (const auto& extent : extents) {
        if (!layout.rows.empty() && extent.first < layout.rows.back().second) {
            layout.rows.back().second = std::max(layout.rows.back().second, extent.second);
        } else {
            layout.rows.push_back(extent);
        }
    }
    layout.areaHeight = panel.GetVirtualSize().y;
    layout.clientWidth = panel.GetClientSize().x;
    return layout;
}

// Fits on the screen (the virtual display is 768 pixels high, a common laptop's), shows every
// control whole, and leaves no blank band: the only space between rows is the panel's own
// 10-pixel spacing and borders.
// What keeps the window from fitting the screen and its rows; empty when it fits.
std::vector<std::string> fitProblems(wxFrame& frame, Box_WSPRSettings& panel) {
    std::vector<std::string> problems;
    const auto check = [&](bool holds, const std::string& problem) {
        if (!holds) problems.push_back(problem);
    };
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const wxSize size = frame.GetSize();
    check(size.y <= screen.height && size.x <= screen.width,
          "the window (" + std::to_string(size.x) + " x " + std::to_string(size.y) +
              ") is larger than the screen");
    // The window's own area holds all it lays out (the status bar lies outside it).
    check(frame.GetClientSize().y >= frame.GetSizer()->GetMinSize().y, "the window is cut off");
    const PanelLayout layout = panelLayout(panel);
    if (layout.rows.empty()) {
        problems.push_back("the panel shows no rows");
        return problems;
    }
    for (size_t i = 1; i < layout.rows.size(); ++i) {
        check(layout.rows[i].first - layout.rows[i - 1].second <= 14,
              "blank band above the row at " + std::to_string(layout.rows[i].first));
    }
    const int foot = layout.areaHeight - layout.rows.back().second;
    check(foot >= 0, "the last row is cut off");
    check(foot <= 10, "blank space under the last row: " + std::to_string(foot));
    check(layout.widestRight <= layout.clientWidth, "a control is clipped at the right");
    return problems;
}

void expectFitted(wxFrame& frame, Box_WSPRSettings& panel) {
    EXPECT_EQ(fitProblems(frame, panel), std::vector<std::string>{});
}

// A Birch board with every optional row of the panel shown: the CW callsign, the 6-character
// option with the extended-WSPR note and link, the typed frequency, and on 6m with the kit filter
// both the no-data notice and the notice that 200 mW is out of reach.
vsim::SimConfig everyRowDevice() {
    vsim::SimConfig everyRow = configured(FirmwareVersion::V115, 50294500);
    everyRow.hardwareVariant = 2;
    everyRow.variables[VarId::Locator] = text("JO01AB");
    everyRow.variables[VarId::Options] = Bytes{0x01};
    everyRow.variables[VarId::CwCallsign] = text("Q1ABC");
    everyRow.variables[VarId::CwIdentFrequency] = le(50293350, 4);
    everyRow.variables[VarId::FilterType] = Bytes{0x02};
    everyRow.variables[VarId::OutputPower] = Bytes{23};
    return everyRow;
}

TEST_F(MainFrameTest, WindowFitsALaptopScreenWithoutBlankBandsWhateverRowsShow) {
    GUITEST_REQUIRE_DEVICE();
    const vsim::SimConfig everyRow = everyRowDevice();
    const struct {
        const char* name;
        std::optional<vsim::SimConfig> device;  // none: the window as it opens
    } cases[] = {
        {"disconnected", std::nullopt},
        {"connected", configured()},
        {"every row shown", everyRow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.device) {
            connectAndLoad(*c.device);
        } else {
            openWindow();
        }
        // The window manager's sizes arrive when it gets round to them.
        guitest::pumpUntil([&] { return fitProblems(*frame_, *frame_->settingsPanel).empty(); });
        expectFitted(*frame_, *frame_->settingsPanel);
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

TEST_F(MainFrameTest, WindowFollowsRowsThatComeAndGo) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    auto* locator = dynamic_cast<wxTextCtrl*>(fieldBeside(frame_->settingsPanel, "Locator:"));
    ASSERT_NE(locator, nullptr);
    const int before = frame_->GetSize().y;
    // A 6-character locator brings the row that offers to send it.
    locator->SetValue("JO01AB");
    const int grown = frame_->GetSize().y;
    EXPECT_GT(grown, before);
    expectFitted(*frame_, *frame_->settingsPanel);
    locator->SetValue("JO01");
    EXPECT_EQ(frame_->GetSize().y, before);
    expectFitted(*frame_, *frame_->settingsPanel);
}

// Every shown control of the window, the status bar aside (it lies outside the window's area).
void shownControls(wxWindow* window, wxWindow* skip, std::vector<wxWindow*>& found) {
    for (wxWindow* child : window->GetChildren()) {
        if (child == skip || !child->IsShown() || child->IsTopLevel()) continue;
        found.push_back(child);
        shownControls(child, skip, found);
    }
}

// What of the window cannot be seen whole: a control outside the screen, outside the window's
// area, or outside the part of the settings panel in view. Empty when everything can be seen.
std::vector<std::string> hiddenParts(wxFrame& frame, Box_WSPRSettings& panel) {
    std::vector<std::string> problems;
    const int display = wxDisplay::GetFromWindow(&frame);
    const wxRect screen = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetGeometry();
    const wxRect area(frame.ClientToScreen(wxPoint(0, 0)), frame.GetClientSize());
    const wxRect inView(panel.ClientToScreen(wxPoint(0, 0)), panel.GetClientSize());
    std::vector<wxWindow*> controls;
    shownControls(&frame, frame.GetStatusBar(), controls);
    for (wxWindow* control : controls) {
        const wxRect at = control->GetScreenRect();
        const std::string name = wxString(control->GetClassInfo()->GetClassName()).utf8_string() +
                                 " \"" + control->GetLabel().utf8_string() + "\" at " +
                                 std::to_string(at.x) + "," + std::to_string(at.y) + " " +
                                 std::to_string(at.width) + "x" + std::to_string(at.height);
        if (!screen.Contains(at)) problems.push_back(name + " is off the screen");
        if (!area.Contains(at)) problems.push_back(name + " is outside the window's area");
        if (control->GetParent() == &panel && !inView.Contains(at)) {
            problems.push_back(name + " is outside the panel's view");
        }
    }
    return problems;
}

// On a laptop's screen, with every optional row of the panel shown, every control can be seen
// whole without scrolling: a scrolled panel hides rows behind a scroll bar that GTK shows only
// under the pointer.
TEST_F(MainFrameTest, WindowShowsEveryControlWholeOnALaptopScreen) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad(everyRowDevice());
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    // The rows that make the window tallest are all there.
    for (wxWindow* optional : std::initializer_list<wxWindow*>{
             &panel.cwCallsign(), &panel.sixChar(), &panel.extendedLink(), &panel.frequencyField(),
             &panel.noDataNotice(), &panel.powerNotice(), &panel.receiverLines(),
             &panel.statsField()}) {
        EXPECT_TRUE(optional->IsShown()) << optional->GetClassInfo()->GetClassName();
    }
    guitest::pumpUntil([&] { return hiddenParts(*frame_, *frame_->settingsPanel).empty(); });
    EXPECT_EQ(hiddenParts(*frame_, *frame_->settingsPanel), std::vector<std::string>{});
    EXPECT_LE(frame_->settingsPanel->GetVirtualSize().y, frame_->settingsPanel->GetClientSize().y);
}

// Typing changes the notes, the receivers' lines and the statistics row; the window keeps its
// width and its buttons stay where they are, so that they are not moved from under the pointer.
TEST_F(MainFrameTest, WindowKeepsItsWidthWhileTyping) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    const int width = frame_->GetSize().x;
    const wxPoint connect = frame_->connectButton->GetScreenPosition();
    const wxPoint save = frame_->saveButton->GetScreenPosition();
    const struct {
        wxTextCtrl* field;
        std::vector<std::string> typed;
    } cases[] = {
        // A compound callsign brings the extended-WSPR link and lines of type 2 and 3 messages.
        {&panel.callsign(), {"PJ4/Q1ABC", "Q1ABC/P", "Q1ABC"}},
        // A 6-character locator brings the option to send it and the remarks on it.
        {&panel.locator(), {"JO01AB", "JO01"}},
    };
    for (const auto& c : cases) {
        for (const std::string& text : c.typed) {
            for (size_t n = 0; n <= text.size(); ++n) {
                SCOPED_TRACE(text.substr(0, n));
                c.field->SetValue(wxString::FromUTF8(text.substr(0, n)));
                guitest::runPostedCalls();
                EXPECT_EQ(frame_->GetSize().x, width);
                EXPECT_EQ(frame_->connectButton->GetScreenPosition(), connect);
                EXPECT_EQ(frame_->saveButton->GetScreenPosition(), save);
            }
        }
    }
    expectFitted(*frame_, *frame_->settingsPanel);
}

// ---- Themes and font sizes: ctest runs these again under a dark theme and with larger fonts.

// WCAG's relative luminance of a colour as the screen shows it.
double luminance(const wxColour& colour) {
    const auto linear = [](unsigned char channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.Red()) + 0.7152 * linear(colour.Green()) +
           0.0722 * linear(colour.Blue());
}

double contrast(const wxColour& a, const wxColour& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pixels of the screen in `area`, as shown.
wxImage screenPixels(const wxRect& area) {
    wxBitmap bitmap(area.width, area.height, 24);
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    }
    return bitmap.ConvertToImage();
}

// The contrast of text drawn in `pixels` against its background: the most common colour is the
// background, the colour furthest from it the text's own (the glyphs' edges are blends of both).
double textContrast(const wxImage& pixels) {
    std::map<unsigned long, int> counts;
    for (int y = 0; y < pixels.GetHeight(); ++y) {
        for (int x = 0; x < pixels.GetWidth(); ++x) {
            ++counts[wxColour(pixels.GetRed(x, y), pixels.GetGreen(x, y), pixels.GetBlue(x, y))
                         .GetRGB()];
        }
    }
    if (counts.empty()) return 0;
    wxColour background;
    background.SetRGB(std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                          return a.second < b.second;
                      })->first);
    double best = 1;
    for (const auto& [rgb, count] : counts) {
        wxColour colour;
        colour.SetRGB(rgb);
        best = std::max(best, contrast(colour, background));
    }
    return best;
}

// The statistics link is drawn in the theme's link colour, readable on the field whatever the
// theme: WCAG's 4.5:1 for text, measured on the pixels of the screen.
TEST_F(MainFrameTest, ThemeStatisticsLinkIsReadable) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    wxTextCtrl& link = panel.statsField();
    ASSERT_TRUE(link.IsShown());
    ASSERT_FALSE(link.GetValue().empty());
    frame_->Raise();
    frame_->Refresh();
    frame_->Update();
    guitest::runPostedCalls();
    // The middle of the field, clear of its border: the text and the background it is drawn on.
    // Taken afresh each time: a status poll may lay the window out anew meanwhile.
    const auto textArea = [&link] {
        const wxRect field = link.GetScreenRect();
        const int textHeight = link.GetTextExtent(link.GetValue()).y;
        const int inset = std::max(6, (field.height - textHeight) / 2);
        return wxRect(field.x + inset, field.y + inset, field.width - 2 * inset,
                      field.height - 2 * inset);
    };
    ASSERT_GT(textArea().width, 0);
    ASSERT_GT(textArea().height, 0);
    double measured = 0;
    // Drawing reaches the screen when the toolkit gets round to it.
    guitest::pumpUntil([&] { return (measured = textContrast(screenPixels(textArea()))) >= 4.5; },
                       std::chrono::seconds(10));
    EXPECT_GE(measured, 4.5) << "link " << link.GetForegroundColour().GetAsString(wxC2S_HTML_SYNTAX)
                             << " on " << link.GetBackgroundColour().GetAsString(wxC2S_HTML_SYNTAX)
                             << ", measured at " << textArea().x << "," << textArea().y << " "
                             << textArea().width << "x" << textArea().height << ", frame at "
                             << frame_->GetScreenRect().x << "," << frame_->GetScreenRect().y << " "
                             << frame_->GetSize().x << "x" << frame_->GetSize().y << ", value \""
                             << link.GetValue() << "\"";
}

// With larger fonts (GDK_DPI_SCALE) the text fields grow with their text, and the notes wrap at a
// width that grows with it too, instead of into a narrow column.
TEST_F(MainFrameTest, FontScaleFieldsAndNotesGrowWithTheText) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad(everyRowDevice());
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    std::vector<wxWindow*> controls;
    shownControls(frame_, frame_->GetStatusBar(), controls);
    int fields = 0;
    for (wxWindow* control : controls) {
        auto* field = dynamic_cast<wxTextCtrl*>(control);
        if (field == nullptr) continue;
        ++fields;
        // Room for a line of text, a border and a little space on each side.
        const int textHeight = field->GetTextExtent("Ag").y;
        EXPECT_GE(field->GetSize().y, textHeight + 6)
            << "the field holding \"" << field->GetValue() << "\"";
    }
    EXPECT_GE(fields, 6);
    // The notes' column gives up width for the larger text rather than push the window past
    // a laptop's screen.
    EXPECT_LE(frame_->GetSize().x, wxDisplay(0u).GetClientArea().width);
    // Wrapped, a note is still a few dozen characters wide.
    const int averageCharWidth = frame_->settingsPanel->GetCharWidth();
    ASSERT_TRUE(panel.note().IsShown());
    for (wxStaticText* note :
         {&panel.note(), &panel.receiverRemarks(), &panel.noDataNotice(), &panel.powerNotice()}) {
        if (!note->IsShown()) continue;
        EXPECT_GE(note->GetSize().x, 30 * averageCharWidth) << guitest::text(*note);
    }
}

// ---- Closing

// Closed while a save is being written, the window lets the save finish and then closes: cut
// off, the device would be left with part of the settings.
TEST_F(MainFrameTest, ClosingDuringASaveWaitsForTheSaveThenCloses) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    panel.callsign().ChangeValue("Q9XYZ");
    panel.locator().ChangeValue("IO91");
    vsim::Faults slow;
    slow.delayMs = 60;
    sim().setFaults(slow);
    bool destroyed = false;
    frame_->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) destroyed = true;
        event.Skip();
    });
    frame_->click(frame_->saveButton);
    ASSERT_TRUE(guitest::pumpUntil([&] { return countRequests(sim(), MsgType::WriteVar) >= 1; }));
    frame_->Close();
    EXPECT_FALSE(destroyed || wxTheApp->IsScheduledForDestruction(frame_));
    EXPECT_EQ(frame_->statusBarText(),
              "Saving... the window closes once the Varnel has the settings.");
    ASSERT_TRUE(guitest::pumpUntil(
        [&] { return destroyed || wxTheApp->IsScheduledForDestruction(frame_); }));
    EXPECT_EQ(sim().variable(VarId::Callsign), text("Q9XYZ"));
    EXPECT_EQ(sim().variable(VarId::Locator), text("IO91"));
    if (!destroyed) wxTheApp->ProcessIdle();
    if (!destroyed) delete frame_;
    frame_ = nullptr;
}

// Jobs hold the device model; a window that closes while they run must neither crash, nor
// hang, nor leave them posting to it (AddressSanitizer catches a closure that still does).
TEST_F(MainFrameTest, ClosingWhileJobsAreUnderWay) {
    GUITEST_REQUIRE_DEVICE();
    enum class During { Connect, Load, StatusPolls };
    for (const During during : {During::Connect, During::Load, During::StatusPolls}) {
        SCOPED_TRACE(static_cast<int>(during));
        if (during == During::StatusPolls) {
            connectAndLoad();
        } else {
            plugIn();
            openWindow();
        }
        // Lost replies keep a request of the connect job or of a poll in its retries for a
        // while; slow ones spread the load job's many requests out.
        vsim::Faults faults;
        if (during == During::Load) {
            faults.delayMs = 60;
        } else {
            faults.dropEvery = 1;
        }
        sim().setFaults(faults);
        sim().clearRequests();
        if (during != During::StatusPolls) frame_->click(frame_->connectButton);
        const uint32_t awaited = during == During::Connect ? MsgType::GetMode
                                 : during == During::Load  ? MsgType::ReadVar
                                                           : MsgType::GetMode;
        ASSERT_TRUE(guitest::pumpUntil([&] { return countRequests(sim(), awaited) >= 1; }));

        std::weak_ptr<DeviceModel> model = frame_->model;
        delete frame_;
        frame_ = nullptr;
        EXPECT_TRUE(model.expired()) << "a job outlived its window";
        // The jobs ended with their model; a closure they posted to the window would run before
        // this one.
        guitest::runPostedCalls();
        device_.reset();
    }
}

// ---- Who hears me?

// What the "Who hears me?" dialog showed once its answer was in.
class ExpectSpots : public wxExpectModalBase<SpotsDialog, ExpectSpots> {
public:
    ExpectSpots(std::vector<std::string>& receivers, std::string& note)
        : receivers_(&receivers), note_(&note) {}

protected:
    int OnInvoked(SpotsDialog* dialog) const override {
        SpotsDialogTestAccess d(*dialog);
        EXPECT_TRUE(guitest::pumpUntil([&] { return d.ended(); })) << d.status();
        *receivers_ = d.column(0);
        *note_ = d.note();
        return wxID_CLOSE;
    }

private:
    std::vector<std::string>* receivers_;
    std::string* note_;
};

// The dialog asks for the callsign the device holds, the one receivers hear, not an edit not yet
// saved, and sets what they decode against the device's locator. Without a device it is not
// offered.
TEST_F(MainFrameTest, WhoHearsMeAsksForTheCallsignTheDeviceHolds) {
    GUITEST_REQUIRE_DEVICE();
    REQUIRE_TEST_DATABASE();
    vsim::SimConfig config = configured();
    config.variables[VarId::Callsign] = text("K1ABC");
    config.variables[VarId::Locator] = text("JJ01");
    connectAndLoad(config);
    frame_->spotsServer = testDatabase()->url();
    ASSERT_TRUE(frame_->whoHearsMeButton->IsEnabled());
    BoxWSPRSettingsTestAccess panel(*frame_->settingsPanel);
    panel.callsign().ChangeValue("Q9XYZ");
    std::vector<std::string> receivers;
    std::string note;
    wxTEST_DIALOG(frame_->click(frame_->whoHearsMeButton), ExpectSpots(receivers, note));
    EXPECT_EQ(receivers, (std::vector<std::string>{"N1FAR", "B2NEAR", "C3SOUTH"}));
    EXPECT_NE(note.find("JJ01"), std::string::npos) << note;
    panel.callsign().ChangeValue("K1ABC");
    frame_->setDisconnected();
    EXPECT_FALSE(frame_->whoHearsMeButton->IsEnabled());
}

}  // namespace
