// "Who hears me?" against the tests' own WSPR database (a real ClickHouse server, seeded as
// tests/spots/spots_database.h says) and a canned server for failures and silence.

#include "app/spots_dialog.h"

#include <gtest/gtest.h>
#include <wx/activityindicator.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "canned_http_server.h"
#include "gui/gui_test_support.h"
#include "gui/spots_dialog_access.h"
#include "spots_database.h"
#include "widgets/spots_map_view.h"

namespace {

constexpr char kNoImage[] = "/nonexistent/earth.jpg";

SpotsFetch::Request request(const std::string& server, const std::string& callsign) {
    SpotsFetch::Request r;
    r.server = server;
    r.callsign = callsign;
    r.setting = BeaconSetting{"JJ00", 23};
    r.client.totalTimeout = std::chrono::seconds(20);
    return r;
}

// The dialog as shown on the screen, for the README and for a look after a run.
void keepScreenshot(wxWindow& window, const std::string& name) {
    const wxString folder = VARNEL_TEST_BUILD_DIR "/tests/gui/screens";
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    const wxRect area = window.GetScreenRect();
    wxBitmap bitmap(area.width, area.height, 24);
    {
        wxMemoryDC memory(bitmap);
        wxScreenDC screen;
        memory.Blit(0, 0, area.width, area.height, &screen, area.x, area.y);
    }
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    bitmap.ConvertToImage().SaveFile(folder + "/" + name, wxBITMAP_TYPE_PNG);
}

class SpotsDialogTest : public testing::Test {
protected:
    void TearDown() override {
        if (dialog_) dialog_->Destroy();
        access_.reset();
        guitest::runPostedCalls();
    }

    // Opens the dialog, which asks at once.
    SpotsDialogTestAccess& open(const SpotsFetch::Request& asked,
                                const std::string& dayImage = kNoImage) {
        dialog_ = new SpotsDialog(nullptr, asked, dayImage);
        access_.emplace(*dialog_);
        return *access_;
    }
    // Opens it and waits until it shows how the question ended.
    void openAndWait(const SpotsFetch::Request& asked, const std::string& dayImage = kNoImage) {
        SpotsDialogTestAccess& d = open(asked, dayImage);
        ASSERT_TRUE(guitest::pumpUntil([&] { return d.ended(); })) << d.status();
    }
    SpotsDialogTestAccess& d() { return *access_; }

