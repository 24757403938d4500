/*
 * Reads the widget tree of a running desktop program over the accessibility bus by running the
 * gdbus command-line tool and picking values out of its printed answers. The constructor asks the
 * session bus for the accessibility bus address, which the later queries use. Those queries go
 * through one helper that flattens an answer into string tokens, so callers rely on token order
 * alone. A typical path finds an application by process id, copies its tree into plain nodes, then
 * searches or prints that copy without further bus traffic.
 */
#include "atspi_reader.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "desktop.h"

namespace e2e {

namespace {

// A single call answers in milliseconds; a program busy in a long operation may hold its main
// loop for a while, and a call must still end.
constexpr std::chrono::milliseconds kCallLimit{8000};

// Serves both as the prefix of method names and, on its own, as the interface argument when a
// property is read.
const char* const kAccessible = "org.a11y.atspi.Accessible";

// Encodes one code point in one to four bytes, the lead byte carrying the high bits and each later
// byte six more. For example 0x20AC takes the three-byte branch and gives E2 82 AC.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A missing token throws, with `what` naming the query, but a token that is not a number reads as
// 0.
int64_t number(const std::vector<std::string>& tokens, size_t index, const std::string& what) {
    if (index >= tokens.size()) throw std::runtime_error("AT-SPI: short answer for " + what);
    return std::strtoll(tokens[index].c_str(), nullptr, 10);
}

}  // namespace

// Keeps only quoted strings and integers and drops all nesting, so "([(':1.5', objectpath
// '/a')],)" becomes ":1.5" and "/a". A boolean leaves no token, and an empty string still leaves
// an empty one, which keeps the positions of later values.
std::vector<std::string> gvariantTokens(const std::string& text) {
    std::vector<std::string> tokens;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const char c = text[i];
        if (c == '\'' || c == '"') {
            std::string value;
            // Only the same kind of quote ends the string, so an apostrophe inside double quotes
            // stays part of the value. Unterminated text runs to the end of the input.
            for (++i; i < n && text[i] != c; ++i) {
                if (text[i] != '\\' || i + 1 >= n) {
                    value += text[i];
                    continue;
                }
                const char e = text[++i];
                switch (e) {
                    case 'n':
                        value += '\n';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case 'a':
                        value += '\a';
                        break;
                    case 'b':
                        value += '\b';
                        break;
                    case 'f':
                        value += '\f';
                        break;
                    case 'v':
                        value += '\v';
                        break;
                    case 'u':
                    case 'U': {
                        const size_t digits = e == 'u' ? 4 : 8;
                        // Here i stands on the u or U, so the last digit is at i + digits and must
                        // lie inside the text.
                        if (i + digits >= n) throw std::runtime_error("bad escape in " + text);
                        appendUtf8(value, static_cast<uint32_t>(std::strtoul(
                                              text.substr(i + 1, digits).c_str(), nullptr, 16)));
                        // Stops on the last digit, because the loop's own increment steps past it.
                        i += digits;
                        break;
                    }
                    default:  // \\, \', \" and anything else stand for themselves
                        value += e;
                }
            }
            ++i;  // the closing quote
            tokens.push_back(value);
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '-' && i + 1 < n &&
                    std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
            // Stepping over the first character unchecked takes in a minus sign, so -1 stays one
            // token.
            const size_t start = i++;
            while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            tokens.push_back(text.substr(start, i - start));
        } else if (c == '@') {
            // A type annotation such as @a(so) before an empty container.
            while (i < n && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // Type words (uint32, objectpath) and booleans carry nothing we read.
            while (i < n && std::isalnum(static_cast<unsigned char>(text[i]))) ++i;
        } else {
            // Brackets, commas, spaces and other punctuation only separate values.
            ++i;
        }
    }
    return tokens;
}

AtspiReader::AtspiReader() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (session == nullptr || *session == '\0') {
        throw std::runtime_error("no D-Bus session bus (run under dbus-run-session)");
    }
    const std::string out =
        runToolChecked({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                        "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"},
                       kCallLimit);
    const auto tokens = gvariantTokens(out);
    if (tokens.empty()) throw std::runtime_error("no accessibility bus address in: " + out);
    address_ = tokens[0];
}

// The first element of methodAndArgs is the full method name and the rest are its arguments, which
// is why they are appended straight after --method. The 6 is gdbus's own timeout in seconds,
// shorter than kCallLimit, so a silent program normally makes gdbus give up before the outer limit
// is reached.
std::vector<std::string> AtspiReader::call(const std::string& bus, const std::string& path,
                                           const std::vector<std::string>& methodAndArgs) {
    std::vector<std::string> argv = {"gdbus",     "call", "--address",     address_, "--dest",  bus,
                                     "--timeout", "6",    "--object-path", path,     "--method"};
    argv.insert(argv.end(), methodAndArgs.begin(), methodAndArgs.end());
    return gvariantTokens(runToolChecked(argv, kCallLimit));
}

