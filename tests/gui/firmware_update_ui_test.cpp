// The firmware chooser, the update behind its progress dialog, and the main window's update
// command, against the simulated device where a device is needed. Every modal dialog (message
// boxes, the file dialog, the chooser) is intercepted with wxTEST_DIALOG; any other one fails the
// test instead of waiting for a click. The progress dialog is not modal in that sense (it is
// shown, not run with ShowModal): what it shows is watched through FirmwareUpdate_runUi's watch.

#include "app/firmware_update_ui.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/testing.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/firmware_choose_dialog.h"
#include "app/timer_fn.h"
#include "app/varnel_config_frame.h"
#include "device/damaged_hex.h"
#include "device/device_fixture.h"
#include "device/device_values.h"
#include "devicelink/message_types.h"
#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/test_frame.h"
#include "jobs/test_rf_job.h"
#include "response_timeout.h"
#include "sim/hex_image_gen.h"

namespace {

using namespace std::chrono_literals;
using DeviceComm::Bytes;
using guitest::ExpectBox;
using guitest::ShownBox;
using guitest::TestFrame;

const std::string kInvalidFile = "The selected firmware file is invalid.";
const std::string kUnsupported = "That firmware does not support the currently connected device.";
const std::string kDowngradeText =
    "The selected firmware is older than the firmware currently on the Varnel. Are you sure you "
    "want to continue?";
const std::string kReinstallText =
    "The selected firmware is the version the Varnel already runs. Are you sure you want to "
    "continue?";

// ---- Modal dialogs

ShownBox errorBox(const std::string& message) { return {"Error", message, wxOK | wxICON_ERROR}; }

// Expects the chooser and answers as a user who picks `path` (none when empty) and then presses
// OK or Cancel. A message box the choice brings goes to the expectations after this one.
class ExpectChooser : public wxExpectModalBase<Dlg_FirmwareChoose, ExpectChooser> {
public:
    ExpectChooser(const std::string& path, int answer) : path_(path), answer_(answer) {}

protected:
    int OnInvoked(Dlg_FirmwareChoose* chooser) const override {
        if (!path_.empty()) chooser->chooseFile(path_);
        return answer_;
    }

private:
    std::string path_;
    int answer_;
};

// ---- Images and devices

constexpr FirmwareVersion kV109{1, 0, 9, 20170401};
constexpr FirmwareVersion kV120{1, 2, 0, 20190315};

FirmwareVersion fromSim(const vsim::Version& v) { return {v.major, v.minor, v.patch, v.buildDate}; }

// A device set up by its owner, running `firmware`, with a quick erase.
vsim::SimConfig configured(const FirmwareVersion& firmware = FirmwareVersion::V115) {
    vsim::SimConfig config;
    config.firmware = simVersion(firmware);
    config.eraseMs = 5;
    config.variables[VarId::Callsign] = text("Q1ABC");
    config.variables[VarId::Locator] = text("JO01");
    config.variables[VarId::ChangeCounter] = le(2, 8);
    config.variables[VarId::Frequency] = le(14097100, 8);
    config.variables[VarId::MaxRunTime] = le(604800, 8);
    return config;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Requests that only a firmware update sends.
size_t updateRequests(const vsim::SimDevice& sim) {
    size_t n = 0;
    for (const auto& request : sim.requests()) {
        n += request.type == MsgType::EnterBootloader || request.type == MsgType::EraseFlash ||
             request.type == MsgType::WriteHexRecord || request.type == MsgType::FlashCrc ||
             request.type == MsgType::WriteResetAddress;
    }
    return n;
}

// A model as a connect leaves it, without a device behind it.
DeviceInfo deviceOf(const FirmwareVersion& firmware, uint32_t variant, uint32_t revision) {
    DeviceInfo info;
    info.firmwareVersion = firmware;
    info.hardware.hardwareVariant = variant;
    info.hardware.hardwareRevision = revision;
    return info;
}

// What the progress dialog showed after one update.
struct ProgressSeen {
    int value;
    std::string message;
    std::string title;
    int range;
    bool shown;
};

// How the chooser set up its file dialog.
struct ShownFileDialog {
    std::string message;
    std::string wildcard;
    long style = 0;
    std::string initialPath;
};

// A chooser whose file dialog the test answers: the toolkit's dialog learns a path only from a
// real user. Each Open records how the dialog was set up and takes `answer`.
class ScriptedChooser : public Dlg_FirmwareChoose {
public:
    using Dlg_FirmwareChoose::Dlg_FirmwareChoose;

    // Presses the Open button with `answer` (a path, or nothing for Cancel) ready.
    void open(std::optional<std::string> answer) {
        answer_ = std::move(answer);
        auto* button = dynamic_cast<wxButton*>(guitest::findByLabelText(this, "Open"));
        ASSERT_NE(button, nullptr);
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    std::vector<ShownFileDialog> asked;

protected:
    std::optional<std::string> askForFile(wxFileDialog& dialog) override {
        // The base class keeps the path it was given; the native dialog answers only once shown.
        asked.push_back({dialog.GetMessage().utf8_string(), dialog.GetWildcard().utf8_string(),
                         dialog.GetWindowStyle(),
                         dialog.wxFileDialogBase::GetPath().utf8_string()});
        return answer_;
    }

private:
    std::optional<std::string> answer_;
};

class FirmwareUiTest : public testing::Test {
protected:
    void SetUp() override {
        rememberedFirmwarePath.clear();
        char pattern[] = "/tmp/firmware_ui_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }

    void TearDown() override {
        delete frame_;
        frame_ = nullptr;
        device_.reset();
        rememberedFirmwarePath.clear();
        for (const auto& path : files_) std::remove(path.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }

    std::string newPath() {
        files_.push_back(dir_ + "/image" + std::to_string(files_.size()) + ".hex");
        return files_.back();
    }

    // A small image carrying `version`; `path` is overwritten when given.
    std::string image(const FirmwareVersion& version, uint32_t programBytes = 512,
                      std::string path = "") {
        if (path.empty()) path = newPath();
        vsim::HexImageOptions options;
        options.version = version;
        options.programBytes = programBytes;
        vsim::writeHexImageFile(options, path);
        return path;
    }

    // Program bytes and a reset-address word, but nothing at the version address.
    std::string imageWithoutVersion(std::string path = "") {
        if (path.empty()) path = newPath();
        std::ofstream out(path, std::ios::trunc);
        out << ":020000041D00DD\n"  // extended linear address 0x1D00
               ":10000000000102030405060708090A0B0C0D0E0F78\n"
               ":04700000001000007C\n"  // reset word at 0x1D007000
               ":00000001FF\n";
        return path;
    }

    // A generated image for `version`, with `damage` done to it.
    std::string damagedImage(const hexdamage::Damage& damage,
                             const FirmwareVersion& version = kV120) {
        vsim::HexImageOptions options;
        options.version = version;
        options.programBytes = 1024;
        std::ostringstream good;
        vsim::writeHexImage(options, good);
        return writeText(hexdamage::damaged(damage, good.str()));
    }

    std::string writeText(const std::string& text) {
        const std::string path = newPath();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    void plugIn(vsim::SimConfig config = configured()) { device_.emplace(std::move(config)); }
    vsim::SimDevice& sim() { return device_->sim(); }

    void openWindow() {
        frame_ = new TestFrame;
        frame_->Show();
    }

    void connectAndLoad(vsim::SimConfig config = configured()) {
        plugIn(std::move(config));
        openWindow();
        frame_->click(frame_->connectButton);
        ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
    }

    TestFrame* frame_ = nullptr;
    std::optional<SimulatedDevice> device_;
    std::string dir_;  // where newPath makes its files

private:
    std::vector<std::string> files_;

    // A chooser a test lets the toolkit really show (see MeasureShownChooser).
    guitest::UnexpectedDialogs unexpected_{[this](wxDialog* dialog) {
        return letChooserShow_ && dynamic_cast<Dlg_FirmwareChoose*>(dialog) != nullptr;
    }};

protected:
    bool letChooserShow_ = false;
};

// ---- The chooser

// Where the chooser appeared and how its buttons came out, as the user saw it.
struct ChooserOnScreen {
    wxRect chooser;  // on the screen, the window manager's frame included
    wxRect window;   // the main window, likewise
    wxSize client, minClient;
    wxSize ok, okBest, cancel, cancelBest;
};

// Saves the whole screen as it is now under build/tests/gui/screens/`name`, to be looked at after
// a run. Taken by the X server's own tool: the toolkit's screen copy was seen to hand back an
// earlier picture.
void keepScreenshot(const std::string& name) {
    const std::string folder = VARNEL_TEST_BUILD_DIR "/tests/gui/screens";
    const std::string command =
        "mkdir -p '" + folder + "' && import -window root '" + folder + "/" + name + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Lets the chooser be shown for real, modally, as the user sees it; once the toolkit (and the
// window manager, if there is one) has placed and sized it, measures it against the main window,
// keeps a screenshot of the screen under `screenshot`, and cancels it. Message boxes on the way
// to it are answered with OK and counted.
class MeasureShownChooser : public wxModalDialogHook {
public:
    MeasureShownChooser(const wxWindow& window, std::string screenshot)
        : window_(window), screenshot_(std::move(screenshot)) {
        Register();  // the base class unregisters it when it goes
    }

    std::vector<ChooserOnScreen> seen;
    int boxes = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<wxMessageDialog*>(dialog) != nullptr) {
            ++boxes;
            return wxID_OK;
        }
        auto* chooser = dynamic_cast<Dlg_FirmwareChoose*>(dialog);
        if (chooser == nullptr) return wxID_NONE;
        // The modal loop runs the timers: the chooser is measured from there.
        ticks_ = 0;
        steady_ = 0;
        last_ = wxRect();
        timer_.fn = [this, chooser] { watch(*chooser); };
        timer_.Start(50);
        return wxID_NONE;
    }
    void Exit(wxDialog*) override { timer_.Stop(); }

private:
    // The chooser has settled once its place and size stayed the same for a few ticks.
    void watch(Dlg_FirmwareChoose& chooser) {
        ++ticks_;
        const wxRect now = chooser.GetScreenRect();
        steady_ = chooser.IsShownOnScreen() && now == last_ ? steady_ + 1 : 0;
        last_ = now;
        // The guard: a chooser that never settles is measured as it is.
        if (steady_ < 4 && ticks_ < 200) return;
        timer_.Stop();
        auto* ok = chooser.FindWindow(wxID_OK);
        auto* cancel = chooser.FindWindow(wxID_CANCEL);
        // Without them nothing is recorded, which the test reports.
        if (ok != nullptr && cancel != nullptr) {
            seen.push_back({now, window_.GetScreenRect(), chooser.GetClientSize(),
                            chooser.GetMinClientSize(), ok->GetSize(), ok->GetBestSize(),
                            cancel->GetSize(), cancel->GetBestSize()});
        }
        keepScreenshot(screenshot_);
        chooser.EndModal(wxID_CANCEL);
    }

    const wxWindow& window_;
    std::string screenshot_;
    TimerFn timer_;
    int ticks_ = 0;
    int steady_ = 0;
    wxRect last_;
};

void PrintTo(const ChooserOnScreen& s, std::ostream* os) {
    const auto rect = [&](const wxRect& r) {
        *os << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
    };
    *os << "chooser ";
    rect(s.chooser);
    *os << " over window ";
    rect(s.window);
    *os << ", client " << s.client.x << "x" << s.client.y << " (min " << s.minClient.x << "x"
        << s.minClient.y << "), OK " << s.ok.x << "x" << s.ok.y << " (best " << s.okBest.x << "x"
        << s.okBest.y << "), Cancel " << s.cancel.x << "x" << s.cancel.y << " (best "
        << s.cancelBest.x << "x" << s.cancelBest.y << ")";
}

// Centred on the main window, whole, with OK and Cancel at their full size.
void expectCentredAndWhole(const ChooserOnScreen& s) {
    SCOPED_TRACE(testing::PrintToString(s));
    const wxPoint chooserCentre = s.chooser.GetPosition() + s.chooser.GetSize() / 2;
    const wxPoint windowCentre = s.window.GetPosition() + s.window.GetSize() / 2;
    // A pixel or two of rounding, and a window manager's frame that is not the same on both.
    constexpr int kSlack = 16;
    EXPECT_NEAR(chooserCentre.x, windowCentre.x, kSlack);
    EXPECT_NEAR(chooserCentre.y, windowCentre.y, kSlack);
    EXPECT_GE(s.client.x, s.minClient.x);
    EXPECT_GE(s.client.y, s.minClient.y);
    EXPECT_GE(s.ok.x, s.okBest.x);
    EXPECT_GE(s.ok.y, s.okBest.y);
    EXPECT_GE(s.cancel.x, s.cancelBest.x);
    EXPECT_GE(s.cancel.y, s.cancelBest.y);
}

TEST_F(FirmwareUiTest, ChooserAcceptsOnlyAVersionedImageForTheDevicesBoard) {
    constexpr FirmwareVersion kV106 = FirmwareVersion::V106;
    constexpr FirmwareVersion kV110 = FirmwareVersion::V110;
    constexpr FirmwareVersion kV115 = FirmwareVersion::V115;
    constexpr FirmwareVersion kV110DayEarly{1, 1, 0, 20170604};
    constexpr FirmwareVersion kV115DayEarly{1, 1, 5, 20180701};
    enum class File { Image, NoVersion, Missing };
    struct Case {
        const char* what;
        File file;
        FirmwareVersion version;  // of the image
        uint32_t variant, revision;
        FirmwareVersion device;
        const std::string* refusal;  // nullptr: accepted
        const char* shown;           // updateVersionLabel
    };
    const FirmwareVersion none;
    const Case cases[] = {
        {"no version record", File::NoVersion, none, 1, 1, kV115, &kInvalidFile, "none"},
        {"no such file", File::Missing, none, 1, 1, kV115, &kInvalidFile, "none"},
        {"1.0.9 on Alder revision 2", File::Image, kV109, 1, 2, kV106, &kUnsupported, "none"},
        {"1.1.0 a day early on Birch", File::Image, kV110DayEarly, 2, 1, kV110, &kUnsupported,
         "none"},
        {"1.1.5 on a board no image knows", File::Image, kV115, 1, 3, kV110, &kUnsupported, "none"},
        {"1.1.0 on Alder revision 2", File::Image, kV110, 1, 2, kV106, nullptr, "v1.1.0-20170605"},
        {"1.0.9 on the first Alder", File::Image, kV109, 1, 1, kV106, nullptr, "v1.0.9-20170401"},
        {"older than the device", File::Image, FirmwareVersion::V112, 1, 1, kV115, nullptr,
         "v1.1.2-20171009 (older)"},
        {"older only by its build date", File::Image, kV115DayEarly, 1, 1, kV115, nullptr,
         "v1.1.5-20180701 (older)"},
        {"the device's own version", File::Image, kV115, 1, 1, kV115, nullptr,
         "v1.1.5-20180702 (same version)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.file == File::Image       ? image(c.version)
                                 : c.file == File::NoVersion ? imageWithoutVersion()
                                                             : newPath();
        Dlg_FirmwareChoose chooser(nullptr, deviceOf(c.device, c.variant, c.revision));
        EXPECT_EQ(chooser.GetTitle().utf8_string(), "Select new firmware");
        std::vector<ShownBox> shown;
        if (c.refusal != nullptr) {
            wxTEST_DIALOG(chooser.chooseFile(path), ExpectBox(shown));
            ASSERT_EQ(shown.size(), 1u);
            // A file that cannot be read is named, with the reason, under the sentence.
            const std::string reason =
                c.file == File::Missing
                    ? "\n" + path + ": The file cannot be read: No such file or directory"
                    : "";
            EXPECT_EQ(shown[0], errorBox(*c.refusal + reason));
        } else {
            chooser.chooseFile(path);
        }
        EXPECT_EQ(chooser.hasFile, c.refusal == nullptr);
        EXPECT_EQ(chooser.updateVersionLabel->GetLabelText().utf8_string(), c.shown);
        EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), c.refusal ? "none" : path);
        EXPECT_EQ(chooser.currentVersionLabel->GetLabelText().utf8_string(), c.device.toString());
        if (c.refusal == nullptr) {
            EXPECT_EQ(chooser.hexFile.version(), c.version);
        }
    }
}

TEST_F(FirmwareUiTest, ARefusedFileWithdrawsTheEarlierChoice) {
    const std::string good = image(FirmwareVersion::V115);
    Dlg_FirmwareChoose chooser(nullptr, deviceOf(FirmwareVersion::V110, 1, 1));
    chooser.chooseFile(good);
    ASSERT_TRUE(chooser.hasFile);
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(chooser.chooseFile(imageWithoutVersion()), ExpectBox(shown));
    EXPECT_FALSE(chooser.hasFile);
    EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), "none");
    EXPECT_EQ(chooser.hexFile.path, good);
}

// What is not a regular file of a firmware's size is refused before it is read (a named pipe
// would block the window, /dev/zero never ends), by name and with the reason under the Part's
// sentence.
TEST_F(FirmwareUiTest, ChooserRefusesWhatIsNotAFirmwareFileByName) {
    const std::string fifo = newPath();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string tooLarge = newPath();
    { std::ofstream(tooLarge) << readText(image(kV120)); }
    ASSERT_EQ(::truncate(tooLarge.c_str(), (8 << 20) + 1), 0);
    const std::pair<std::string, std::string> cases[] = {
        {dir_, "It is a folder, not a firmware file."},
        {fifo, "It is a named pipe, not a firmware file."},
        {"/dev/zero", "It is a device, not a firmware file."},
        {tooLarge, "The file is larger than 8 MiB, more than any Varnel holds."},
    };
    const std::string good = image(kV120);
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        Dlg_FirmwareChoose chooser(nullptr, deviceOf(FirmwareVersion::V115, 1, 1));
        chooser.chooseFile(good);
        ASSERT_TRUE(chooser.hasFile);
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(chooser.chooseFile(path), ExpectBox(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], errorBox(kInvalidFile + "\n" + path + ": " + reason));
        EXPECT_FALSE(chooser.hasFile);
        EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), "none");
    }
}

