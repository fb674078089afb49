// I2C1 as a master: the chip's event flags and clock stretching, byte by
// byte in virtual time, wired to the sensor model. Slave mode, SMBus, PEC,
// interrupts and DMA are not modelled (the firmware polls as a master).
#include "i2c.h"

#include "tsl2591_model.h"

#include <cstdio>

namespace board {

namespace {

// I2C_CR1
constexpr uint32_t PE = 1u << 0, START = 1u << 8, STOP = 1u << 9, ACK = 1u << 10, POS = 1u << 11,
                   SWRST = 1u << 15;
constexpr uint32_t CR1_WRITABLE = 0xBFFB;
// I2C_CR2
constexpr uint32_t FREQ_Msk = 0x3F, CR2_IRQ_DMA = 0xF00;
// I2C_SR1
constexpr uint32_t SB = 1u << 0, ADDR = 1u << 1, BTF = 1u << 2, RXNE = 1u << 6, TXE = 1u << 7,
                   AF = 1u << 10;
// I2C_SR2
constexpr uint32_t MSL = 1u << 0, BUSY = 1u << 1, TRA = 1u << 2;
// I2C_CCR
constexpr uint32_t CCR_FS = 1u << 15, CCR_DUTY = 1u << 14, CCR_Msk = 0xFFF;

} // namespace

I2c::I2c(Clock &clock, Rcc &rcc, Diagnostics &diag, BusTrace &trace)
    : Peripheral("I2C1"), clock_(clock), rcc_(rcc), diag_(diag), trace_(trace)
{
    slave_open_ = false;
    reset();
}

void I2c::reset()
{
    if (slave_open_ && sensor_)
        sensor_->stop();
    slave_open_ = false;
    cr1_ = cr2_ = oar1_ = oar2_ = ccr_ = 0;
    trise_ = 0x0002;
    sb_ = addr_ = btf_ = rxne_ = txe_ = af_ = msl_ = busy_ = tra_ = false;
    sr1_saw_sb_ = sr1_saw_addr_ = false;
    dr_rx_ = dr_tx_ = 0;
    dr_tx_full_ = shift_full_ = shift_acked_ = ack_latch_ = repeated_ = false;
    slave_holds_ = 0;
    shift_ = addr_byte_ = tx_byte_ = 0;
    phase_ = Phase::Idle;
    phase_end_ = kNever;
    line_busy_ = !scl_ || !sda_;
}

bool I2c::bus_busy() const
{
    return line_busy_ || (lock_ && lock_->locked());
}

void I2c::lines(bool scl, bool sda)
{
    update();
    const bool stop = scl_ && scl && !sda_ && sda;
    scl_ = scl;
    sda_ = sda;
    if (cr1_ & SWRST)
        return; // held in reset
    if (!scl || !sda)
        line_busy_ = true;
    if (stop) {
        line_busy_ = false;
        // A STOP made on the lines (by the port, freeing the bus) ends a
        // transfer the sensor was left in.
        if (phase_ == Phase::Idle && slave_open_ && sensor_) {
            sensor_->stop();
            slave_open_ = false;
        }
        start_if_free();
    }
}

void I2c::start_if_free()
{
    // A START asked for while the bus was busy goes out once it is free.
    if (phase_ == Phase::Idle && (cr1_ & START) && (cr1_ & PE) && !bus_busy())
        begin_start(false);
}

Ps I2c::period() const
{
    const uint32_t pclk = rcc_.pclk1_hz();
    const uint32_t ccr = ccr_ & CCR_Msk;
    if (pclk == 0 || ccr == 0)
        return kNever; // no SCL: the transfer never progresses
    unsigned units = 2; // standard mode: high and low each CCR periods
    if (ccr_ & CCR_FS)
        units = (ccr_ & CCR_DUTY) ? 25 : 3;
    return Ps((unsigned __int128)units * ccr * kPsPerS / pclk);
}

double I2c::scl_hz() const
{
    const Ps p = period();
    return p == kNever ? 0.0 : double(kPsPerS) / double(p);
}

void I2c::begin(Phase p, Ps duration)
{
    phase_ = p;
    const Ps t = phase_base_;
    phase_end_ = duration == kNever ? kNever : t + duration;
}

bool I2c::bus_ok() const
{
    return sensor_ && routed && routed();
}

Ps I2c::next_event() const
{
    return phase_end_;
}

bool I2c::stalled() const
{
    return (phase_ == Phase::Idle && bus_busy()) ||
           (phase_ == Phase::TxIdle && btf_ && !(cr1_ & (START | STOP)));
}

void I2c::update()
{
    const Ps now = clock_.now();
    while (phase_end_ != kNever && phase_end_ <= now) {
        const Ps t = phase_end_;
        phase_end_ = kNever;
        phase_base_ = t;
        complete(t);
    }
    phase_base_ = now;
}

void I2c::begin_start(bool repeated)
{
    repeated_ = repeated;
    busy_ = true;
    const Ps p = period();
    // A START from an idle bus needs the hold time only; a repeated START
    // first releases SCL and SDA and waits the set-up time.
    begin(Phase::Starting, p == kNever ? kNever : repeated ? p : p / 2);
}

void I2c::begin_stop()
{
    // STOP set-up time plus the bus-free time before the next START.
    begin(Phase::Stopping, period());
}

void I2c::after_byte()
{
    // What the master does once a byte (and its acknowledge) is over.
    if (cr1_ & START) {
        if (dr_tx_full_)
            diag_.warn("I2C1: data byte in DR dropped by a repeated START");
        dr_tx_full_ = false;
        begin_start(true);
    } else if (cr1_ & STOP) {
        begin_stop();
    }
}

void I2c::complete(Ps t)
{
    switch (phase_) {
    case Phase::Starting:
        sb_ = msl_ = busy_ = true;
        cr1_ &= ~START;
        sr1_saw_sb_ = false;
        trace_.start(t, repeated_);
        phase_ = Phase::WaitAddr;
        if (cr1_ & STOP)
            begin_stop();
        break;
    case Phase::Addressing: {
        const bool read = addr_byte_ & 1;
        bool ack = false;
        if (bus_ok()) {
            ack = sensor_->start(uint8_t(addr_byte_ >> 1), read);
            slave_open_ = true;
        }
        trace_.address(t, addr_byte_, ack);
        if (ack) {
            addr_ = true;
            tra_ = !read;
            sr1_saw_addr_ = false;
            ack_latch_ = cr1_ & ACK;
            phase_ = Phase::AddrHold;
            if (cr1_ & STOP)
                begin_stop();
        } else {
            af_ = true;
            phase_ = Phase::Hold;
            after_byte();
        }
        break;
    }
    case Phase::TxShift: {
        const bool ack = bus_ok() && sensor_->write(tx_byte_);
        trace_.write(t, tx_byte_, ack);
        if (!ack) {
            af_ = true;
            phase_ = Phase::Hold;
            after_byte();
        } else if (cr1_ & (START | STOP)) {
            phase_ = Phase::Hold;
            after_byte();
        } else if (dr_tx_full_) {
            tx_byte_ = dr_tx_;
            dr_tx_full_ = false;
            txe_ = true;
            begin(Phase::TxShift, 9 * period());
        } else {
            btf_ = true; // SCL stretched until DR is written
            phase_ = Phase::TxIdle;
        }
        break;
    }
    case Phase::RxShift: {
        const uint8_t b = bus_ok() ? sensor_->read() : 0xFF;
        // POS moves the ACK bit's effect one byte later: the decision for
        // this byte was taken when the previous one ended.
        bool ack = cr1_ & ACK;
        if (cr1_ & POS) {
            ack = ack_latch_;
            ack_latch_ = cr1_ & ACK;
        }
        trace_.read(t, b, ack);
        if (!rxne_) {
            dr_rx_ = b;
            rxne_ = true;
        } else {
            shift_ = b;
            shift_full_ = true;
            btf_ = true;
        }
        shift_acked_ = ack;
        if (ack && (cr1_ & STOP) && bus_ok()) {
            // Acknowledged, the sensor goes on with its next byte and drives
            // its first bit onto SDA before the STOP can go out: a 0 there
            // holds the line low. It lets go at its first 1 bit, or at the
            // acknowledge slot after eight 0 bits.
            const uint8_t next = sensor_->read();
            unsigned zeros = 0;
            while (zeros < 8 && !(next & (0x80u >> zeros)))
                ++zeros;
            slave_holds_ = zeros;
        }
        if (cr1_ & (START | STOP)) {
            phase_ = Phase::Hold;
            after_byte();
        } else if (!ack) {
            phase_ = Phase::Hold; // NACK sent: the slave lets go, the master waits for STOP
        } else if (shift_full_) {
            phase_ = Phase::RxHold; // SCL stretched until DR is read
        } else {
            begin(Phase::RxShift, 9 * period());
        }
        break;
    }
    case Phase::Stopping: {
        // Erratum "wrong data read into data register": with byte N-1 still
        // in DR once the STOP is on the bus, byte N in the shift register
        // is shifted one bit to the left.
        if (rxne_ && shift_full_) {
            shift_ = uint8_t(shift_ << 1);
            diag_.warn("I2C1: byte N-1 read after the STOP went out: byte N corrupted (erratum)");
        }
        const unsigned held = slave_holds_;
        slave_holds_ = 0;
        if (held) {
            // The master lets go of SDA but the sensor does not: no STOP on
            // the bus. The master's side ends all the same; BUSY stays set
            // until a STOP appears on the lines. The transaction stays open.
            diag_.warn("I2C1: the last byte of a read was ACKed: the sensor holds SDA low, no STOP");
            line_busy_ = true;
        } else {
            if (slave_open_ && sensor_)
                sensor_->stop();
            slave_open_ = false;
            trace_.stop(t);
        }
        msl_ = busy_ = tra_ = false;
        sb_ = addr_ = btf_ = txe_ = false;
        cr1_ &= ~STOP;
        phase_ = Phase::Idle;
        if (held && on_slave_holds_sda) {
            const Ps base = phase_base_; // the lines call back into update()
            on_slave_holds_sda(held);
            phase_base_ = base;
        }
        start_if_free();
        break;
    }
    default:
        break;
    }
}

uint32_t I2c::sr1() const
{
    uint32_t v = 0;
    if (sb_) v |= SB;
    if (addr_) v |= ADDR;
    if (btf_) v |= BTF;
    if (rxne_) v |= RXNE;
    if (txe_ && tra_ && msl_) v |= TXE;
    if (af_) v |= AF;
    return v;
}

uint32_t I2c::sr2() const
{
    uint32_t v = 0;
    if (msl_) v |= MSL;
    if (busy_ || bus_busy()) v |= BUSY;
    if (tra_ && msl_) v |= TRA;
    return v;
}

void I2c::clear_addr()
{
    addr_ = false;
    sr1_saw_addr_ = false;
    if (phase_ != Phase::AddrHold)
        return;
    if (tra_) {
        txe_ = true;
        if (dr_tx_full_) {
            tx_byte_ = dr_tx_;
            dr_tx_full_ = false;
            begin(Phase::TxShift, 9 * period());
        } else {
            phase_ = Phase::TxIdle;
        }
    } else {
        begin(Phase::RxShift, 9 * period());
    }
}

void I2c::disable()
{
    if (slave_open_ && sensor_)
        sensor_->stop();
    slave_open_ = false;
    trace_.finish(clock_.now());
    sb_ = addr_ = btf_ = rxne_ = txe_ = af_ = msl_ = busy_ = tra_ = false;
    dr_tx_full_ = shift_full_ = false;
    phase_ = Phase::Idle;
    phase_end_ = kNever;
}

uint32_t I2c::read(uint32_t off)
{
    update();
    switch (off) {
    case 0x00: return cr1_;
    case 0x04: return cr2_;
    case 0x08: return oar1_;
    case 0x0C: return oar2_;
    case 0x10: {
        const uint8_t v = dr_rx_;
        if (rxne_) {
            rxne_ = false;
            if (shift_full_) {
                dr_rx_ = shift_;
                shift_full_ = false;
                rxne_ = true;
                btf_ = false;
                if (phase_ == Phase::RxHold && shift_acked_)
                    begin(Phase::RxShift, 9 * period());
            }
        }
        return v;
    }
    case 0x14: {
        const uint32_t v = sr1();
        if (sb_)
            sr1_saw_sb_ = true;
        if (addr_)
            sr1_saw_addr_ = true;
        return v;
    }
    case 0x18: {
        const uint32_t v = sr2();
        if (addr_ && sr1_saw_addr_)
            clear_addr();
        return v;
    }
    case 0x1C: return ccr_;
    case 0x20: return trise_;
    default: return 0;
    }
}

void I2c::write(uint32_t off, uint32_t v)
{
    update();
    switch (off) {
    case 0x00: {
        const uint32_t old = cr1_;
        if (lock_)
            lock_->cr1(v & PE, v & SWRST);
        if (v & SWRST) {
            reset();
            cr1_ = SWRST;
            line_busy_ = false;
            return;
        }
        if (old & SWRST)
            line_busy_ = !scl_ || !sda_; // out of reset: it sees the lines again
        cr1_ = v & CR1_WRITABLE;
        if (!(cr1_ & PE)) {
            if (old & PE)
                disable();
            cr1_ &= ~(START | STOP | ACK); // cleared by hardware while PE=0
            return;
        }
        if (!(old & PE)) {
            const uint32_t freq = cr2_ & FREQ_Msk;
            const uint32_t pclk_mhz = rcc_.pclk1_hz() / 1'000'000;
            if (freq != pclk_mhz)
                diag_.warn("I2C1: CR2.FREQ is " + std::to_string(freq) + " MHz but PCLK1 is " +
                           std::to_string(pclk_mhz) + " MHz");
            if (!(ccr_ & CCR_FS) && (ccr_ & CCR_Msk) < 4)
                diag_.warn("I2C1: CCR below the standard-mode minimum of 4");
        }
        if ((cr1_ & START) && !(old & START)) {
            switch (phase_) {
            case Phase::Idle: start_if_free(); break;
            case Phase::AddrHold:
            case Phase::TxIdle:
            case Phase::RxHold:
            case Phase::Hold: begin_start(true); break;
            default: break; // after the current byte or condition
            }
        }
        if ((cr1_ & STOP) && !(old & STOP)) {
            if (rxne_ && shift_full_ && on_stop_before_last_read)
                on_stop_before_last_read();
            switch (phase_) {
            case Phase::Idle: cr1_ &= ~STOP; break; // not a master: nothing to stop
            case Phase::WaitAddr:
            case Phase::AddrHold:
            case Phase::TxIdle:
            case Phase::RxHold:
            case Phase::Hold: begin_stop(); break;
            default: break;
            }
        }
        return;
    }
    case 0x04:
        cr2_ = v & 0x1F3F;
        if (cr2_ & CR2_IRQ_DMA)
            diag_.warn("I2C1: interrupts and DMA are not modelled");
        return;
    case 0x08: oar1_ = v & 0x83FF; return;
    case 0x0C: oar2_ = v & 0xFF; return;
    case 0x10: {
        const uint8_t b = uint8_t(v);
        if (phase_ == Phase::WaitAddr && sb_) {
            if (!sr1_saw_sb_) {
                diag_.warn("I2C1: DR written with SB set before SR1 was read");
                return;
            }
            sb_ = false;
            addr_byte_ = b;
            begin(Phase::Addressing, 9 * period());
        } else if (phase_ == Phase::TxIdle) {
            tx_byte_ = b;
            btf_ = false;
            txe_ = true;
            begin(Phase::TxShift, 9 * period());
        } else if (phase_ == Phase::TxShift || (phase_ == Phase::AddrHold && tra_)) {
            if (dr_tx_full_)
                diag_.warn("I2C1: DR written while full (byte lost)");
            dr_tx_ = b;
            dr_tx_full_ = true;
            txe_ = false;
        }
        return;
    }
    case 0x14:
        if (!(v & AF))
            af_ = false; // rc_w0
        return;
    case 0x1C:
        if (cr1_ & PE)
            diag_.warn("I2C1: CCR written while PE=1");
        ccr_ = v & (CCR_FS | CCR_DUTY | CCR_Msk);
        return;
    case 0x20:
        if (cr1_ & PE)
            diag_.warn("I2C1: TRISE written while PE=1");
        trise_ = v & 0x3F;
        return;
    default: return;
    }
}

std::vector<RegLine> I2c::dump() const
{
    char note[64];
    std::snprintf(note, sizeof note, "SCL %.0f Hz", scl_hz());
    return {{"I2C1.CR1", cr1_, ""},
            {"I2C1.CR2", cr2_, "FREQ=" + std::to_string(cr2_ & FREQ_Msk)},
            {"I2C1.OAR1", oar1_, ""},
            {"I2C1.SR1", sr1(), ""},
            {"I2C1.SR2", sr2(), ""},
            {"I2C1.CCR", ccr_, note},
            {"I2C1.TRISE", trise_, ""}};
}

} // namespace board
