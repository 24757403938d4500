// PortChooseList against real enumerations: virtual serial ports with chosen USB product names
// are plugged in and pulled out between refreshes.

#include "app/port_choose_list.h"

#include <gtest/gtest.h>
#include <wx/frame.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gui/gui_test_support.h"
#include "sim/vserial.h"

namespace {

// The list, with the library's port descriptions replaceable for ports that describe themselves
// oddly: an empty description, or one that cannot be read at all.
class TestPortList : public PortChooseList {
public:
    explicit TestPortList(wxWindow* parent) : PortChooseList(parent) {}

    std::map<std::string, std::string> emptyDescriptionFor;  // port name -> ""
    std::set<std::string> unreadable;
    // A system without serial ports. (Without virtual ports the test namespace shows the
    // machine's own, so pulling them all out does not give one.)
    bool noPorts = false;

    std::string selectedText() const {
        return GetSelection() == wxNOT_FOUND ? "" : GetString(GetSelection()).utf8_string();
    }
    std::vector<std::string> shown() const {
        std::vector<std::string> items;
        for (unsigned i = 0; i < GetCount(); ++i) items.push_back(GetString(i).utf8_string());
        return items;
    }
    void select(const std::string& text) {
        const int index = FindString(wxString::FromUTF8(text), true);
        ASSERT_NE(index, wxNOT_FOUND) << text;
        SetSelection(index);
    }

protected:
    void enumeratePorts(SerialPortsList& list) override {
        PortChooseList::enumeratePorts(list);
        if (noPorts) list.ports.clear();
    }
    std::string portDescription(const SerialPort& port) const override {
        if (unreadable.count(port.name())) throw std::runtime_error("unreadable");
        if (emptyDescriptionFor.count(port.name())) return "";
        return PortChooseList::portDescription(port);
    }
};

class PortChooseListTest : public testing::Test {
protected:
    void SetUp() override {
        GUITEST_REQUIRE_DEVICE();
        frame_ = new wxFrame(nullptr, wxID_ANY, "ports");
        list_ = new TestPortList(frame_);
    }
    void TearDown() override {
        delete frame_;
        ports_.clear();
    }