// A damaged file is refused with the invalid-file text, whatever its version says.
TEST_F(FirmwareUiTest, ChooserRefusesADamagedFile) {
    const DeviceInfo device = deviceOf(FirmwareVersion::V115, 1, 1);
    for (const hexdamage::Damage& damage : hexdamage::damages()) {
        SCOPED_TRACE(damage.name);
        const std::string path = damagedImage(damage);
        Dlg_FirmwareChoose chooser(nullptr, device);
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(chooser.chooseFile(path), ExpectBox(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], errorBox(kInvalidFile));
        EXPECT_FALSE(chooser.hasFile);
        EXPECT_EQ(chooser.updateVersionLabel->GetLabelText().utf8_string(), "none");
        EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), "none");
    }
}

// What must keep passing: generated images with either line end, blank lines at the end, and a
// file written by hand with CRLF line ends.
TEST_F(FirmwareUiTest, ChooserAcceptsIntactFilesWhateverTheirLineEnds) {
    const DeviceInfo device = deviceOf(FirmwareVersion::V115, 1, 1);
    vsim::HexImageOptions crlf;
    crlf.version = kV120;
    crlf.programBytes = 1024;
    crlf.lineEndCrLf = true;
    crlf.finalLineBreak = false;
    std::ostringstream generated;
    vsim::writeHexImage(crlf, generated);
    const struct {
        const char* what;
        std::string text;
        FirmwareVersion version;
    } cases[] = {
        {"generated, CRLF, no final break", generated.str(), kV120},
        {"generated, CRLF, blank lines after", generated.str() + "\r\n\r\n  \r\n", kV120},
        {"by hand, CRLF",
         ":020000041D00DD\r\n"
         ":047000000010009DDF\r\n"
         ":10800000010000000100000005000000DEEE330169\r\n"
         ":00000001FF\r\n",
         FirmwareVersion::V115},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = writeText(c.text);
        Dlg_FirmwareChoose chooser(nullptr, device);
        chooser.chooseFile(path);
        EXPECT_TRUE(chooser.hasFile);
        EXPECT_EQ(chooser.hexFile.version(), c.version);
        EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), path);
    }
}