    SpotsDialog* dialog_ = nullptr;
    std::optional<SpotsDialogTestAccess> access_;
};

TEST_F(SpotsDialogTest, ShowsTheReceiversOnTheMapAndInTheTableFarthestFirst) {
    REQUIRE_TEST_DATABASE();
    ASSERT_NO_FATAL_FAILURE(
        openAndWait(request(testDatabase()->url(), "k1abc"), SpotsMapView::kDayImage));
    SpotsDialogTestAccess& d = this->d();
    dialog_->Show();
    // Decoys left out: the doubtful spot, the one older than a day, other callsigns and the
    // compound form.
    EXPECT_EQ(d.column(0), (std::vector<std::string>{"N1FAR", "B2NEAR", "C3SOUTH"}));
    EXPECT_EQ(d.column(2)[0], "10007 km");
    EXPECT_EQ(d.column(3)[0], "90\u00b0");  // 89.50002, rounded
    EXPECT_EQ(d.column(4)[0], "2");
    EXPECT_EQ(d.column(5)[0], "-7 dB");
    EXPECT_EQ(d.column(7)[0], "20m, 40m");
    EXPECT_NE(d.status().find("Spots of K1ABC since "), std::string::npos) << d.status();
    EXPECT_NE(d.status().find(": 4. Receivers: 3. Answered at "), std::string::npos) << d.status();
    // Most receivers decoded what the device is set to: nothing to remark.
    EXPECT_EQ(d.note(), "");
    // The map: the beacon at JJ00's centre and a dot for each receiver.
    ASSERT_TRUE(d.map().beacon());
    EXPECT_NEAR(d.map().beacon()->latitude, 0.5, 1e-9);
    EXPECT_NEAR(d.map().beacon()->longitude, 1.0, 1e-9);
    EXPECT_EQ(d.map().receivers().size(), 3u);
    EXPECT_EQ(d.map().hasEarthImage(), wxFileName::FileExists(SpotsMapView::kDayImage));
    // New spots come in every two minutes: no Refresh before then; nothing left to stop.
    EXPECT_FALSE(d.refresh().IsEnabled());
    EXPECT_FALSE(d.stop().IsEnabled());
    EXPECT_TRUE(d.period().IsEnabled());
    EXPECT_FALSE(d.busy().IsRunning());
    dialog_->Update();
    guitest::pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    keepScreenshot(*dialog_, "spots-dialog.png");
}

TEST_F(SpotsDialogTest, ColumnTitlesSortTheTable) {
    REQUIRE_TEST_DATABASE();
    ASSERT_NO_FATAL_FAILURE(openAndWait(request(testDatabase()->url(), "K1ABC")));
    SpotsDialogTestAccess& d = this->d();
    ASSERT_EQ(d.table().GetItemCount(), 3) << d.status();
    const struct {
        int column;
        std::vector<std::string> order;
    } clicks[] = {
        {0, {"B2NEAR", "C3SOUTH", "N1FAR"}},  // a new column: names from A
        {0, {"N1FAR", "C3SOUTH", "B2NEAR"}},  // again: turned round
        {5, {"C3SOUTH", "N1FAR", "B2NEAR"}},  // best SNR: strongest first
        {2, {"N1FAR", "B2NEAR", "C3SOUTH"}},  // distance: farthest first
        {2, {"C3SOUTH", "B2NEAR", "N1FAR"}},  // JI09 lies a degree south, JJ09 nine north
    };
    for (const auto& click : clicks) {
        d.clickColumn(click.column);
        EXPECT_EQ(d.column(0), click.order) << "column " << click.column;
    }
    // The rows keep their cells together.
    d.clickColumn(0);
    EXPECT_EQ(d.column(1), (std::vector<std::string>{"JJ09", "JI09", "NJ50"}));
    EXPECT_FALSE(d.map().hasEarthImage());
}

TEST_F(SpotsDialogTest, WhatReceiversDecodeIsSetAgainstTheDevice) {
    REQUIRE_TEST_DATABASE();
    SpotsFetch::Request asked = request(testDatabase()->url(), "K1ABC");
    asked.setting = BeaconSetting{"JJ01", 23};
    ASSERT_NO_FATAL_FAILURE(openAndWait(asked));
    SpotsDialogTestAccess& d = this->d();
    EXPECT_NE(d.note().find("JJ00"), std::string::npos) << d.note();
    EXPECT_NE(d.note().find("JJ01"), std::string::npos) << d.note();
}

TEST_F(SpotsDialogTest, NoSpotsSaysWhatCommonlyKeepsABeaconOffTheMap) {
    REQUIRE_TEST_DATABASE();
    ASSERT_NO_FATAL_FAILURE(openAndWait(request(testDatabase()->url(), "Q9ZZZ")));
    SpotsDialogTestAccess& d = this->d();
    EXPECT_EQ(d.table().GetItemCount(), 0);
    EXPECT_EQ(d.note().rfind("No spots of Q9ZZZ in the last 24 hours.", 0), 0u) << d.note();
    EXPECT_NE(d.note().find("\u2022 The antenna is not connected"), std::string::npos) << d.note();
    EXPECT_TRUE(d.map().receivers().empty());
}

TEST_F(SpotsDialogTest, ChoosingAnotherPeriodAsksAgainForIt) {
    REQUIRE_TEST_DATABASE();
    ASSERT_NO_FATAL_FAILURE(openAndWait(request(testDatabase()->url(), "K1ABC")));
    SpotsDialogTestAccess& d = this->d();
    ASSERT_EQ(d.table().GetItemCount(), 3) << d.status();
    // 30 days: OLD1, heard 30 hours ago, is in it.
    d.choosePeriod(4);
    ASSERT_TRUE(guitest::pumpUntil([&] { return d.table().GetItemCount() == 4; }));
    EXPECT_NE(d.status().find(": 5. Receivers: 4."), std::string::npos) << d.status();
}

TEST_F(SpotsDialogTest, AFailureShowsTheServersReasonAndRefreshMayTryAgain) {
    CannedHttpServer server(httpReply("500 Internal Server Error",
                                      "Code: 60, e.displayText() = DB::Exception: Table wspr.rx "
                                      "doesn't exist."));
    ASSERT_NO_FATAL_FAILURE(openAndWait(request(server.url(), "K1ABC")));
    SpotsDialogTestAccess& d = this->d();
    EXPECT_NE(d.status().find("Table wspr.rx doesn't exist"), std::string::npos) << d.status();
    EXPECT_EQ(d.table().GetItemCount(), 0);
    EXPECT_TRUE(d.refresh().IsEnabled());
    EXPECT_FALSE(d.busy().IsRunning());
    // Refresh asks once more: one request per press.
    EXPECT_EQ(server.requests().size(), 1u);
    d.press(d.refresh());
    ASSERT_TRUE(guitest::pumpUntil([&] { return server.requests().size() == 2 && d.ended(); }));
}

// A refresh that fails leaves the answer shown, dated; a question for another period that fails
// leaves nothing of the period before beside the new one's name.
TEST_F(SpotsDialogTest, AFailureAfterAnAnswerNeverShowsAnotherPeriodsReceivers) {
    REQUIRE_TEST_DATABASE();
    ASSERT_NO_FATAL_FAILURE(openAndWait(request(testDatabase()->url(), "K1ABC")));
    SpotsDialogTestAccess& d = this->d();
    ASSERT_EQ(d.table().GetItemCount(), 3) << d.status();
    CannedHttpServer failing(httpReply("503 Service Unavailable", "Too many requests."));
    d.nextAskTo(failing.url());
    d.press(d.refresh());
    ASSERT_TRUE(guitest::pumpUntil([&] { return failing.requests().size() == 1 && d.ended(); }));
    EXPECT_EQ(d.table().GetItemCount(), 3);
    EXPECT_EQ(d.map().receivers().size(), 3u);
    EXPECT_NE(d.status().find("Too many requests."), std::string::npos) << d.status();
    EXPECT_NE(d.status().find(": 4. Receivers: 3. Answered at "), std::string::npos) << d.status();

    d.choosePeriod(4);
    ASSERT_TRUE(guitest::pumpUntil([&] { return failing.requests().size() == 2 && d.ended(); }));
    EXPECT_EQ(d.table().GetItemCount(), 0);
    EXPECT_TRUE(d.map().receivers().empty());
    EXPECT_FALSE(d.map().beacon());
    EXPECT_NE(d.status().find("Too many requests."), std::string::npos) << d.status();
    EXPECT_EQ(d.status().find("Answered at"), std::string::npos) << d.status();
}

TEST_F(SpotsDialogTest, StopEndsAFetchTheServerNeverAnswers) {
    CannedHttpServer silent(std::nullopt);
    SpotsDialogTestAccess& d = open(request(silent.url(), "K1ABC"));
    ASSERT_TRUE(guitest::pumpUntil([&] { return silent.requests().size() == 1; }));
    guitest::runPostedCalls();
    EXPECT_TRUE(d.busy().IsRunning());
    EXPECT_TRUE(d.stop().IsEnabled());
    EXPECT_FALSE(d.refresh().IsEnabled());
    EXPECT_FALSE(d.period().IsEnabled());
    EXPECT_NE(d.status().find("Asking the WSPR database for the spots of K1ABC"),
              std::string::npos);
    d.press(d.stop());
    ASSERT_TRUE(guitest::pumpUntil([&] { return d.ended() && !d.busy().IsRunning(); }));
    EXPECT_EQ(d.status(), "Stopped: the WSPR database was not asked to the end.");
    EXPECT_TRUE(d.refresh().IsEnabled());
    EXPECT_FALSE(d.stop().IsEnabled());
}

TEST_F(SpotsDialogTest, ADeviceWithoutAUsableCallsignAsksNothing) {
    CannedHttpServer server(httpReply("200 OK", "{}"));
    SpotsDialogTestAccess& d = open(request(server.url(), ""));
    guitest::runPostedCalls();
    EXPECT_FALSE(d.status().empty());
    EXPECT_FALSE(d.busy().IsRunning());
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
