// End-to-end tests: the real varnel-config program, on a virtual X display, against the
// simulated Varnel behind the virtual serial port, driven the way a person drives it (keys and
// clicks injected into the display) and watched the way a screen reader watches it (the
// accessibility tree), with the device's own state read directly from the simulator. A screenshot
// of each stage goes to screens/<test>/ in the build folder.
//
// Run under `xvfb-run -a dbus-run-session --` as root (ctest does): the program needs a display,
// the accessibility tree needs a session bus, and the virtual serial port needs a private mount
// namespace, which the program inherits from this process.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "atspi_reader.h"
#include "desktop.h"
#include "devicelink/message_types.h"
#include "settings/band_table.h"
#include "sim/hex_image_gen.h"
#include "sim/sim_device.h"
#include "sim/vserial.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Accessible;
using e2e::AccessibleNode;
using e2e::AtState::Focused;
using e2e::AtState::Sensitive;
using e2e::AtState::Showing;

// Exit status that tells ctest the tests were skipped (no root for the virtual serial port).
constexpr int kSkippedExitCode = 77;

std::string& namespaceProblem() {
    static std::string problem;
    return problem;
}

// Polls `done` until it holds or `limit` passes; returns whether it held. An exception from
// `done` (an object that has not appeared yet, or has gone) counts as "not yet"; the last one is
// kept in `why` for the failure message.
bool waitUntil(std::chrono::milliseconds limit, const std::function<bool()>& done,
               std::string* why = nullptr, std::chrono::milliseconds interval = 150ms) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        try {
            if (done()) return true;
        } catch (const std::exception& error) {
            if (why != nullptr) *why = error.what();
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

std::string bytesText(const std::optional<DeviceComm::Bytes>& value) {
    if (!value) return "<no such variable>";
    return std::string(value->begin(), value->end());
}

uint64_t bytesNumber(const std::optional<DeviceComm::Bytes>& value) {
    uint64_t number = 0;
    if (!value) return number;
    for (size_t i = value->size(); i-- > 0;) number = number << 8 | (*value)[i];
    return number;
}

// The status line the window owes the user for what the device reports.
std::string statusLine(const vsim::Status& status) {
    switch (status.code) {
        case DeviceStatus::WaitingToStart:
            return "Status: WSPR mode, waiting to start";
        case DeviceStatus::Active:
            return std::string("Status: WSPR mode active") +
                   (status.detail == 0   ? ", waiting for next transmit timeslot"
                    : status.detail == 1 ? ", transmitting"
                                         : "");
        case DeviceStatus::NotConfigured:
            return "Status: WSPR settings not yet configured";
        case DeviceStatus::TestRF:
            return "Status: test mode - RF output";
        default:
            return "<status " + std::to_string(status.code) + ">";
    }
}

const std::string kDisconnectedFirmwareLine = "Firmware version: none (disconnected)";

// The environment of the program: ours, with the modem-line shim preloaded (it lets the real
// libserialport open the pseudo-terminal), the accessibility bridge allowed, X11 and English
// texts.
std::vector<std::string> programEnvironment() {
    std::vector<std::string> env;
    std::string preload = E2E_PRELOAD, asanOptions = "verify_asan_link_order=0";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string item = *entry;
        const auto is = [&item](const char* name) { return item.rfind(name, 0) == 0; };
        if (is("LD_PRELOAD=")) {
            preload += ":" + item.substr(11);
        } else if (is("ASAN_OPTIONS=")) {
            asanOptions = item.substr(13) + ":" + asanOptions;
        } else if (!is("NO_AT_BRIDGE=") && !is("GTK_A11Y=") && !is("GDK_BACKEND=") &&
                   !is("LC_ALL=") && !is("LANGUAGE=")) {
            env.push_back(item);
        }
    }
    env.push_back("LD_PRELOAD=" + preload);
    // A sanitizer runtime insists on coming first among the libraries; the shim is harmless.
    env.push_back("ASAN_OPTIONS=" + asanOptions);
    env.push_back("GDK_BACKEND=x11");
    env.push_back("LC_ALL=C.UTF-8");
    return env;
}