TEST_F(FirmwareUiTest, OpenAsksForAHexFileAndRemembersTheChoice) {
    const std::string first = image(FirmwareVersion::V115);
    ScriptedChooser chooser(nullptr, deviceOf(FirmwareVersion::V110, 1, 1));
    EXPECT_FALSE(chooser.hasFile);
    EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), "none");

    chooser.open(first);
    ASSERT_EQ(chooser.asked.size(), 1u);
    EXPECT_EQ(chooser.asked[0].message, "Open firmware file");
    EXPECT_EQ(chooser.asked[0].wildcard, "Hex File (*.hex)|*.hex");
    EXPECT_EQ(chooser.asked[0].style & (wxFD_OPEN | wxFD_SAVE), wxFD_OPEN);
    EXPECT_TRUE(chooser.asked[0].style & wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(chooser.asked[0].initialPath, "");
    EXPECT_TRUE(chooser.hasFile);
    EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), first);
    EXPECT_EQ(rememberedFirmwarePath, first);

    // The next file dialog starts at the remembered file; cancelling it changes nothing.
    chooser.open(std::nullopt);
    ASSERT_EQ(chooser.asked.size(), 2u);
    EXPECT_EQ(chooser.asked[1].initialPath, first);
    EXPECT_TRUE(chooser.hasFile);
    EXPECT_EQ(chooser.updateVersionLabel->GetLabelText().utf8_string(), "v1.1.5-20180702");
    EXPECT_EQ(rememberedFirmwarePath, first);

    // A file that is then refused is still remembered: it is what the user last picked.
    std::vector<ShownBox> shown;
    const std::string invalid = imageWithoutVersion();
    wxTEST_DIALOG(chooser.open(invalid), ExpectBox(shown));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], errorBox(kInvalidFile));
    EXPECT_FALSE(chooser.hasFile);
    EXPECT_EQ(rememberedFirmwarePath, invalid);
}

