#include "widgets/maidenhead_validator.h"

#include <gtest/gtest.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <string>
#include <vector>

#include "gui/dialog_expect.h"
#include "gui/gui_test_support.h"
#include "gui/settings_test_support.h"

namespace {

using guitest::ExpectBox;
using guitest::ShownBox;

class MaidenheadValidatorTest : public guitest::FrameFixture {
protected:
    void SetUp() override {
        FrameFixture::SetUp();
        panel = new wxPanel(frame);
        // The field keeps its own copy (Clone) of the validator, as the settings panel's does.
        field = new wxTextCtrl(
            panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
            MaidenheadValidator([this](const wxString& key) { refused += key.utf8_string(); }));
    }

    wxPanel* panel = nullptr;
    wxTextCtrl* field = nullptr;
    std::string refused;  // the keys reported refused, in order
};

TEST_F(MaidenheadValidatorTest, FieldHoldsACloneOfTheSameKind) {
    ASSERT_NE(field->GetValidator(), nullptr);
    EXPECT_NE(dynamic_cast<MaidenheadValidator*>(field->GetValidator()), nullptr);
    const wxObject* copy = field->GetValidator()->Clone();
    EXPECT_NE(dynamic_cast<const MaidenheadValidator*>(copy), nullptr);
    delete copy;
}

TEST_F(MaidenheadValidatorTest, ValidLocatorsPassWithoutABox) {
    for (const char* locator : {"jo01", "JO01", "RR99xx", "AA00AA", "AR09ax", "jo01AB"}) {
        SCOPED_TRACE(locator);
        field->ChangeValue(locator);
        // An unexpected box fails the test through the assertion handler.
        EXPECT_TRUE(field->GetValidator()->Validate(panel));
    }
}

TEST_F(MaidenheadValidatorTest, InvalidLocatorsShowTheFirstBrokenRule) {
    const std::string length = "Locator should be 4 or 6 characters long";
    const std::string field12 = "1st and 2nd characters of locator should be between A and R";
    const std::string digits34 = "3rd and 4th characters of locator should be digits";
    const std::string sub56 = "5th and 6th characters of locator should be between a and x";
    const struct {
        const char* locator;
        const std::string& message;
    } cases[] = {
        {"", length},       {"JO0", length},    {"JO01A", length}, {"JO01ABC", length},
        {"JS01", field12},  {"SA01", field12},  {"js01", field12}, {"0O01", field12},
        {"JO0A", digits34}, {"JOA1", digits34}, {"JO01A0", sub56}, {"JO010A", sub56},
        {"SS0A", field12},  // several broken rules: the leftmost counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locator);
        field->ChangeValue(c.locator);
        std::vector<ShownBox> seen;
        bool valid = true;
        wxTEST_DIALOG(valid = field->GetValidator()->Validate(panel), ExpectBox(seen));
        EXPECT_FALSE(valid);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].caption, "Validation error");
        EXPECT_EQ(seen[0].message, c.message);
        EXPECT_EQ(seen[0].style, wxOK | wxICON_WARNING);
    }
}

// Text set by the program bypasses the typing filter; the filter's own check still stops it
// before the locator rules, with the toolkit's own box.
TEST_F(MaidenheadValidatorTest, CharacterOutsideTheAlphabetFailsTheBaseCheck) {
    field->ChangeValue("JO01ay");
    std::vector<ShownBox> seen;
    bool valid = true;
    wxTEST_DIALOG(valid = field->GetValidator()->Validate(panel), ExpectBox(seen));
    EXPECT_FALSE(valid);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].caption, "Validation error");
}

// Each key lands only where it fits (a seventh character fits nowhere), and every refusal is
// reported, so the panel can say why.
TEST_F(MaidenheadValidatorTest, TypingTakesOnlyWhatFitsItsPlace) {
    field->SetFocus();
    ASSERT_TRUE(guitest::pumpUntil([&] { return field->HasFocus(); }));
    wxUIActionSimulator typist;
    typist.Text("jz o0y1-a Bx");
    ASSERT_TRUE(guitest::pumpUntil([&] { return refused == "z y- x"; })) << refused;
    EXPECT_EQ(guitest::text(*field), "jo01aB");

    // A text that cannot become a locator any more (as a device may hold) can still be mended a
    // character at a time.
    field->ChangeValue("ZZ01");
    field->SetSelection(0, 1);
    refused.clear();
    typist.Text("J");
    ASSERT_TRUE(guitest::pumpUntil([&] { return guitest::text(*field) == "JZ01"; }))
        << guitest::text(*field);
    EXPECT_EQ(refused, "");
}

}  // namespace