// The controls of the main window the tests use, found once per program run.
struct MainWindow {
    Accessible frame;
    Accessible portList;
    Accessible connect;
    Accessible firmwareLabel;
    Accessible statusLabel;
    Accessible updateFirmware;
    Accessible save;
    Accessible callsign;
    Accessible locator;
    Accessible band;
    unsigned long xWindow = 0;
};

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!namespaceProblem().empty()) {
            GTEST_SKIP() << "needs the simulated device's serial port: " << namespaceProblem();
        }
        const char* display = std::getenv("DISPLAY");
        ASSERT_TRUE(display != nullptr && *display != '\0')
            << "no X display: run under xvfb-run -a dbus-run-session --";
        ASSERT_NO_THROW(atspi = std::make_unique<e2e::AtspiReader>());

        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        screens = std::string(E2E_OUTPUT_DIR) + "/screens/" + info->name();
        std::filesystem::remove_all(screens);
        std::filesystem::create_directories(screens);
        logPath = std::string(E2E_OUTPUT_DIR) + "/" + info->name() + ".log";
    }

    void TearDown() override {
        if (app) {
            const bool wasRunning = app->running();
            app->stop();
            // The toolkit's complaints about how the program uses it (GTK, GDK, GLib) are faults
            // of the program's, even when nothing on the screen shows them.
            const std::vector<std::string> complaints = criticalLines();
            EXPECT_TRUE(complaints.empty())
                << complaints.size() << " CRITICAL lines, the first: " << complaints.front();
            if (HasFailure()) {
                std::printf("varnel-config %s; its output is in %s\n",
                            wasRunning ? "was running" : ("had ended: " + app->endedHow()).c_str(),
                            logPath.c_str());
            }
        }
        app.reset();
        port.reset();
        sim.reset();
    }

    // Puts the simulated device behind /dev/ttyVSIM0, starts the program and finds its window.
    void startProgram(vsim::SimConfig config = vsim::SimConfig()) {
        sim = std::make_unique<vsim::SimDevice>(std::move(config));
        port = std::make_unique<vsim::VirtualPort>(sim->slavePath());
        app = std::make_unique<e2e::ChildProcess>(std::vector<std::string>{E2E_PROGRAM},
                                                  programEnvironment(), logPath);

        Accessible root;
        std::string why;
        ASSERT_TRUE(waitUntil(
            40s,
            [&] {
                if (!app->running()) return true;
                const auto found = atspi->applicationOf(app->pid());
                if (!found) return false;
                root = *found;
                for (const Accessible& top : atspi->children(root)) {
                    if (atspi->name(top).rfind("Varnel settings", 0) == 0) {
                        main.frame = top;
                        return true;
                    }
                }
                return false;
            },
            &why))
            << "the main window did not appear in the accessibility tree: " << why;
        ASSERT_TRUE(app->running()) << "varnel-config ended at start: " << app->endedHow();
        appRoot = root;
        // The title carries the version of the top CMakeLists.txt's project().
        EXPECT_EQ(atspi->name(main.frame), "Varnel settings - v1.2.4");

        const AccessibleNode tree = atspi->snapshot(main.frame);
        const auto named = [](const std::string& name) {
            return [name](const AccessibleNode& node) { return node.name == name; };
        };
        const auto role = [](const std::string& role) {
            return [role](const AccessibleNode& node) { return node.role == role; };
        };
        const auto take = [&tree](const AccessibleNode* node, Accessible& out, const char* what) {
            if (node == nullptr) {
                ADD_FAILURE() << "no " << what << " in the main window:\n"
                              << e2e::describeTree(tree);
                return;
            }
            out = node->object;
        };
        take(e2e::findNode(tree, role("combo box")), main.portList, "port list");
        take(e2e::findNode(tree, named("Connect")), main.connect, "Connect button");
        const auto firmwareLine = [](const AccessibleNode& node) {
            return node.role == "label" && node.name.rfind("Firmware version:", 0) == 0;
        };
        take(e2e::findNode(tree, firmwareLine), main.firmwareLabel, "firmware version line");
        take(e2e::findNodeAfter(tree, firmwareLine), main.statusLabel, "status line");
        take(e2e::findNode(tree, named("Update firmware")), main.updateFirmware,
             "Update firmware button");
        take(e2e::findNode(tree, named("Save WSPR settings")), main.save, "Save button");
        take(e2e::findNodeAfter(tree, named("WSPR callsign:")), main.callsign, "callsign field");
        take(e2e::findNodeAfter(tree, named("Locator:")), main.locator, "locator field");
        take(e2e::findNodeAfter(tree, named("Band:")), main.band, "band selector");
        if (HasFailure()) return;

        ASSERT_TRUE(waitUntil(10s, [&] {
            const auto windows = e2e::findWindows("^Varnel settings");
            if (windows.empty()) return false;
            main.xWindow = windows.front();
            return true;
        })) << "the main window is not on the display";
    }

    void screenshot(const std::string& stage) {
        char name[64];
        std::snprintf(name, sizeof name, "/%02d-%s.png", ++shots, stage.c_str());
        try {
            e2e::saveScreenshot(screens + name);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "screenshot " << stage << ": " << error.what();
        }
    }

    // Top-level windows of the program other than the main window, with the texts they show:
    // the message boxes and dialogs that are open.
    std::string otherWindows() {
        std::string out;
        for (const Accessible& top : atspi->children(appRoot)) {
            if (top.path == main.frame.path || (atspi->states(top) & Showing) == 0) continue;
            out += e2e::describeTree(atspi->snapshot(top));
        }
        return out;
    }

    // Waits for `done` while no other window opens; a message box that appears instead (an
    // error, a question) ends the wait at once, and `why` then holds what it says.
    bool waitWithoutDialogs(std::chrono::milliseconds limit, const std::function<bool()>& done,
                            std::string& why, std::chrono::milliseconds interval = 150ms) {
        bool dialog = false;
        const bool held = waitUntil(
            limit,
            [&] {
                if (done()) return true;
                const std::string others = otherWindows();
                if (others.empty()) return false;
                why = "a window opened:\n" + others;
                dialog = true;
                return true;
            },
            &why, interval);
        return held && !dialog;
    }

    // The top-level window with this title, once it shows, as a snapshot of its contents.
    bool waitForWindow(const std::string& title, std::chrono::milliseconds limit,
                       AccessibleNode& out) {
        return waitUntil(limit, [&] {
            for (const Accessible& top : atspi->children(appRoot)) {
                if (atspi->name(top) == title && (atspi->states(top) & Showing) != 0) {
                    out = atspi->snapshot(top);
                    return true;
                }
            }
            return false;
        });
    }

    unsigned long xWindowOf(const std::string& title) {
        unsigned long id = 0;
        waitUntil(10s, [&] {
            const auto windows = e2e::findWindows("^" + title + "$");
            if (!windows.empty()) id = windows.front();
            return id != 0;
        });
        return id;
    }

    bool hasState(const Accessible& object, uint64_t state) {
        return (atspi->states(object) & state) != 0;
    }

    void clickOn(const Accessible& object) {
        const e2e::ScreenBox box = atspi->extents(object);
        e2e::clickAt(box.centreX(), box.centreY());
    }

    // Types into a text field as a person does: click into it, select what is there, type over.
    void replaceFieldText(const Accessible& field, const std::string& text) {
        clickOn(field);
        e2e::pressKey("ctrl+a");
        e2e::typeText(text);
        std::string shown;
        EXPECT_TRUE(waitUntil(5s, [&] { return (shown = atspi->text(field)) == text; }))
            << "the field shows \"" << shown << "\" after typing \"" << text << "\"";
    }

    // Picks an entry of a drop-down with the mouse: open its list, click the entry.
    void chooseFromDropDown(const Accessible& dropDown, const std::string& entry) {
        // On the arrow: a read-only combo box takes a click on its text as a click into a field.
        const e2e::ScreenBox box = atspi->extents(dropDown);
        e2e::clickAt(box.x + box.width - box.height / 2, box.centreY());
        Accessible item;
        std::string entries;
        ASSERT_TRUE(waitUntil(5s,
                              [&] {
                                  const AccessibleNode tree = atspi->snapshot(dropDown, true);
                                  const AccessibleNode* node =
                                      e2e::findNode(tree, [&](const AccessibleNode& n) {
                                          return n.role == "menu item" && n.name == entry;
                                      });
                                  entries = e2e::describeTree(tree);
                                  if (node == nullptr || !hasState(node->object, Showing))
                                      return false;
                                  item = node->object;
                                  return true;
                              }))
            << "\"" << entry << "\" is not offered:\n"
            << entries;
        clickOn(item);
        std::string shown;
        ASSERT_TRUE(waitUntil(5s, [&] { return (shown = atspi->name(dropDown)) == entry; }))
            << "the drop-down shows \"" << shown << "\" after choosing \"" << entry << "\"";
    }

    // Stage 1: connect from the keyboard. The port list has the focus at start and has chosen the
    // Varnel's port by itself; Tab moves to Connect, Return presses it.
    void connectByKeyboard() {
        std::string portShown;
        ASSERT_TRUE(waitUntil(10s,
                              [&] {
                                  portShown = atspi->name(main.portList);
                                  return portShown == port->devicePath() + " (Varnel)";
                              }))
            << "the port list shows \"" << portShown << "\"";
        ASSERT_FALSE(hasState(main.save, Sensitive)) << "Save is enabled before a connection";

        e2e::focusWindow(main.xWindow);
        e2e::pressKey("Tab");
        ASSERT_TRUE(waitUntil(5s, [&] { return hasState(main.connect, Focused); }))
            << "Tab from the port list did not reach Connect";
        e2e::pressKey("Return");

        const std::string firmwareLine = "Firmware version: " + sim->runningVersion().text();
        std::string shown, why;
        ASSERT_TRUE(waitWithoutDialogs(
            20s, [&] { return (shown = atspi->name(main.firmwareLabel)) == firmwareLine; }, why))
            << "the firmware line reads \"" << shown << "\", not \"" << firmwareLine << "\"; "
            << why;
        ASSERT_TRUE(waitWithoutDialogs(
            10s,
            [&] {
                shown = atspi->name(main.statusLabel);
                return hasState(main.statusLabel, Showing) && shown == statusLine(sim->status());
            },
            why))
            << "the status line reads \"" << shown << "\", the device reports \""
            << statusLine(sim->status()) << "\"; " << why;
        EXPECT_TRUE(hasState(main.save, Sensitive));
        EXPECT_TRUE(hasState(main.updateFirmware, Sensitive));
    }

    std::unique_ptr<e2e::AtspiReader> atspi;
    std::unique_ptr<vsim::SimDevice> sim;
    std::unique_ptr<vsim::VirtualPort> port;
    std::unique_ptr<e2e::ChildProcess> app;
    Accessible appRoot;
    MainWindow main;
    std::string screens;
    std::string logPath;
    int shots = 0;

    std::vector<std::string> criticalLines() const {
        std::ifstream log(logPath);
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);) {
            if (line.find("-CRITICAL **") != std::string::npos) lines.push_back(line);
        }
        return lines;
    }

    // The attempts the program's serial link reported as failed, in its output so far.
    size_t failedAttemptsLogged() const {
        std::ifstream log(logPath);
        size_t failed = 0;
        for (std::string line; std::getline(log, line);) {
            failed += line.find(" Communication failed: ") != std::string::npos;
        }
        return failed;
    }
};