TEST_F(FirmwareUiTest, OpenShowsTheToolkitsFileDialog) {
    const std::string path = image(FirmwareVersion::V115);
    Dlg_FirmwareChoose chooser(nullptr, deviceOf(FirmwareVersion::V110, 1, 1));
    chooser.chooseFile(path);
    wxCommandEvent click(wxEVT_BUTTON);
    // Cancelled: the one answer the toolkit's dialog gives without a real user.
    wxTEST_DIALOG(chooser.onOpen(click), wxExpectModal<wxFileDialog>("", wxID_CANCEL));
    EXPECT_TRUE(chooser.hasFile);
    EXPECT_EQ(chooser.pathText->GetValue().utf8_string(), path);
    EXPECT_EQ(rememberedFirmwarePath, "");
}

// OK means "update with this file": without one it is disabled. Once Open has found a file the
// focus moves on to OK, so Enter goes on with it instead of opening the file dialog again.
TEST_F(FirmwareUiTest, OkWaitsForAFileAndTakesTheFocusFromOpen) {
    const std::string good = image(kV120);
    ScriptedChooser chooser(nullptr, deviceOf(FirmwareVersion::V115, 1, 1));
    wxWindow* ok = chooser.FindWindow(wxID_OK);
    wxWindow* open = guitest::findByLabelText(&chooser, "Open");
    ASSERT_NE(ok, nullptr);
    ASSERT_NE(open, nullptr);
    EXPECT_FALSE(ok->IsEnabled());
    chooser.Show();
    chooser.Raise();
    open->SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return open->HasFocus(); }));

    chooser.open(std::nullopt);
    guitest::runPostedCalls();
    EXPECT_TRUE(open->HasFocus());
    EXPECT_FALSE(ok->IsEnabled());

    chooser.open(good);
    EXPECT_TRUE(ok->IsEnabled());
    EXPECT_TRUE(guitest::pumpUntil([&] { return ok->HasFocus(); }));

    // A file refused afterwards takes the accepted one back, and OK with it.
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(chooser.open(imageWithoutVersion()), ExpectBox(shown));
    EXPECT_FALSE(ok->IsEnabled());
    chooser.Hide();
}

