#pragma once
// The floor's side of the benchmarks: the simulated device's port opened straight through
// libserialport with the link's settings (1000000 baud, 8N2, RTS/CTS), without the program's
// connection around it, and a request written and its reply read in one of two ways:
//   Blocking  the library's blocking read, which sleeps in poll() until input comes
//   Polling   non-blocking reads in a loop until the whole reply is in, giving up the processor
//             between empty reads (the device's thread may need it); it never sleeps and so never
//             pays for a wake-up
// Which is faster depends on the machine (free cores, scheduler), so a floor is the better of the
// two, measured side by side.

#include <libserialport.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

enum class ReadMode { Blocking, Polling };

inline const char* readModeName(ReadMode mode) {
    return mode == ReadMode::Blocking ? "blocking" : "polling";
}

class BarePort {
public:
    explicit BarePort(const char* name) {
        if (sp_get_port_by_name(name, &port_) != SP_OK) {
            throw std::runtime_error("bare client: cannot open the port");
        }
        if (sp_open(port_, SP_MODE_READ_WRITE) != SP_OK) {
            sp_free_port(port_);
            throw std::runtime_error("bare client: cannot open the port");
        }
        sp_set_baudrate(port_, 1000000);
        sp_set_bits(port_, 8);
        sp_set_parity(port_, SP_PARITY_NONE);
        sp_set_stopbits(port_, 2);
        sp_set_flowcontrol(port_, SP_FLOWCONTROL_RTSCTS);
    }
    BarePort(const BarePort&) = delete;
    BarePort& operator=(const BarePort&) = delete;
    ~BarePort() {
        sp_close(port_);
        sp_free_port(port_);
    }

    // Writes the request and reads exactly reply.size() bytes into reply; false when the write
    // failed or the reply was not all in within timeoutMs.
    bool exchange(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
                  unsigned timeoutMs, ReadMode mode) {
        if (sp_blocking_write(port_, request.data(), request.size(), 100) !=
            static_cast<int>(request.size()))
            return false;
        if (mode == ReadMode::Blocking) {
            return sp_blocking_read(port_, reply.data(), reply.size(), timeoutMs) ==
                   static_cast<int>(reply.size());
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t got = 0;
        while (got < reply.size()) {
            const int n = sp_nonblocking_read(port_, reply.data() + got, reply.size() - got);
            if (n < 0) return false;
            got += static_cast<size_t>(n);
            if (n == 0) {
                if (std::chrono::steady_clock::now() > deadline) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }

private:
    sp_port* port_ = nullptr;
};