// Stages 1, 2 and 5: connect, edit and save the settings, pull the cable.
TEST_F(EndToEnd, SettingsReachTheDeviceAndAnUnplugDisconnects) {
    vsim::SimConfig config;
    config.variables[VarId::Options] = {1};  // a 6-character locator, once one is typed
    ASSERT_NO_FATAL_FAILURE(startProgram(config));
    screenshot("started");
    ASSERT_NO_FATAL_FAILURE(connectByKeyboard());
    screenshot("connected");

    const std::string callsign = "Q9XYZ", locator = "IO91wm";
    const Band& band = *BandTable::instance().bandByCode(6);  // 30 m: never the factory band
    ASSERT_FALSE(band.contains(bytesNumber(sim->variable(VarId::Frequency))))
        << "the device already transmits on the band the test moves it to";

    e2e::focusWindow(main.xWindow);
    ASSERT_NO_FATAL_FAILURE(replaceFieldText(main.callsign, callsign));
    ASSERT_NO_FATAL_FAILURE(replaceFieldText(main.locator, locator));
    ASSERT_NO_FATAL_FAILURE(chooseFromDropDown(main.band, "30m / 10 MHz"));
    screenshot("edited");
    // The note's "&" is text: read as the screen shows it, not as the program set it.
    const std::string extendedNote = "Will use extended WSPR (type 1 & 3 messages).";
    std::string note;
    const auto isNote = [](const AccessibleNode& node) {
        return node.role == "label" && node.name.rfind("Will use ", 0) == 0;
    };
    EXPECT_TRUE(waitUntil(5s,
                          [&] {
                              const AccessibleNode tree = atspi->snapshot(main.frame);
                              const AccessibleNode* found = e2e::findNode(tree, isNote);
                              return found != nullptr && (note = found->name) == extendedNote;
                          }))
        << "the message-type note reads \"" << note << "\"";

    clickOn(main.save);
    std::string why;
    ASSERT_TRUE(waitWithoutDialogs(
        20s,
        [&] {
            return bytesText(sim->variable(VarId::Callsign)) == callsign &&
                   hasState(main.save, Sensitive);
        },
        why))
        << "the save did not finish; " << why;
    EXPECT_EQ(bytesText(sim->variable(VarId::Callsign)), callsign);
    EXPECT_EQ(bytesText(sim->variable(VarId::Locator)), locator);
    const uint64_t frequency = bytesNumber(sim->variable(VarId::Frequency));
    EXPECT_TRUE(band.contains(frequency))
        << frequency << " Hz is outside the chosen band " << bandLabel(band);

    // Now configured, the device starts its WSPR cycle and the status line follows.
    std::string shown;
    EXPECT_TRUE(waitUntil(10s,
                          [&] {
                              return (shown = atspi->name(main.statusLabel)) ==
                                         statusLine(sim->status()) &&
                                     sim->status().code == DeviceStatus::Active;
                          }))
        << "the status line reads \"" << shown << "\"";
    screenshot("saved");

    // Stage 5: the cable is pulled as a request comes in, two requests from now.
    vsim::Faults unplug;
    unplug.vanishAfter = 2;
    sim->setFaults(unplug);
    ASSERT_TRUE(waitUntil(10s, [&] { return sim->vanished(); })) << "no status poll came";
    // The window forgives three failed status polls and gives up at the fourth; the GUI tests
    // count those polls (MainFrameTest.ThreeFailedPollsAreForgivenAFourthDisconnects). Here it
    // must give up in the end, without a dialog: how soon depends on the machine's load.
    ASSERT_TRUE(waitWithoutDialogs(
        30s, [&] { return (shown = atspi->name(main.firmwareLabel)) == kDisconnectedFirmwareLine; },
        why, 50ms))
        << "the window still shows \"" << shown << "\" after the device went; " << why;
    EXPECT_TRUE(hasState(main.connect, Sensitive));
    EXPECT_FALSE(hasState(main.save, Sensitive));
    EXPECT_FALSE(hasState(main.updateFirmware, Sensitive));
    EXPECT_TRUE(waitUntil(5s, [&] { return !hasState(main.statusLabel, Showing); }))
        << "the status line still shows \"" << atspi->name(main.statusLabel) << "\"";
    EXPECT_EQ(otherWindows(), "") << "a failed status poll is not the user's business";
    screenshot("unplugged");
}