// A new chooser takes the remembered file by itself, and says nothing when it no longer passes.
TEST_F(FirmwareUiTest, ARememberedFileIsTakenAgainOnlyIfItStillPasses) {
    enum class Since { Unchanged, LostItsVersion, CutShort, Deleted };
    struct Case {
        const char* what;
        FirmwareVersion version;
        Since since;
        uint32_t revision;
        bool accepted;
    };
    const Case cases[] = {
        {"unchanged", FirmwareVersion::V115, Since::Unchanged, 1, true},
        {"rewritten without a version", FirmwareVersion::V115, Since::LostItsVersion, 1, false},
        {"cut short", FirmwareVersion::V115, Since::CutShort, 1, false},
        {"deleted", FirmwareVersion::V115, Since::Deleted, 1, false},
        {"too old for this board", kV109, Since::Unchanged, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = image(c.version);
        const DeviceInfo device = deviceOf(FirmwareVersion::V106, 1, c.revision);
        {
            ScriptedChooser first(nullptr, device);
            std::vector<ShownBox> shown;
            // Refused now (too old for the board) or not, the path is remembered.
            wxTEST_DIALOG(first.open(path), ExpectBox(shown).Optional());
        }
        if (c.since == Since::LostItsVersion) imageWithoutVersion(path);
        if (c.since == Since::Deleted) std::remove(path.c_str());
        if (c.since == Since::CutShort) {
            const std::string text = readText(path);
            std::ofstream(path, std::ios::trunc) << text.substr(0, text.size() / 2);
        }

        Dlg_FirmwareChoose again(nullptr, device);
        EXPECT_EQ(again.hasFile, c.accepted);
        EXPECT_EQ(again.pathText->GetValue().utf8_string(), c.accepted ? path : "none");
        EXPECT_EQ(again.updateVersionLabel->GetLabelText().utf8_string(),
                  c.accepted ? c.version.toString() : "none");
        EXPECT_EQ(again.currentVersionLabel->GetLabelText().utf8_string(), "v1.0.6-20170130");
        EXPECT_EQ(again.FindWindow(wxID_OK)->IsEnabled(), c.accepted);
    }
}

// However it is opened, the chooser comes up centred on the main window with its buttons whole:
// from the button, again right after an update, after a connect that found no valid firmware,
// and after the device was unplugged and plugged in again.
TEST_F(FirmwareUiTest, ChooserOnScreenIsCentredOnTheWindowWithWholeButtons) {
    GUITEST_REQUIRE_DEVICE();
    letChooserShow_ = true;
    enum class Path { Button, AfterUpdate, NoValidFirmware, AfterReplug };
    const std::pair<Path, const char*> paths[] = {
        {Path::Button, "button"},
        {Path::AfterUpdate, "after-update"},
        {Path::NoValidFirmware, "no-valid-firmware"},
        {Path::AfterReplug, "after-replug"},
    };
    for (const auto& [path, name] : paths) {
        SCOPED_TRACE(name);
        vsim::SimConfig config = configured();
        if (path == Path::NoValidFirmware) config.startMode = DeviceMode::BootloaderNoFirmware;
        plugIn(config);
        openWindow();
        if (path != Path::NoValidFirmware) {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        }
        if (path == Path::AfterUpdate) {
            wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton),
                          ExpectChooser(image(kV120), wxID_OK));
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        }
        if (path == Path::AfterReplug) {
            device_->replug();
            ASSERT_TRUE(guitest::pumpUntil([&] { return !frame_->connected(); }, 60s));
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
        }

        MeasureShownChooser measure(*frame_, std::string("firmware-chooser-") + name + ".png");
        if (path == Path::NoValidFirmware) {
            frame_->click(frame_->connectButton);
            ASSERT_TRUE(guitest::pumpUntil([&] { return !measure.seen.empty(); }));
            EXPECT_EQ(measure.boxes, 1);
        } else {
            frame_->click(frame_->updateFirmwareButton);
        }
        ASSERT_EQ(measure.seen.size(), 1u);
        expectCentredAndWhole(measure.seen[0]);
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// ---- The update behind its progress dialog

TEST_F(FirmwareUiTest, AnUpdateShowsItsStepsAndEndsFinished) {
    GUITEST_REQUIRE_DEVICE();
    plugIn();
    auto model = std::make_shared<DeviceModel>();
    model->setConnection(device_->connect());
    // Enough records, answered slowly enough, for the window to see programming under way.
    vsim::Faults slow;
    slow.delayMs = 2;
    sim().setFaults(slow);
    HexFile file;
    file.load(image(kV120, 8 * 1024));

    std::vector<ProgressSeen> seen;
    const FirmwareUpdate::Snapshot result =
        FirmwareUpdate_runUi(nullptr, model, file, [&](const wxProgressDialog& d) {
            seen.push_back({d.GetValue(), d.GetMessage().utf8_string(), d.GetTitle().utf8_string(),
                            d.GetRange(), d.IsShown()});
        });
    EXPECT_TRUE(result.succeeded);
    // The update's reconnect found the new firmware running.
    EXPECT_TRUE(result.reconnected);
    EXPECT_EQ(result.versionAfter, kV120);
    EXPECT_EQ(fromSim(sim().runningVersion()), kV120);
    EXPECT_EQ(sim().mode(), DeviceMode::Application);

    const std::vector<std::string> steps = {"Entering bootloader mode",
                                            "Erasing (may take a few seconds)",
                                            "Programming",
                                            "Verifying",
                                            "Writing reset address",
                                            "Resetting",
                                            "Done",
                                            "Finished"};
    ASSERT_GE(seen.size(), 2u);
    size_t step = 0;
    int previous = 0;
    bool sawProgrammingUnderWay = false;
    for (const ProgressSeen& s : seen) {
        SCOPED_TRACE(testing::Message() << s.value << " '" << s.message << "'");
        EXPECT_EQ(s.title, "Varnel Firmware Update");
        EXPECT_EQ(s.range, 10000);
        EXPECT_GE(s.value, previous);
        previous = s.value;
        if (s.message != "Done" && s.message != "Finished") {
            EXPECT_LE(s.value, 9900);
        }
        // The dialog starts with no message; after that only the steps, in their order.
        if (s.message.empty()) continue;
        while (step < steps.size() && steps[step] != s.message) ++step;
        ASSERT_LT(step, steps.size()) << "out of order or unknown";
        sawProgrammingUnderWay |= s.message == "Programming" && s.value > 0 && s.value < 9900;
    }
    EXPECT_TRUE(sawProgrammingUnderWay);
    EXPECT_EQ(seen.back().value, 10000);
    EXPECT_EQ(seen.back().message, "Finished");
    EXPECT_FALSE(seen.back().shown);
}

// The progress dialog shows no box of its own: the one box comes afterwards, from
// FirmwareUpdate_showUnfinished, once the window has been brought into the device's state.
TEST_F(FirmwareUiTest, AFailedUpdateShowsNoBoxUntilAskedAndThenOneThatSaysWhereItLeftTheDevice) {
    GUITEST_REQUIRE_DEVICE();
    struct Case {
        const char* what;
        vsim::Faults faults;
        bool connected;
        std::string message;
        // Given a file damaged after it was chosen: the job itself must refuse it.
        bool damagedFile = false;
    };
    const std::string leftWithoutFirmware =
        "The Varnel is left in its bootloader without valid firmware, ready for another try.\n"
        "Press Connect, then update the firmware again.";
    vsim::Faults vanish;
    vanish.vanishAfter = 3 + 20;  // enter, mode, erase and 20 records
    vsim::Faults wrongCrc;
    wrongCrc.wrongFlashCrc = true;
    vsim::Faults refusedRecord;
    refusedRecord.errors = {{MsgType::WriteHexRecord, -1, 5, "Flash write failed"}};
    const Case cases[] = {
        {"the device goes away while programming", vanish, true,
         "Firmware update cut short.\n" + kNoResponse + "\n" + leftWithoutFirmware},
        {"the device's CRC differs", wrongCrc, true,
         "Firmware update cut short.\nVerification failed\n" + leftWithoutFirmware},
        {"the device refuses a record", refusedRecord, true,
         "Firmware update cut short.\nError reading from device: Flash write failed\n" +
             leftWithoutFirmware},
        // The bootloader request went out on no line: whether it arrived, nothing tells.
        {"no connection",
         {},
         false,
         "Firmware update failed.\n" + kNoResponse +
             "\nThe firmware on the Varnel was not changed, but the Varnel may still be waiting "
             "in its bootloader.\nPress Connect to start its firmware."},
        {"a damaged file",
         {},
         true,
         "Firmware update failed.\n" + kInvalidFile +
             "\nThe firmware on the Varnel was not changed: it still runs its old firmware.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugIn();
        sim().setFaults(c.faults);
        auto model = std::make_shared<DeviceModel>();
        if (c.connected) model->setConnection(device_->connect());
        const std::string path = image(kV120);
        if (c.damagedFile) {
            std::ofstream(path, std::ios::trunc)
                << hexdamage::damaged(hexdamage::damages()[0], readText(image(kV120)));
        }
        HexFile file;
        file.load(path);

        std::vector<ProgressSeen> seen;
        // Any box here is one nobody expected, and fails the test.
        const FirmwareUpdate::Snapshot result =
            FirmwareUpdate_runUi(nullptr, model, file, [&](const wxProgressDialog& d) {
                seen.push_back({d.GetValue(), d.GetMessage().utf8_string(), "", 0, d.IsShown()});
            });
        EXPECT_FALSE(result.succeeded);
        ASSERT_FALSE(seen.empty());
        for (const ProgressSeen& s : seen) {
            if (s.message != "Error") {
                EXPECT_LE(s.value, 9900) << s.message;
            }
        }
        EXPECT_EQ(seen.back().value, 10000);
        EXPECT_EQ(seen.back().message, "Error");
        EXPECT_FALSE(seen.back().shown);

        std::vector<ShownBox> shown;
        wxTEST_DIALOG(FirmwareUpdate_showUnfinished(nullptr, result), ExpectBox(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], errorBox(c.message));
        if (c.damagedFile) {
            // Only the reconnect after the failure reached the device: it reads, nothing more.
            for (const vsim::Request& request : sim().requests()) {
                EXPECT_TRUE(request.type == MsgType::GetMode || request.type == MsgType::GetInfo)
                    << "request type " << request.type;
            }
            EXPECT_EQ(sim().mode(), DeviceMode::Application);
        }
        device_.reset();
    }
}

// ---- The main window's update command

// A downgrade, and the version already running (a remembered file taken again by mistake), are
// asked about once; a finished update says so and leaves the keyboard in the window.
TEST_F(FirmwareUiTest, UpdateFromTheButtonAsksBeforeADowngradeOrTheSameVersion) {
    GUITEST_REQUIRE_DEVICE();
    struct Case {
        const char* what;
        FirmwareVersion file;
        std::optional<int> answer;  // to the question; none: not asked
        bool updates;
    };
    const Case cases[] = {
        {"a newer image", kV120, std::nullopt, true},
        {"an older image, confirmed", FirmwareVersion::V112, wxID_YES, true},
        {"an older image, declined", FirmwareVersion::V112, wxID_NO, false},
        {"the running version, confirmed", FirmwareVersion::V115, wxID_YES, true},
        {"the running version, declined", FirmwareVersion::V115, wxID_NO, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = image(c.file);
        connectAndLoad();
        sim().clearRequests();
        frame_->Raise();
        frame_->updateFirmwareButton->SetFocus();
        ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->updateFirmwareButton->HasFocus(); }));
        std::vector<ShownBox> shown;
        if (c.answer) {
            wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(path, wxID_OK),
                          ExpectBox(shown, *c.answer));
            ASSERT_EQ(shown.size(), 1u);
            const bool older = c.file < FirmwareVersion::V115;
            EXPECT_EQ(shown[0],
                      (ShownBox{older ? "Confirm firmware downgrade" : "Confirm firmware reinstall",
                                older ? kDowngradeText : kReinstallText,
                                wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION}));
        } else {
            wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton),
                          ExpectChooser(path, wxID_OK));
        }
        if (c.updates) {
            // The update's own reconnect has found the new firmware: the window loads at once.
            EXPECT_EQ(frame_->statusBarText(), "Loading...");
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
            EXPECT_EQ(fromSim(sim().runningVersion()), c.file);
            EXPECT_EQ(frame_->model->info().firmwareVersion, c.file);
            EXPECT_EQ(frame_->firmwareLine(), "Firmware version: " + c.file.toString());
            EXPECT_EQ(
                frame_->statusBarText(),
                "Firmware update finished: the Varnel runs firmware " + c.file.toString() + ".");
            // Keys reach the window at once: a control of it holds the focus.
            EXPECT_TRUE(guitest::pumpUntil([&] {
                wxWindow* focus = wxWindow::FindFocus();
                return focus != nullptr && focus->IsEnabled() &&
                       wxGetTopLevelParent(focus) == frame_;
            }));
        } else {
            guitest::waitForQueuedJobs(frame_->model->runner);
            EXPECT_EQ(updateRequests(sim()), 0u);
            EXPECT_TRUE(frame_->ready());
            EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.1.5-20180702");
        }
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// The status timer keeps ticking behind the progress dialog; its polls must keep off the line
// until the update is over, or failed polls while the device restarts would disconnect the
// window under the running update.
TEST_F(FirmwareUiTest, NoStatusPollsWhileAnUpdateRuns) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    vsim::SimConfig config = configured();
    config.eraseMs = 2500;  // a few ticks of the status timer
    connectAndLoad(config);
    sim().clearRequests();

    wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(path, wxID_OK));
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));

    std::vector<uint32_t> types;
    for (const vsim::Request& request : sim().requests()) types.push_back(request.type);
    const auto first = std::find(types.begin(), types.end(), uint32_t{MsgType::EnterBootloader});
    const auto last = std::find(types.begin(), types.end(), uint32_t{MsgType::Reset});
    ASSERT_TRUE(first != types.end() && last != types.end());
    // The update's own GetMode, and nothing of the status poll's.
    EXPECT_EQ(std::count(first, last, uint32_t{MsgType::GetMode}), 1);
    EXPECT_EQ(std::count(first, last, uint32_t{MsgType::GetStatus}), 0);
    // Once the window is connected again the polls are back.
    sim().clearRequests();
    ASSERT_TRUE(guitest::pumpUntil([&] {
        for (const vsim::Request& request : sim().requests())
            if (request.type == MsgType::GetStatus) return true;
        return false;
    }));
}

