// I2C1 as a master, byte by byte in virtual time.
#pragma once

#include "bus_trace.h"
#include "i2c_busy_lock.h"
#include "peripheral.h"
#include "rcc.h"

#include <functional>

namespace sim {
class Tsl2591;
}

namespace board {

class I2c : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40005400;

    I2c(Clock &clock, Rcc &rcc, Diagnostics &diag, BusTrace &trace);
    // The sensor on the bus (nullptr: nothing there). routed() tells whether
    // I2C1's pins reach the board's bus (remap and pin configuration).
    void attach(sim::Tsl2591 *sensor) { sensor_ = sensor; }
    std::function<bool()> routed;
    // The levels of SCL and SDA at I2C1's inputs. BUSY follows them, with
    // PE=0 too: set while either is low, cleared only by a STOP on the
    // lines (or SWRST). A START waits while the bus is busy.
    void lines(bool scl, bool sda);
    // STOP was just set with byte N-1 in DR and byte N in the shift register:
    // from here until DR is read an interrupt can make the read go wrong.
    std::function<void()> on_stop_before_last_read;
    // The analog filter erratum, when the board has it.
    void set_busy_lock(I2cBusyLock *lock) { lock_ = lock; }
    // The master ACKed the last byte of a read and then made its STOP: the
    // sensor went on to its next byte and holds SDA low for its leading zero
    // bits, this many SCL clocks (the STOP did not reach the bus).
    std::function<void(unsigned clocks)> on_slave_holds_sda;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x14 || off == 0x18; }
    Ps next_event() const override;
    // Held off a busy bus (only the firmware driving the lines frees it), or
    // holding it after a write's last byte, SCL stretched, with neither STOP
    // nor START asked for (only the firmware can end that).
    bool stalled() const override;

    void update();
    uint32_t cr1() const { return cr1_; }
    uint32_t cr2() const { return cr2_; }
    uint32_t ccr() const { return ccr_; }
    uint32_t trise() const { return trise_; }
    // SCL frequency from CCR and the present PCLK1; 0 if unclocked.
    double scl_hz() const;

private:
    enum class Phase { Idle, Starting, WaitAddr, Addressing, AddrHold, TxIdle, TxShift, RxShift, RxHold, Hold, Stopping };

    Ps period() const;
    void begin(Phase p, Ps duration);
    void complete(Ps t);
    void begin_start(bool repeated);
    void begin_stop();
    void after_byte();
    void clear_addr();
    void disable();
    uint32_t sr1() const;
    uint32_t sr2() const;
    bool bus_ok() const;
    bool bus_busy() const;
    void start_if_free();

    Clock &clock_;
    Rcc &rcc_;
    Diagnostics &diag_;
    BusTrace &trace_;
    sim::Tsl2591 *sensor_ = nullptr;
    I2cBusyLock *lock_ = nullptr;
    bool scl_ = true, sda_ = true;
    bool line_busy_ = false; // the lines have been low since the last STOP on them

    uint32_t cr1_, cr2_, oar1_, oar2_, ccr_, trise_;
    bool sb_, addr_, btf_, rxne_, txe_, af_, msl_, busy_, tra_;
    bool sr1_saw_sb_, sr1_saw_addr_;
    uint8_t dr_rx_, dr_tx_;
    bool dr_tx_full_;
    uint8_t shift_;
    bool shift_full_;
    bool shift_acked_;
    bool ack_latch_; // with POS: the ACK decision taken for the next byte
    unsigned slave_holds_ = 0; // SCL clocks the sensor holds SDA for once the STOP is due
    bool repeated_;
    bool slave_open_; // the sensor has seen a START without a STOP
    uint8_t addr_byte_, tx_byte_;
    Phase phase_;
    Ps phase_end_;
    Ps phase_base_ = 0; // when a phase begun now starts: an event's time, or now
};

} // namespace board