// Stage 3: a newer image chosen through the chooser and the file dialog, programmed behind the
// progress dialog; the window reconnects to the device now running it.
TEST_F(EndToEnd, FirmwareUpdateFromAChosenFileRunsTheNewVersion) {
    vsim::SimConfig config;
    // A slow erase keeps the progress dialog on one step long enough to be read.
    config.eraseMs = 3000;
    ASSERT_NO_FATAL_FAILURE(startProgram(config));
    ASSERT_NO_FATAL_FAILURE(connectByKeyboard());
    screenshot("connected");

    vsim::HexImageOptions image;
    image.version = FirmwareVersion{1, 2, 0, 20190301};
    const std::string imagePath = std::string(E2E_OUTPUT_DIR) + "/firmware-1.2.0.hex";
    vsim::writeHexImageFile(image, imagePath);
    const vsim::Version newVersion{1, 2, 0, 20190301};
    ASSERT_TRUE(sim->runningVersion() < newVersion);

    e2e::focusWindow(main.xWindow);
    clickOn(main.updateFirmware);
    AccessibleNode chooser;
    ASSERT_TRUE(waitForWindow("Select new firmware", 10s, chooser))
        << "no firmware chooser; other windows:\n"
        << otherWindows();
    const AccessibleNode* open = e2e::findNode(chooser, [](const AccessibleNode& node) {
        return node.role == "push button" && node.name == "Open";
    });
    const AccessibleNode* newVersionLabel = e2e::findNodeAfter(
        chooser, [](const AccessibleNode& node) { return node.name == "Update version:"; });
    const AccessibleNode* ok = e2e::findNode(chooser, [](const AccessibleNode& node) {
        return node.role == "push button" && node.name == "OK";
    });
    ASSERT_TRUE(open != nullptr && newVersionLabel != nullptr && ok != nullptr)
        << "the chooser lacks Open, OK or the update version:\n"
        << e2e::describeTree(chooser);
    const unsigned long chooserWindow = xWindowOf("Select new firmware");
    ASSERT_NE(chooserWindow, 0u);
    e2e::focusWindow(chooserWindow);
    clickOn(open->object);

    // The file dialog takes a typed path after Ctrl+L.
    const unsigned long fileDialog = xWindowOf("Open firmware file");
    ASSERT_NE(fileDialog, 0u) << "no file dialog; other windows:\n" << otherWindows();
    e2e::focusWindow(fileDialog);
    e2e::pressKey("ctrl+l");
    e2e::typeText(imagePath);
    e2e::pressKey("Return");

    std::string shown;
    ASSERT_TRUE(waitUntil(
        10s, [&] { return (shown = atspi->name(newVersionLabel->object)) == newVersion.text(); }))
        << "the chooser shows \"" << shown << "\" as the update version; other windows:\n"
        << otherWindows();
    screenshot("chosen");
    e2e::focusWindow(chooserWindow);
    clickOn(ok->object);

    // The progress dialog tells each step; the erase is slow enough to be caught.
    AccessibleNode progress;
    ASSERT_TRUE(waitForWindow("Varnel Firmware Update", 15s, progress))
        << "no progress dialog; other windows:\n"
        << otherWindows();
    const AccessibleNode* step =
        e2e::findNode(progress, [](const AccessibleNode& node) { return node.role == "label"; });
    ASSERT_NE(step, nullptr) << e2e::describeTree(progress);
    const std::string erasing = "Erasing (may take a few seconds)";
    EXPECT_TRUE(waitUntil(10s, [&] { return (shown = atspi->name(step->object)) == erasing; }))
        << "the progress dialog shows \"" << shown << "\", not \"" << erasing << "\"";
    screenshot("updating");
    // Meanwhile the window says it is updating, not what the device ran before.
    const std::string updatingLine = "Firmware version: updating to " + newVersion.text() + "...";
    EXPECT_EQ(atspi->name(main.firmwareLabel), updatingLine);
    ASSERT_TRUE(waitUntil(120s, [] {
        return e2e::findWindows("^Varnel Firmware Update$").empty();
    })) << "the progress dialog is still up";

    const std::string firmwareLine = "Firmware version: " + newVersion.text();
    std::string why;
    ASSERT_TRUE(waitWithoutDialogs(
        30s, [&] { return (shown = atspi->name(main.firmwareLabel)) == firmwareLine; }, why))
        << "the firmware line reads \"" << shown << "\", not \"" << firmwareLine << "\"; " << why;
    EXPECT_EQ(sim->runningVersion(), newVersion);
    EXPECT_EQ(sim->mode(), DeviceMode::Application);
    // The new version shows once the reconnect has read it; Save waits for the settings' load.
    EXPECT_TRUE(waitUntil(10s, [&] { return hasState(main.save, Sensitive); }))
        << "the window did not reconnect fully";
    screenshot("updated");
}