// What the main window showed at one tick while the progress dialog was up.
struct DuringUpdate {
    std::string firmwareLine;
    std::string statusLine;
    std::string statusBar;
    bool statusShown = false;
    // The controls' own state: the progress dialog disables the whole window besides.
    bool connectEnabled = false;
    bool saveEnabled = false;
    bool updateEnabled = false;
};

bool progressDialogShown() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (dynamic_cast<wxGenericProgressDialog*>(window) != nullptr && window->IsShown())
            return true;
    }
    return false;
}

// The old version and "WSPR mode active" are gone while the device is being erased and
// programmed; the window says it is updating, nothing can be started, and the status poll does
// not bring the old status back. Afterwards it shows what the reconnect found.
TEST_F(FirmwareUiTest, TheWindowSaysItIsUpdatingWhileTheUpdateRuns) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    vsim::SimConfig config = configured();
    config.eraseMs = 1500;  // a slow erase: the status timer ticks meanwhile
    connectAndLoad(config);
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->statusLabel->IsShown() &&
               frame_->statusLine().rfind("Status: WSPR mode active", 0) == 0;
    }));

    std::vector<DuringUpdate> seen;
    bool sawErase = false;
    TimerFn sampler;
    sampler.fn = [&] {
        if (!progressDialogShown()) return;
        seen.push_back({frame_->firmwareLine(), frame_->statusLine(), frame_->statusBarText(),
                        frame_->statusLabel->IsShown(), frame_->connectButton->IsThisEnabled(),
                        frame_->saveButton->IsThisEnabled(),
                        frame_->updateFirmwareButton->IsThisEnabled()});
        sawErase |= sim().mode() != DeviceMode::Application;
    };
    sampler.Start(20);
    wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(path, wxID_OK));
    sampler.Stop();

    ASSERT_FALSE(seen.empty()) << "the progress dialog was never seen";
    EXPECT_TRUE(sawErase);
    for (const DuringUpdate& s : seen) {
        EXPECT_EQ(s.firmwareLine, "Firmware version: updating to v1.2.0-20190315...");
        EXPECT_EQ(s.statusLine, "Status: updating the firmware - keep the Varnel plugged in");
        EXPECT_TRUE(s.statusShown);
        EXPECT_EQ(s.statusBar, "");  // not "Settings loaded." of the old firmware
        EXPECT_FALSE(s.connectEnabled);
        EXPECT_FALSE(s.saveEnabled);
        EXPECT_FALSE(s.updateEnabled);
    }
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));
    EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.2.0-20190315");
    // The status poll is back, with the new firmware's status.
    ASSERT_TRUE(guitest::pumpUntil([&] {
        return frame_->statusLabel->IsShown() &&
               frame_->statusLine().rfind("Status: WSPR mode active", 0) == 0;
    }));
}

// The update restarts the device; an RF test whose stop the device never confirmed is ended
// first, while the program can still say so to the running application.
TEST_F(FirmwareUiTest, AnRfTestStopStillOwedGoesOutBeforeTheUpdate) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    connectAndLoad();
    ASSERT_TRUE(frame_->model->connection()->sendMsg(makeTestRFRequest(7040100, 300)).received);
    frame_->model->setTestRFStopOwed(true);
    sim().clearRequests();

    wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(path, wxID_OK));
    ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }));

    const std::vector<vsim::Request> requests = sim().requests();
    const auto isStop = [](const vsim::Request& r) {
        return r.type == MsgType::TestRF && r.payload == DeviceComm::Bytes{0x01, 0x00};
    };
    const auto stop = std::find_if(requests.begin(), requests.end(), isStop);
    const auto enter = std::find_if(requests.begin(), requests.end(), [](const vsim::Request& r) {
        return r.type == MsgType::EnterBootloader;
    });
    ASSERT_NE(stop, requests.end());
    ASSERT_NE(enter, requests.end());
    EXPECT_LT(stop - requests.begin(), enter - requests.begin());
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const vsim::Request& r) { return r.type == MsgType::TestRF; }),
              1);
}

