#pragma once
// Modal dialogs in the GUI tests: message boxes answered and recorded through wxTEST_DIALOG, and
// a hook that fails the test on any dialog nobody expected, instead of waiting for a click.

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace guitest {

// What a message box said.
struct ShownBox {
    std::string caption;
    std::string message;
    long style = 0;  // the bits of the box's style that its expectation keeps

    bool operator==(const ShownBox& o) const {
        return caption == o.caption && message == o.message && style == o.style;
    }
};

inline void PrintTo(const ShownBox& box, std::ostream* os) {
    *os << "{caption \"" << box.caption << "\", message \"" << box.message << "\", style 0x"
        << std::hex << box.style << std::dec << "}";
}

// The style bits the user sees: the icon, the buttons and which of them is the default.
constexpr long kBoxStyleBits = wxICON_MASK | wxYES_NO | wxOK | wxCANCEL | wxHELP | wxNO_DEFAULT;

// Expects one message box, answers it with `answer` and records what it said, keeping the bits
// `Kept` of its style.
template <long Kept>
class ExpectBoxKeeping : public wxExpectModalBase<wxMessageDialog, ExpectBoxKeeping<Kept>> {
public:
    explicit ExpectBoxKeeping(std::vector<ShownBox>& log, int answer = wxID_OK)
        : log_(&log), answer_(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        log_->push_back({dialog->GetCaption().utf8_string(), dialog->GetMessage().utf8_string(),
                         dialog->GetMessageDialogStyle() & Kept});
        return answer_;
    }

private:
    std::vector<ShownBox>* log_;
    int answer_;
};

// Keeps the icon, the buttons and the default button.
using ExpectBox = ExpectBoxKeeping<kBoxStyleBits>;
// Keeps the icon alone (the wxICON_* bit), for tests that check no more of a box than its icon.
using ExpectBoxIcon = ExpectBoxKeeping<wxICON_MASK>;

// Registered for its lifetime and consulted after any wxTEST_DIALOG hook: a dialog that reaches
// it was not expected. It is answered with Cancel so the test goes on and fails, instead of
// waiting for a click. A dialog that `letThrough` accepts is shown as usual.
class UnexpectedDialogs : public wxModalDialogHook {
public:
    explicit UnexpectedDialogs(std::function<bool(wxDialog*)> letThrough = nullptr)
        : letThrough_(std::move(letThrough)) {
        Register();  // the toolkit's base class unregisters it when it goes
    }

protected:
    int Enter(wxDialog* dialog) override {
        if (letThrough_ && letThrough_(dialog)) return wxID_NONE;
        std::string text = dialog->GetTitle().utf8_string();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
            text = box->GetCaption().utf8_string() + ": " + box->GetMessage().utf8_string();
        }
        ADD_FAILURE() << "unexpected dialog: " << text;
        return wxID_CANCEL;
    }

private:
    std::function<bool(wxDialog*)> letThrough_;
};

}  // namespace guitest
