#pragma once
// Where the device link's diagnostic lines go: a retry ("<port> Communication failed: rx"), a
// frame with a bad checksum. They are for whoever looks into a flaky cable or device, not the
// user's result, so each program decides what to do with them. By default each line goes to
// standard error, whole, as it comes (what the window does).
//
// Threads: lines come from a connection's communication thread and from callers' threads. One
// mutex guards the sink: it is held while the sink runs and while a sink is installed. So a sink
// is never run on two threads at once, and once setDiagnosticSink returns, the sink it replaced
// is never run again (a sink that refers to an object may go with that object afterwards). A sink
// must not call diagnosticLine or setDiagnosticSink itself, and whatever lock it takes must never
// be held by a thread that writes a diagnostic line (lock order: this one, then the sink's).

#include <functional>
#include <string>

namespace DeviceComm {

// One diagnostic line, without a line end.
using DiagnosticSink = std::function<void(const std::string& line)>;

// Hands the line to the installed sink (by default: standard error).
void diagnosticLine(const std::string& line);

// Installs `sink` in place of the current one; an empty function restores the default.
void setDiagnosticSink(DiagnosticSink sink);

// The default sink: the line and its line end written to std::cerr in one piece, so that lines
// of different threads never mix.
void writeDiagnosticToStderr(const std::string& line);

}  // namespace DeviceComm