TEST_F(FirmwareUiTest, StoppingInTheChooserLeavesAWorkingConnectionAlone) {
    GUITEST_REQUIRE_DEVICE();
    const std::string good = image(kV120);
    const std::string invalid = imageWithoutVersion();
    connectAndLoad();
    sim().clearRequests();

    wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(good, wxID_CANCEL));
    std::vector<ShownBox> shown;
    wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(invalid, wxID_OK),
                  ExpectBox(shown));
    EXPECT_EQ(shown.size(), 1u);

    guitest::waitForQueuedJobs(frame_->model->runner);
    EXPECT_EQ(updateRequests(sim()), 0u);
    EXPECT_TRUE(frame_->ready());
    EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.1.5-20180702");
}

// A connect that finds no valid firmware goes straight on to the update; stopping before the
// update must give the user back a window that can connect again, and say how to get there.
TEST_F(FirmwareUiTest, NoValidFirmwareAndNoUpdateEndsDisconnected) {
    GUITEST_REQUIRE_DEVICE();
    const ShownBox offer{"Error", "No valid firmware loaded - please update the firmware",
                         wxOK | wxICON_ERROR};
    const std::string nextStep =
        "The Varnel has no valid firmware: press Connect, then choose the firmware to install.";
    enum class Stop { Cancel, NoFileAccepted };
    const std::pair<Stop, const char*> stops[] = {
        {Stop::Cancel, "chooser cancelled"},
        {Stop::NoFileAccepted, "OK without an accepted file"},
    };
    for (const auto& [stop, what] : stops) {
        SCOPED_TRACE(what);
        vsim::SimConfig config = configured();
        config.startMode = DeviceMode::BootloaderNoFirmware;
        plugIn(config);
        openWindow();
        std::vector<ShownBox> shown;
        const auto connect = [&] {
            frame_->click(frame_->connectButton);
            return guitest::pumpUntil([&] { return frame_->disconnected(nextStep); });
        };
        bool ended = false;
        if (stop == Stop::Cancel) {
            wxTEST_DIALOG(ended = connect(), ExpectBox(shown), ExpectChooser("", wxID_CANCEL));
        } else {
            wxTEST_DIALOG(ended = connect(), ExpectBox(shown), ExpectChooser("", wxID_OK));
        }
        EXPECT_TRUE(ended);
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0], offer);
        EXPECT_EQ(updateRequests(sim()), 0u);
        EXPECT_EQ(frame_->firmwareLine(), "Firmware version: none (disconnected)");
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

TEST_F(FirmwareUiTest, NoValidFirmwareThenAnUpdateConnects) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    vsim::SimConfig config = configured();
    config.startMode = DeviceMode::BootloaderNoFirmware;
    plugIn(config);
    openWindow();
    std::vector<ShownBox> shown;
    bool loaded = false;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->connectButton);
            loaded = guitest::pumpUntil([&] { return frame_->ready(); });
        },
        ExpectBox(shown), ExpectChooser(path, wxID_OK));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(fromSim(sim().runningVersion()), kV120);
    EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.2.0-20190315");
    // The bootloader refuses the enter request: the update never sends it there.
    const auto sent = [&](uint32_t type) {
        const std::vector<vsim::Request> log = sim().requests();
        return std::count_if(log.begin(), log.end(),
                             [type](const vsim::Request& r) { return r.type == type; });
    };
    EXPECT_EQ(sent(MsgType::EnterBootloader), 0);
    EXPECT_EQ(sent(MsgType::EraseFlash), 1);
}

// A device found in its bootloader with valid firmware in flash (an update whose restart did not
// happen): the connect restarts it, and nothing asks the bootloader to enter itself. One whose
// restart does not leave the bootloader gets the box that says to replug it, and after the replug
// connects as usual.
TEST_F(FirmwareUiTest, ADeviceFoundInItsBootloaderWithFirmwareIsRecovered) {
    GUITEST_REQUIRE_DEVICE();
    const ShownBox replugBox{"Error",
                             "Unable to connect.\nDevice is in firmware update mode, settings "
                             "cannot currently be "
                             "changed. Please disconnect and reconnect the USB cable then try "
                             "again.",
                             wxOK | wxICON_ERROR};
    for (const bool restartLeaves : {true, false}) {
        SCOPED_TRACE(restartLeaves ? "restart leaves the bootloader" : "restart stays in it");
        vsim::SimConfig config = configured();
        config.startMode = DeviceMode::Bootloader;
        config.leaveBootloaderOnReset = restartLeaves;
        plugIn(config);
        openWindow();
        std::vector<ShownBox> shown;
        if (restartLeaves) {
            frame_->click(frame_->connectButton);
        } else {
            wxTEST_DIALOG(
                {
                    frame_->click(frame_->connectButton);
                    ASSERT_TRUE(guitest::pumpUntil([&] { return shown.size() == 1; }));
                },
                ExpectBox(shown));
            EXPECT_EQ(shown[0], replugBox);
            ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->connectButton->IsEnabled(); }));
            EXPECT_FALSE(frame_->connected());
            // Power cycled: the bootloader starts the valid application by itself.
            device_->replug();
            frame_->click(frame_->connectButton);
        }
        ASSERT_TRUE(guitest::pumpUntil([&] { return frame_->ready(); }, 60s));
        EXPECT_EQ(sim().mode(), DeviceMode::Application);
        const std::vector<vsim::Request> log = sim().requests();
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const vsim::Request& r) {
                                    return r.type == MsgType::EnterBootloader ||
                                           r.type == MsgType::EraseFlash;
                                }),
                  0);
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

// Written and verified, but the device's Reset does not leave its bootloader: the window says
// exactly that and what to do, under the text it shows for a device without firmware.
TEST_F(FirmwareUiTest, AnUpdatedDeviceThatStaysInItsBootloaderIsSaidToNeedAReplug) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    connectAndLoad();
    vsim::Faults faults;
    faults.stayInBootloader = true;
    sim().setFaults(faults);

    std::vector<ShownBox> shown;
    bool ended = false;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->updateFirmwareButton);
            ended = guitest::pumpUntil([&] { return frame_->disconnected(); });
        },
        ExpectChooser(path, wxID_OK), ExpectBox(shown));
    EXPECT_TRUE(ended);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], errorBox("Unable to connect - no valid firmware loaded\n"
                                 "The new firmware is written and verified, but the Varnel stays "
                                 "in its bootloader.\n"
                                 "Unplug the Varnel, plug it in again, then press Connect."));
    EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Bootloader});
    // The reset address went out last: the update was complete.
    EXPECT_NE(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
}

// Refused in the chooser: nothing reaches the device, and the window stays connected.
TEST_F(FirmwareUiTest, ADamagedFileSendsNothingToTheDevice) {
    GUITEST_REQUIRE_DEVICE();
    connectAndLoad();
    sim().clearRequests();
    for (const hexdamage::Damage& damage : hexdamage::damages()) {
        SCOPED_TRACE(damage.name);
        const std::string path = damagedImage(damage);
        std::vector<ShownBox> shown;
        wxTEST_DIALOG(frame_->click(frame_->updateFirmwareButton), ExpectChooser(path, wxID_OK),
                      ExpectBox(shown));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], errorBox(kInvalidFile));
    }
    guitest::waitForQueuedJobs(frame_->model->runner);
    EXPECT_EQ(updateRequests(sim()), 0u);
    EXPECT_TRUE(frame_->ready());
    EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.1.5-20180702");
}

