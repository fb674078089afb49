// The bus as a logic analyser decodes it.
#include "bus_trace.h"

#include "bus_listing.h"
#include "tsl2591_model.h"

namespace board {

void BusTrace::start(Ps t, bool repeated)
{
    record({repeated ? BusEvent::Restart : BusEvent::Start, t, 0, true});
    // The bytes written and the phase flags survive the restart, so a register write followed by a
    // read comes out as one line.
    if (repeated && open_)
        return; // Sr: the same transaction goes on
    // Must come before the fields below are cleared: emit() builds the line of the unfinished
    // transaction from them.
    if (open_)
        emit(t, " (no STOP)");
    open_ = true;
    t_start_ = t;
    addressed_ = read_phase_ = addr_nack_ = false;
    written_.clear();
    read_.clear();
}

void BusTrace::address(Ps t, uint8_t byte, bool ack)
{
    record({BusEvent::Address, t, byte, ack});
    addr7_ = byte >> 1;
    addressed_ = true;
    // Set but not cleared until a fresh start: address 0x52, a write of B4, a restart and address
    // 0x53 give "R B4 ...", not "W B4".
    if (byte & 1)
        read_phase_ = true;
    if (!ack)
        addr_nack_ = true;
}

void BusTrace::write(Ps t, uint8_t byte, bool ack)
{
    record({BusEvent::Write, t, byte, ack});
    written_.emplace_back(byte, ack);
}

void BusTrace::read(Ps t, uint8_t byte, bool master_ack)
{
    record({BusEvent::Read, t, byte, master_ack});
    // The master's ACK goes only into the event; the transaction line does not show it.
    read_.push_back(byte);
}

void BusTrace::stop(Ps t)
{
    record({BusEvent::Stop, t, 0, true});
    if (open_)
        emit(t, "");
}

void BusTrace::finish(Ps t)
{
    if (open_)
        emit(t, " (no STOP)");
}

void BusTrace::emit(Ps t, const char *suffix)
{
    std::string line;
    // Without an address phase, addr7_ still holds the previous transaction's address.
    if (addressed_ && addr7_ != sim::Tsl2591::kAddress)
        line = "@" + sim::listing::hex(addr7_) + " ";
    line += read_phase_ ? "R" : "W";
    for (const auto &[b, ack] : written_) {
        line += " " + sim::listing::hex(b);
        if (!ack)
            line += " NACK";
    }
    if (addr_nack_) {
        line += " NACK";
    } else if (read_phase_) {
        line += " " + std::to_string(read_.size()) + sim::listing::result(read_.data(), read_.size());
    }
    line += suffix;
    if (sink_)
        sink_({t_start_, t, line});
    else
        done_.push_back({t_start_, t, line});
    // A later stop() or finish() then emits nothing until start() opens another transaction.
    open_ = false;
}

} // namespace board
