// The I2C bus as a logic analyser sees it.
#pragma once

#include "vtime.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace board {

// One step on the bus as the slave saw it.
struct BusEvent {
    enum Kind { Start, Restart, Address, Write, Read, Stop } kind;
    Ps t;
    uint8_t byte; // the address byte (with R/W bit) or the data byte
    bool ack;     // Address/Write: the slave's ACK; Read: the master's ACK
};

// The bus as a logic analyser decodes it, one line per transaction.
struct BusTransaction {
    Ps start = 0, end = 0;
    std::string line; // "W A0 93", "R B4 2 -> 34 12", NACKs marked
};

class BusTrace {
public:
    void start(Ps t, bool repeated);
    void address(Ps t, uint8_t byte, bool ack);
    void write(Ps t, uint8_t byte, bool ack);
    void read(Ps t, uint8_t byte, bool master_ack);
    void stop(Ps t);
    void finish(Ps t); // end of run: close an open transaction
    // Hands each transaction on as it ends and keeps nothing, so a long run
    // holds no more than the transaction in progress.
    void stream_to(std::function<void(const BusTransaction &)> sink)
    {
        sink_ = std::move(sink);
        done_.clear();
        events_.clear();
    }
    const std::vector<BusTransaction> &transactions() const { return done_; }
    const std::vector<BusEvent> &events() const { return events_; }

private:
    void emit(Ps t, const char *suffix);
    bool open_ = false;
    Ps t_start_ = 0;
    uint8_t addr7_ = 0;
    bool addressed_ = false;
    bool read_phase_ = false;
    bool addr_nack_ = false;
    std::vector<std::pair<uint8_t, bool>> written_;
    std::vector<uint8_t> read_;
    std::vector<BusTransaction> done_;
    std::vector<BusEvent> events_;
    std::function<void(const BusTransaction &)> sink_;
    void record(const BusEvent &e)
    {
        if (!sink_)
            events_.push_back(e);
    }
};

} // namespace board