// The registry's root object has the applications as its children. The bus daemon is asked which
// process owns each one's connection, and the first match is returned, or nothing when no
// application has that pid.
std::optional<Accessible> AtspiReader::applicationOf(pid_t pid) {
    const auto apps = children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
    for (const Accessible& app : apps) {
        const auto owner = call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                {"org.freedesktop.DBus.GetConnectionUnixProcessID", app.bus});
        if (number(owner, 0, "process id") == pid) return app;
    }
    return std::nullopt;
}

// Each child arrives as a bus name followed by an object path, so tokens are taken in pairs; the
// type word before a path has already been dropped. No children gives an empty list.
std::vector<Accessible> AtspiReader::children(const Accessible& object) {
    const auto tokens = call(object.bus, object.path, {std::string(kAccessible) + ".GetChildren"});
    std::vector<Accessible> out;
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) out.push_back({tokens[i], tokens[i + 1]});
    return out;
}

std::string AtspiReader::name(const Accessible& object) {
    const auto tokens =
        call(object.bus, object.path, {"org.freedesktop.DBus.Properties.Get", kAccessible, "Name"});
    return tokens.empty() ? std::string() : tokens[0];
}

std::string AtspiReader::role(const Accessible& object) {
    const auto tokens = call(object.bus, object.path, {std::string(kAccessible) + ".GetRoleName"});
    return tokens.empty() ? std::string() : tokens[0];
}

// The answer holds the state set as two 32-bit words, low word first. Words 1 and 2 combine to
// 0x200000001, so state number n is bit n of the result.
uint64_t AtspiReader::states(const Accessible& object) {
    const auto tokens = call(object.bus, object.path, {std::string(kAccessible) + ".GetState"});
    return static_cast<uint64_t>(number(tokens, 0, "state")) |
           static_cast<uint64_t>(number(tokens, 1, "state")) << 32;
}

std::string AtspiReader::text(const Accessible& object) {
    // "--" first: the end offset -1 (the end of the text) would read as an option.
    const auto tokens =
        call(object.bus, object.path, {"org.a11y.atspi.Text.GetText", "--", "0", "-1"});
    return tokens.empty() ? std::string() : tokens[0];
}

// The four numbers are taken in the order of the answer, and negative positions keep their sign.
ScreenBox AtspiReader::extents(const Accessible& object) {
    // Coordinate type 0: the screen.
    const auto tokens = call(object.bus, object.path, {"org.a11y.atspi.Component.GetExtents", "0"});
    return {static_cast<int>(number(tokens, 0, "extents")),
            static_cast<int>(number(tokens, 1, "extents")),
            static_cast<int>(number(tokens, 2, "extents")),
            static_cast<int>(number(tokens, 3, "extents"))};
}

// Copies the tree depth first, with separate role, name and children queries for each node, so a
// large tree is slow to read and the program may change it in between.
AccessibleNode AtspiReader::snapshot(const Accessible& object, bool withPopups) {
    AccessibleNode node{object, role(object), name(object), {}};
    // The menu node itself stays in the copy, just without its items.
    if (node.role == "menu" && !withPopups) return node;
    for (const Accessible& child : children(object)) {
        node.children.push_back(snapshot(child, withPopups));
    }
    return node;
}

// Tests a parent before its children and returns the first match. The pointer refers into root's
// tree, so it is valid only while that tree lives unchanged.
const AccessibleNode* findNode(const AccessibleNode& root,
                               const std::function<bool(const AccessibleNode&)>& match) {
    if (match(root)) return &root;
    for (const AccessibleNode& child : root.children) {
        if (const AccessibleNode* found = findNode(child, match)) return found;
    }
    return nullptr;
}

// Finds the sibling that directly follows a match, such as the entry placed after its label. The
// root itself is not tested, since its siblings are unknown here. The result points into root's
// tree.
const AccessibleNode* findNodeAfter(const AccessibleNode& root,
                                    const std::function<bool(const AccessibleNode&)>& match) {
    for (size_t i = 0; i < root.children.size(); ++i) {
        if (match(root.children[i])) {
            return i + 1 < root.children.size() ? &root.children[i + 1] : nullptr;
        }
        if (const AccessibleNode* found = findNodeAfter(root.children[i], match)) return found;
    }
    return nullptr;
}

// Puts one node on each line, indented two spaces per level, so a node at depth 1 prints as two
// spaces, its role and its quoted name.
std::string describeTree(const AccessibleNode& root, int depth) {
    std::string out(static_cast<size_t>(depth) * 2, ' ');
    out += root.role + " \"" + root.name + "\"\n";
    for (const AccessibleNode& child : root.children) out += describeTree(child, depth + 1);
    return out;
}

}  // namespace e2e
