/*
 * Registers a global event filter for the object's lifetime and marks Alt characters typed inside
 * one window's descendants as unhandled before their controls see them.
 */
#include "widgets/access_key_passage.h"

#include <wx/event.h>
#include <wx/window.h>

AccessKeyPassage::AccessKeyPassage(wxWindow* area) : area_(area) { wxEvtHandler::AddFilter(this); }

AccessKeyPassage::~AccessKeyPassage() { wxEvtHandler::RemoveFilter(this); }

int AccessKeyPassage::FilterEvent(wxEvent& event) {
    if (event.GetEventType() != wxEVT_CHAR) return Event_Skip;
    const auto& key = static_cast<const wxKeyEvent&>(event);
    // Shift is masked out, so Alt+Shift+D passes like Alt+D, while Ctrl+Alt+D does not.
    if ((key.GetModifiers() & ~wxMOD_SHIFT) != wxMOD_ALT) return Event_Skip;
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (window == nullptr || !area_->IsDescendant(window)) return Event_Skip;
    // Not handled: the toolkit goes on to the access keys.
    return Event_Ignore;
}