// By keys alone: Alt with the underlined letters reaches Connect, the callsign field, the band
// (one Tab stop, stepped with Down) and the close question's answers. Ctrl+Q with the edits
// unsaved asks first; Cancel keeps the window and the edits, Save sends them and then closes.
TEST_F(EndToEnd, KeysAloneEditSaveAndQuit) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    std::string portShown;
    ASSERT_TRUE(waitUntil(10s,
                          [&] {
                              portShown = atspi->name(main.portList);
                              return portShown == port->devicePath() + " (Varnel)";
                          }))
        << "the port list shows \"" << portShown << "\"";
    e2e::focusWindow(main.xWindow);
    e2e::pressKey("alt+c");
    const std::string firmwareLine = "Firmware version: " + sim->runningVersion().text();
    std::string shown, why;
    ASSERT_TRUE(waitWithoutDialogs(
        20s,
        [&] {
            return (shown = atspi->name(main.firmwareLabel)) == firmwareLine &&
                   hasState(main.save, Sensitive);
        },
        why))
        << "Alt+C did not connect: the firmware line reads \"" << shown << "\"; " << why;

    const std::string before = bytesText(sim->variable(VarId::Callsign));
    const uint64_t frequencyBefore = bytesNumber(sim->variable(VarId::Frequency));
    const std::string callsign = "Q9KEY";
    ASSERT_NE(before, callsign);
    e2e::pressKey("alt+w");
    ASSERT_TRUE(waitUntil(5s, [&] { return hasState(main.callsign, Focused); }))
        << "Alt+W did not reach the callsign field";
    e2e::pressKey("ctrl+a");
    e2e::typeText(callsign);
    ASSERT_TRUE(waitUntil(5s, [&] { return (shown = atspi->text(main.callsign)) == callsign; }))
        << "the callsign field shows \"" << shown << "\"";
    // The factory left the locator empty, and a save needs one.
    e2e::pressKey("alt+l");
    ASSERT_TRUE(waitUntil(5s, [&] { return hasState(main.locator, Focused); }))
        << "Alt+L did not reach the locator field";
    e2e::pressKey("ctrl+a");
    e2e::typeText("IO91");
    ASSERT_TRUE(waitUntil(5s, [&] { return (shown = atspi->text(main.locator)) == "IO91"; }))
        << "the locator field shows \"" << shown << "\"";
    // The bands are listed highest first: Down goes from the factory's 20 m to 30 m.
    const std::string bandBefore = atspi->name(main.band);
    e2e::pressKey("alt+b");
    // The focus is on the selector's text part, a child of the combo box.
    ASSERT_TRUE(waitUntil(5s,
                          [&] {
                              const AccessibleNode tree = atspi->snapshot(main.band);
                              return e2e::findNode(tree, [&](const AccessibleNode& node) {
                                         return hasState(node.object, Focused);
                                     }) != nullptr;
                          }))
        << "Alt+B did not reach the band selector:\n"
        << e2e::describeTree(atspi->snapshot(main.band));
    e2e::pressKey("Down");
    ASSERT_TRUE(waitUntil(5s, [&] { return (shown = atspi->name(main.band)) == "30m / 10 MHz"; }))
        << "Down on the band selector (it showed \"" << bandBefore << "\") left it at \"" << shown
        << "\"";
    screenshot("edited-by-keys");

    const auto answerCloseQuestion = [&](const char* key) {
        e2e::focusWindow(main.xWindow);
        e2e::pressKey("ctrl+q");
        // Its accessible name is GTK's "Question"; its title is the window's own.
        const unsigned long questionWindow = xWindowOf("Unsaved settings");
        ASSERT_NE(questionWindow, 0u) << "Ctrl+Q with unsaved edits asked nothing; other windows:\n"
                                      << otherWindows();
        e2e::focusWindow(questionWindow);
        screenshot(std::string("close-question-") + key);
        e2e::pressKey(key);
        ASSERT_TRUE(waitUntil(10s, [] { return e2e::findWindows("^Unsaved settings$").empty(); }))
            << key << " did not answer the close question";
    };

    ASSERT_NO_FATAL_FAILURE(answerCloseQuestion("alt+c"));
    EXPECT_TRUE(app->running()) << "Cancel closed the window: " << app->endedHow();
    EXPECT_EQ(atspi->text(main.callsign), callsign) << "Cancel lost the edit";
    EXPECT_EQ(bytesText(sim->variable(VarId::Callsign)), before) << "Cancel saved";

    ASSERT_NO_FATAL_FAILURE(answerCloseQuestion("alt+s"));
    ASSERT_TRUE(waitUntil(20s, [&] { return !app->running(); }))
        << "Save in the close question saved but left the window open; other windows:\n"
        << otherWindows();
    EXPECT_EQ(app->endedHow(), "exit 0");
    EXPECT_EQ(bytesText(sim->variable(VarId::Callsign)), callsign);
    EXPECT_EQ(bytesText(sim->variable(VarId::Locator)), "IO91");
    const uint64_t frequency = bytesNumber(sim->variable(VarId::Frequency));
    EXPECT_TRUE(BandTable::instance().bandByCode(6)->contains(frequency))
        << frequency << " Hz is not on 30 m (it was " << frequencyBefore << " Hz)";
}

