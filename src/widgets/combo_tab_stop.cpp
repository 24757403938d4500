#include "widgets/combo_tab_stop.h"

#include <wx/combobox.h>

#ifdef __WXGTK__
#include <dlfcn.h>

namespace {

// The toolkit loads GTK and GLib, but its headers do not come with them; the few calls needed
// here are looked up in the running program, so that building needs no GTK headers either.
using GtkWidgetPtr = void*;
using ForEachChild = void (*)(GtkWidgetPtr child, void* data);

struct Gtk {
    void (*forall)(GtkWidgetPtr container, ForEachChild callback, void* data) = nullptr;
    unsigned long (*containerType)() = nullptr;
    unsigned long (*buttonType)() = nullptr;
    int (*isA)(void* instance, unsigned long type) = nullptr;
    void (*setCanFocus)(GtkWidgetPtr widget, int canFocus) = nullptr;

    Gtk() {
        forall = reinterpret_cast<decltype(forall)>(dlsym(RTLD_DEFAULT, "gtk_container_forall"));
        containerType = reinterpret_cast<decltype(containerType)>(
            dlsym(RTLD_DEFAULT, "gtk_container_get_type"));
        buttonType =
            reinterpret_cast<decltype(buttonType)>(dlsym(RTLD_DEFAULT, "gtk_button_get_type"));
        isA = reinterpret_cast<decltype(isA)>(dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));
        setCanFocus = reinterpret_cast<decltype(setCanFocus)>(
            dlsym(RTLD_DEFAULT, "gtk_widget_set_can_focus"));
    }
    bool usable() const { return forall && containerType && buttonType && isA && setCanFocus; }
};

const Gtk& gtk() {
    static const Gtk functions;
    return functions;
}

// Internal children included: the arrow button is one of the combo box's own parts.
void keepButtonsOutOfTabOrder(GtkWidgetPtr widget, void*) {
    const Gtk& g = gtk();
    if (g.isA(widget, g.buttonType())) {
        g.setCanFocus(widget, 0);
    } else if (g.isA(widget, g.containerType())) {
        g.forall(widget, keepButtonsOutOfTabOrder, nullptr);
    }
}

}  // namespace

void makeSingleTabStop(wxComboBox& box) {
    if (!gtk().usable() || box.GetHandle() == nullptr) return;
    gtk().forall(box.GetHandle(), keepButtonsOutOfTabOrder, nullptr);
}

#else

void makeSingleTabStop(wxComboBox&) {}

#endif