// The update went through, but after the restart the device reports other firmware than the
// file's (here the old one, as a bootloader that ignored the new image would leave it).
TEST_F(FirmwareUiTest, AnUpdateTheDeviceDoesNotRunAfterwardsIsAnError) {
    GUITEST_REQUIRE_DEVICE();
    const std::string path = image(kV120);
    connectAndLoad();
    // Every GetInfo from here on: the update sends none, the reconnect and the load do.
    Bytes oldInfo;
    for (uint32_t word : {1u, 1u, 0u, 1u, 1u, 5u, 20180702u}) {
        const Bytes bytes = le(word, 4);
        oldInfo.insert(oldInfo.end(), bytes.begin(), bytes.end());
    }
    vsim::Faults faults;
    faults.replies.push_back({MsgType::GetInfo, -1, 0, MsgType::Data, oldInfo, false});
    sim().setFaults(faults);

    std::vector<ShownBox> shown;
    bool loaded = false;
    wxTEST_DIALOG(
        {
            frame_->click(frame_->updateFirmwareButton);
            loaded = guitest::pumpUntil([&] { return frame_->ready(); });
        },
        ExpectChooser(path, wxID_OK), ExpectBox(shown));
    EXPECT_TRUE(loaded);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], errorBox("The firmware update did not take effect: the Varnel runs "
                                 "v1.1.5-20180702 instead of v1.2.0-20190315."));
    // The window carries on with what the device says it runs.
    EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.1.5-20180702");
}

// What the window showed while a box was up.
struct WindowSeen {
    std::string firmwareLine;
    bool statusShown = false;
    std::string statusLine;
    bool connected = false;
    bool connectEnabled = false;
    bool saveEnabled = false;
    bool updateEnabled = false;
};

// Expects one message box, answers OK, and records what it said and what the window behind it
// showed at that moment.
class ExpectBoxOverWindow : public wxExpectModalBase<wxMessageDialog, ExpectBoxOverWindow> {
public:
    ExpectBoxOverWindow(const TestFrame& frame, std::vector<ShownBox>& shown,
                        std::vector<WindowSeen>& seen)
        : frame_(&frame), shown_(&shown), seen_(&seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        shown_->push_back({dialog->GetCaption().utf8_string(), dialog->GetMessage().utf8_string(),
                           dialog->GetMessageDialogStyle() & guitest::kBoxStyleBits});
        seen_->push_back({frame_->firmwareLine(), frame_->statusLabel->IsShown(),
                          frame_->statusLine(), frame_->connected(),
                          frame_->connectButton->IsEnabled(), frame_->saveButton->IsEnabled(),
                          frame_->updateFirmwareButton->IsEnabled()});
        return wxID_OK;
    }

private:
    const TestFrame* frame_;
    std::vector<ShownBox>* shown_;
    std::vector<WindowSeen>* seen_;
};

// An update from the button that does not succeed: exactly one box, and behind it the window as
// the device is left, never the firmware version or status it had before the update. The window
// has no way to stop an update: its paths are the device's.
TEST_F(FirmwareUiTest, AnUnfinishedUpdateShowsOneBoxOverTheWindowAsTheDeviceIsLeft) {
    GUITEST_REQUIRE_DEVICE();
    const std::string leftWithoutFirmware =
        "The Varnel is left in its bootloader without valid firmware, ready for another try.\n"
        "Press Connect, then update the firmware again.";
    struct Case {
        const char* what;
        vsim::Faults faults;  // counted from the update's first request
        std::string message;
        bool endsConnected;  // the reconnect found application firmware: it is loaded
    };
    vsim::Faults vanish;
    vanish.vanishAfter = 4 + 20;  // mode, enter, mode, erase and 20 records
    vsim::Faults silent;
    silent.silentAfter = 4 + 20;
    vsim::Faults wrongCrc;
    wrongCrc.wrongFlashCrc = true;
    vsim::Faults staysInApplication;
    staysInApplication.replies.push_back(
        {MsgType::EnterBootloader, -1, 0, MsgType::Ack, {}, false});
    const Case cases[] = {
        {"the connection is lost mid-transfer", vanish,
         "Firmware update cut short.\n" + kNoResponse + "\n" + leftWithoutFirmware, false},
        {"the device stops answering mid-transfer", silent,
         "Firmware update cut short.\n" + kNoResponse + "\n" + leftWithoutFirmware, false},
        // The reconnect finds the bootloader without firmware: said in the same box.
        {"the device's CRC differs", wrongCrc,
         "Firmware update cut short.\nVerification failed\n" + leftWithoutFirmware, false},
        {"the device does not enter its bootloader", staysInApplication,
         "Firmware update failed.\nFailed to enter bootloader mode\nThe firmware on the Varnel "
         "was not changed: it still runs its old firmware.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = image(kV120);
        connectAndLoad();
        // What must not stay behind the box: the running status of the firmware being replaced.
        ASSERT_TRUE(guitest::pumpUntil([&] {
            return frame_->statusLabel->IsShown() &&
                   frame_->statusLine().rfind("Status: WSPR mode active", 0) == 0;
        }));
        // No poll under way, and none starts before the update's first request: the faults
        // count from there.
        guitest::waitForQueuedJobs(frame_->model->runner);
        sim().setFaults(c.faults);
        // A device that stops answering costs every attempt its time-out: the device's own, not
        // the tests' longer one.
        std::optional<ResponseTimeoutScope> deviceTimeout;
        if (c.faults.silentAfter != 0) deviceTimeout.emplace();

        std::vector<ShownBox> shown;
        std::vector<WindowSeen> seen;
        bool ended = false;
        wxTEST_DIALOG(
            {
                frame_->click(frame_->updateFirmwareButton);
                ended = guitest::pumpUntil(
                    [&] { return c.endsConnected ? frame_->ready() : frame_->disconnected(); });
            },
            ExpectChooser(path, wxID_OK), ExpectBoxOverWindow(*frame_, shown, seen));
        EXPECT_TRUE(ended);
        ASSERT_EQ(shown.size(), 1u);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(shown[0], errorBox(c.message));
        const WindowSeen& behind = seen[0];
        EXPECT_FALSE(behind.statusShown) << behind.statusLine;
        EXPECT_FALSE(behind.saveEnabled);
        EXPECT_FALSE(behind.updateEnabled);
        if (c.endsConnected) {
            // Connected and about to load: the version is the one the reconnect read.
            EXPECT_TRUE(behind.connected);
            EXPECT_FALSE(behind.connectEnabled);
            EXPECT_EQ(behind.firmwareLine, "Firmware version: v1.1.5-20180702");
            EXPECT_EQ(frame_->firmwareLine(), "Firmware version: v1.1.5-20180702");
            EXPECT_EQ(int{sim().mode()}, int{DeviceMode::Application});
        } else {
            EXPECT_FALSE(behind.connected);
            EXPECT_TRUE(behind.connectEnabled);
            EXPECT_EQ(behind.firmwareLine, "Firmware version: none (disconnected)");
            EXPECT_EQ(behind.statusLine.find("WSPR"), std::string::npos) << behind.statusLine;
            // Left in its bootloader, erased.
            EXPECT_NE(int{sim().mode()}, int{DeviceMode::Application});
            EXPECT_EQ(sim().flashWord(RESET_ADDRESS_WORD), 0xFFFFFFFFu);
        }
        delete frame_;
        frame_ = nullptr;
        device_.reset();
    }
}

}  // namespace
