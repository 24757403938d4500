#pragma once
// The access keys of a window: the letter, underlined once Alt is held, that takes the keyboard to
// a button or check box (and presses it) or to the field a label names.

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/control.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace guitest {

// The access key marked in a label with "&" ("&&" is a plain "&"), upper-cased; empty without.
inline wxString accessKey(const wxString& label) {
    for (size_t i = 0; i + 1 < label.length(); ++i) {
        if (label[i] != '&') continue;
        if (label[i + 1] != '&') return wxString(label[i + 1]).Upper();
        ++i;
    }
    return wxString();
}

// A label names the field that follows it: text ending in ":", and the next window after it that
// is not a text of its own takes the keyboard. ("Current version:" and the like name only a text.)
inline bool namesAField(const wxWindowList& siblings, wxWindowList::const_iterator at) {
    if (!wxControl::RemoveMnemonics((*at)->GetLabel()).EndsWith(":")) return false;
    for (auto next = std::next(at); next != siblings.end(); ++next) {
        if (dynamic_cast<wxStaticText*>(*next) != nullptr) continue;
        return (*next)->AcceptsFocusFromKeyboard();
    }
    return false;
}

// The buttons, check boxes and field labels in `window` and below it, each with its label as set
// (with the access key's "&"), shown or not: what is hidden now is shown in another state.
inline void collectKeyedControls(wxWindow* window, std::vector<wxString>& labels) {
    const wxWindowList& children = window->GetChildren();
    for (auto it = children.begin(); it != children.end(); ++it) {
        wxWindow* child = *it;
        if (dynamic_cast<wxButton*>(child) != nullptr ||
            dynamic_cast<wxCheckBox*>(child) != nullptr ||
            (dynamic_cast<wxStaticText*>(child) != nullptr && namesAField(children, it))) {
            labels.push_back(child->GetLabel());
        }
        collectKeyedControls(child, labels);
    }
}

// What is wrong with the access keys of these labels, all in one window: a label without one,
// and two labels with the same one (Alt would then only move between them). Empty when right.
inline std::vector<std::string> accessKeyProblems(const std::vector<wxString>& labels) {
    std::vector<std::string> problems;
    std::map<wxString, wxString> owner;
    for (const wxString& label : labels) {
        const wxString key = accessKey(label);
        const std::string shown = "\"" + wxControl::RemoveMnemonics(label).utf8_string() + "\"";
        if (key.empty()) {
            problems.push_back(shown + " has no access key");
            continue;
        }
        const auto [it, first] = owner.emplace(key, label);
        if (!first) {
            problems.push_back(shown + " has Alt+" + key.utf8_string() + " of \"" +
                               wxControl::RemoveMnemonics(it->second).utf8_string() + "\"");
        }
    }
    return problems;
}

}  // namespace guitest
