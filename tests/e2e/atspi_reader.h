#pragma once
// Reads the program's windows through the accessibility tree (AT-SPI over D-Bus), the way a
// screen reader does: the names of labels and buttons, the text of fields, their states and
// their places on the screen. The program needs no hook for it: GTK publishes every widget when
// its accessibility bridge is on (NO_AT_BRIDGE unset) and a session bus is there.
//
// Calls go through the gdbus tool, one process per call, each with a time limit. An object that
// has gone (a closed dialog) makes the call throw std::runtime_error; callers that poll treat
// that as "not there".
//
// GTK creates the accessible objects lazily, when a reader first asks for a widget's children,
// so an object path is known only after walking to it. Paths then stay valid as long as the
// widget lives.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// One accessible object: the bus name of its application and its object path.
struct Accessible {
    std::string bus;
    std::string path;
};

struct ScreenBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int centreX() const { return x + width / 2; }
    int centreY() const { return y + height / 2; }
};

// A snapshot of part of the tree: what it showed when it was read.
struct AccessibleNode {
    Accessible object;
    std::string role;  // the AT-SPI role name: "label", "push button", "text", "combo box", ...
    std::string name;  // a label's or button's text, a drop-down's current choice
    std::vector<AccessibleNode> children;
};

// AT-SPI state bits (the first word of GetState).
namespace AtState {
constexpr uint64_t Focused = 1ull << 12;
constexpr uint64_t Sensitive = 1ull << 24;
constexpr uint64_t Showing = 1ull << 25;
constexpr uint64_t Visible = 1ull << 30;
}  // namespace AtState

class AtspiReader {
public:
    // Finds the accessibility bus through the session bus (DBUS_SESSION_BUS_ADDRESS). Throws
    // std::runtime_error when there is none.
    AtspiReader();

    // The root object of the application run by process `pid`, once it has registered.
    std::optional<Accessible> applicationOf(pid_t pid);

    std::vector<Accessible> children(const Accessible& object);
    std::string name(const Accessible& object);
    std::string role(const Accessible& object);
    uint64_t states(const Accessible& object);
    // The whole text of an editable field.
    std::string text(const Accessible& object);
    ScreenBox extents(const Accessible& object);

    // Reads the subtree below `object`. The popup lists of drop-downs are left out unless asked
    // for: they are large and only matter while one is open.
    AccessibleNode snapshot(const Accessible& object, bool withPopups = false);

private:
    std::vector<std::string> call(const std::string& bus, const std::string& path,
                                  const std::vector<std::string>& methodAndArgs);

    std::string address_;
};

// The first node, depth first, that satisfies `match`; nullptr when none does.
const AccessibleNode* findNode(const AccessibleNode& root,
                               const std::function<bool(const AccessibleNode&)>& match);
// The node that directly follows, among its siblings, the first node satisfying `match`: the
// control that a label names in a form laid out label, control, label, control.
const AccessibleNode* findNodeAfter(const AccessibleNode& root,
                                    const std::function<bool(const AccessibleNode&)>& match);
// A readable outline of a snapshot, for failure messages.
std::string describeTree(const AccessibleNode& root, int depth = 0);

// The tokens of a GVariant text value as gdbus prints it: its strings (unquoted, unescaped) and
// its numbers, in order; type words and punctuation are dropped. Exposed for its own test.
std::vector<std::string> gvariantTokens(const std::string& text);

}  // namespace e2e
