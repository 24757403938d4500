/*
 * Routes diagnostic lines to one process-wide sink, or to standard error while none is installed.
 */
#include "devicelink/diagnostics.h"

#include <iostream>
#include <mutex>
#include <utility>

namespace DeviceComm {

namespace {

// Both function-local statics are built on first use, so a line written during another file's
// static initialisation still finds them ready.
std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Guarded by sinkMutex(); empty means the default.
DiagnosticSink& installedSink() {
    static DiagnosticSink sink;
    return sink;
}

}  // namespace

void writeDiagnosticToStderr(const std::string& line) { std::cerr << (line + "\n") << std::flush; }

void diagnosticLine(const std::string& line) {
    std::lock_guard<std::mutex> hold(sinkMutex());
    const DiagnosticSink& sink = installedSink();
    if (sink) {
        sink(line);
    } else {
        writeDiagnosticToStderr(line);
    }
}

void setDiagnosticSink(DiagnosticSink sink) {
    std::lock_guard<std::mutex> hold(sinkMutex());
    installedSink() = std::move(sink);
}

}  // namespace DeviceComm