// Stage 4: the RF test puts the device into its test mode while its dialog is open, and Escape
// ends the test with one stop request, after which the device hears no more test requests.
TEST_F(EndToEnd, RfTestRunsWhileItsDialogIsOpen) {
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(connectByKeyboard());

    e2e::focusWindow(main.xWindow);
    e2e::pressKey("ctrl+shift+t");
    AccessibleNode dialog;
    if (!waitForWindow("RF output test", 5s, dialog)) {
        ADD_FAILURE() << "Ctrl+Shift+T right after connecting opened no RF test dialog (the "
                         "Connect button had the focus and was disabled by the connect); other "
                         "windows:\n"
                      << otherWindows();
        // Moving the focus as a user would, to get on with the test.
        e2e::pressKey("Tab");
        e2e::pressKey("ctrl+shift+t");
        ASSERT_TRUE(waitForWindow("RF output test", 10s, dialog))
            << "Ctrl+Shift+T opened no RF test dialog; other windows:\n"
            << otherWindows();
    }

    // Opened for the first time in this run, the dialog sends its starting values at once.
    std::string why;
    ASSERT_TRUE(waitUntil(10s, [&] { return sim->rfTest().active; }))
        << "the device was not put into test mode";
    EXPECT_EQ(sim->rfTest().frequency, 14097100u);
    EXPECT_EQ(sim->rfTest().bias, 411u);
    EXPECT_EQ(sim->status().code, DeviceStatus::TestRF);
    const std::string testLine = statusLine({DeviceStatus::TestRF, 0});
    std::string shown;
    EXPECT_TRUE(waitUntil(10s, [&] { return (shown = atspi->name(main.statusLabel)) == testLine; }))
        << "the status line reads \"" << shown << "\" during the test";
    screenshot("rf-test");

    const unsigned long dialogWindow = xWindowOf("RF output test");
    ASSERT_NE(dialogWindow, 0u);
    e2e::focusWindow(dialogWindow);
    e2e::pressKey("Escape");
    ASSERT_TRUE(waitUntil(10s, [] { return e2e::findWindows("^RF output test$").empty(); }))
        << "Escape did not close the RF test dialog";
    ASSERT_TRUE(waitUntil(10s, [&] { return !sim->rfTest().active; }))
        << "the device is still transmitting its test signal";

    const DeviceComm::Bytes stop{1, 0};
    const auto testRequests = [&] {
        std::vector<DeviceComm::Bytes> payloads;
        for (const vsim::Request& request : sim->requests()) {
            if (request.type == MsgType::TestRF) payloads.push_back(request.payload);
        }
        return payloads;
    };
    // Whatever a late test job might still send would come within a poll or two.
    EXPECT_TRUE(waitWithoutDialogs(
        10s, [&] { return (shown = atspi->name(main.statusLabel)) != testLine; }, why))
        << "the status line still reads \"" << shown << "\"; " << why;
    const auto payloads = testRequests();
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads.back(), stop) << "a test request came after the stop";
    // One stop, sent again only after an attempt the program reported as failed (a loaded
    // machine can make the link's reply time-out pass).
    const auto stops = std::count(payloads.begin(), payloads.end(), stop);
    EXPECT_GE(stops, 1);
    EXPECT_LE(static_cast<size_t>(stops), 1 + failedAttemptsLogged());
    EXPECT_NE(sim->status().code, DeviceStatus::TestRF);
    screenshot("rf-stopped");
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts: only the calling thread moves into the new namespace.
    try {
        vsim::enterPrivateMountNamespace();
    } catch (const vsim::HarnessError& error) {
        namespaceProblem() = error.what();
        std::fprintf(stderr, "The end-to-end tests will be skipped: %s\n", error.what());
    }
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result == 0 && !namespaceProblem().empty() ? kSkippedExitCode : result;
}
