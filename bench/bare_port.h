#pragma once
// The floor's side of the benchmarks: the simulated device's port opened straight through
// libserialport with the link's settings (1000000 baud, 8N2, RTS/CTS), without the program's
// connection around it.

#include <libserialport.h>

#include <stdexcept>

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

    sp_port* get() const { return port_; }

private:
    sp_port* port_ = nullptr;
};