    // Makes exactly these ports present: name -> USB product. A port whose product changes is
    // pulled out and plugged in again.
    void plug(const std::map<std::string, std::string>& wanted) {
        for (auto it = ports_.begin(); it != ports_.end();) {
            const auto w = wanted.find(it->first);
            if (w == wanted.end() || w->second != products_[it->first]) {
                it = ports_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [name, product] : wanted) {
            if (ports_.count(name)) continue;
            vsim::UsbIdentity identity;
            identity.product = product;
            // Nothing here opens the ports, so any file will do as their far end.
            ports_[name] = std::make_unique<vsim::VirtualPort>("/dev/null", identity, name);
            products_[name] = product;
        }
    }

    wxFrame* frame_ = nullptr;
    TestPortList* list_ = nullptr;
    std::map<std::string, std::unique_ptr<vsim::VirtualPort>> ports_;
    std::map<std::string, std::string> products_;
};

struct SelectionCase {
    const char* what;
    std::map<std::string, std::string> before;
    const char* userChoice;  // entry the user picks after the first refresh; "" picks none
    std::map<std::string, std::string> after;
    const char* selectedAfter;  // "" for none
};

const SelectionCase kSelectionCases[] = {
    {"a new port keeps the user's choice, even beside the device",
     {{"ttyVSIM1", "Other"}},
     "/dev/ttyVSIM1 (Other)",
     {{"ttyVSIM1", "Other"}, {"ttyVSIM0", "Varnel"}},
     "/dev/ttyVSIM1 (Other)"},
    {"an unplugged choice gives way to the device",
     {{"ttyVSIM1", "Other"}, {"ttyVSIM2", "Third"}},
     "/dev/ttyVSIM1 (Other)",
     {{"ttyVSIM2", "Third"}, {"ttyVSIM0", "Varnel"}},
     "/dev/ttyVSIM0 (Varnel)"},
    {"an unplugged choice without a device leaves nothing selected",
     {{"ttyVSIM1", "Other"}, {"ttyVSIM2", "Third"}},
     "/dev/ttyVSIM1 (Other)",
     {{"ttyVSIM2", "Third"}},
     ""},
    {"the choice is found again when only its letter case changed",
     {{"ttyVSIM1", "Other"}},
     "/dev/ttyVSIM1 (Other)",
     {{"ttyVSIM1", "OTHER"}, {"ttyVSIM2", "Varnel"}},
     "/dev/ttyVSIM1 (OTHER)"},
    {"an identical enumeration keeps 'nothing selected' beside the device",
     {{"ttyVSIM0", "Varnel"}, {"ttyVSIM1", "Other"}},
     "",
     {{"ttyVSIM0", "Varnel"}, {"ttyVSIM1", "Other"}},
     ""},
    {"an identical enumeration keeps the user's choice",
     {{"ttyVSIM0", "Varnel"}, {"ttyVSIM1", "Other"}},
     "/dev/ttyVSIM1 (Other)",
     {{"ttyVSIM0", "Varnel"}, {"ttyVSIM1", "Other"}},
     "/dev/ttyVSIM1 (Other)"},
    {"the device plugged in while nothing is chosen is taken",
     {{"ttyVSIM1", "Other"}},
     "",
     {{"ttyVSIM1", "Other"}, {"ttyVSIM0", "Varnel"}},
     "/dev/ttyVSIM0 (Varnel)"},
};

TEST_F(PortChooseListTest, SelectionAcrossRefreshes) {
    for (const SelectionCase& c : kSelectionCases) {
        SCOPED_TRACE(c.what);
        plug(c.before);
        list_->refresh();
        if (*c.userChoice) {
            list_->select(c.userChoice);
        } else {
            list_->SetSelection(wxNOT_FOUND);
        }
        plug(c.after);
        list_->refresh();
        EXPECT_EQ(list_->selectedText(), c.selectedAfter);
        // Leave the next case a list it has to rebuild.
        plug({});
        list_->refresh();
    }
}

TEST_F(PortChooseListTest, ShowsOneEntryPerPortAndPicksTheFirstDeviceInEnumerationOrder) {
    plug({{"ttyVSIM0", "Varnel"}, {"ttyVSIM1", "Other"}, {"ttyVSIM2", "Varnel"}});
    list_->refresh();
    // Each port as its path and its USB product, in the order the system lists them.
    std::vector<std::string> shown = list_->shown();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"/dev/ttyVSIM0 (Varnel)", "/dev/ttyVSIM1 (Other)",
                                               "/dev/ttyVSIM2 (Varnel)"}));
    SerialPortsList system;
    ASSERT_EQ(system.ports.size(), 3u);
    size_t firstDevice = 0;
    while (system.ports[firstDevice].name() == "/dev/ttyVSIM1") ++firstDevice;
    EXPECT_EQ(list_->GetSelection(), static_cast<int>(firstDevice));
    EXPECT_EQ(list_->getSelectedPort().name(), system.ports[firstDevice].name());
}

TEST_F(PortChooseListTest, NoPortsMeansNothingToSelect) {
    plug({{"ttyVSIM1", "Other"}});
    list_->refresh();
    list_->select("/dev/ttyVSIM1 (Other)");
    list_->noPorts = true;
    list_->refresh();
    EXPECT_EQ(list_->shown(), std::vector<std::string>{});
    EXPECT_EQ(list_->GetCount(), 0u);
    EXPECT_EQ(list_->GetSelection(), wxNOT_FOUND);
    try {
        list_->getSelectedPort();
        FAIL() << "a port was returned from an empty list";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "No port selected");
    }
}

TEST_F(PortChooseListTest, PortsThatDescribeThemselvesOddlyCanStillBeChosen) {
    struct Case {
        const char* what;
        bool unreadable;
        const char* entry;
    };
    for (const Case c : {Case{"no description", false, "/dev/ttyVSIM1 ()"},
                         Case{"unreadable description", true, "Unknown"}}) {
        SCOPED_TRACE(c.what);
        list_->emptyDescriptionFor.clear();
        list_->unreadable.clear();
        if (c.unreadable) {
            list_->unreadable.insert("/dev/ttyVSIM1");
        } else {
            list_->emptyDescriptionFor["/dev/ttyVSIM1"] = "";
        }
        plug({{"ttyVSIM1", "Other"}});
        list_->refresh();
        ASSERT_EQ(list_->shown(), std::vector<std::string>{c.entry});
        list_->select(c.entry);
        EXPECT_EQ(list_->getSelectedPort().name(), "/dev/ttyVSIM1");
        plug({});
        list_->refresh();
    }
}

TEST_F(PortChooseListTest, APortPulledOutBeforeConnectFailsToCopy) {
    plug({{"ttyVSIM1", "Other"}});
    list_->refresh();
    list_->select("/dev/ttyVSIM1 (Other)");
    plug({{"ttyVSIM2", "Third"}});
    // The entry is still shown until the next refresh, but its port is gone.
    try {
        list_->getSelectedPort();
        FAIL() << "a port that is gone was returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Error obtaining serial port information");
    }
}

}  // namespace
