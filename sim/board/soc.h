// Register-level models of the STM32F103 peripherals Solvane touches.
// Each peripheral is lazy: it brings its state up to the current virtual
// time whenever a register is accessed, and tells the board when its next
// internal event is due so that a status poll can skip ahead to it.
#pragma once

#include "vtime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace sim {
class Tsl2591;
}

namespace board {

// Things the firmware did that the real chip would not do what it meant:
// writes to an unclocked peripheral, an over-clocked flash, a wrongly routed
// pin. Each distinct message is kept once.
class Diagnostics {
public:
    void warn(const std::string &message);
    const std::vector<std::string> &warnings() const { return list_; }

private:
    std::vector<std::string> list_;
    std::set<std::string> seen_;
};

struct RegLine {
    std::string name;
    uint32_t value;
    std::string note;
};

class Peripheral {
public:
    explicit Peripheral(std::string name) : name_(std::move(name)) {}
    virtual ~Peripheral() = default;
    const std::string &name() const { return name_; }

    // Word access at a word-aligned offset into the peripheral's window.
    virtual uint32_t read(uint32_t off) = 0;
    virtual void write(uint32_t off, uint32_t value) = 0;
    virtual void reset() = 0;
    virtual std::vector<RegLine> dump() const = 0;

    // A status register that firmware polls in a loop.
    virtual bool polled(uint32_t /*off*/) const { return false; }
    // Time of the next change of state that a poll could observe.
    virtual Ps next_event() const { return kNever; }

private:
    std::string name_;
};

// ---------------------------------------------------------------- RCC
class Rcc : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40021000;
    static constexpr uint32_t kHsiHz = 8'000'000;
    static constexpr uint32_t kHseHz = 8'000'000; // the board's crystal
    // Start-up times: a typical 8 MHz crystal, the PLL's lock time, the HSI.
    static constexpr Ps kHseStartup = 2 * kPsPerMs;
    static constexpr Ps kPllLock = 200 * kPsPerUs;
    static constexpr Ps kHsiStartup = 2 * kPsPerUs;

    enum Bus { AHB, APB1, APB2 };

    Rcc(Clock &clock, Diagnostics &diag);
    void set_hse_fail(bool fail) { hse_fail_ = fail; }
    // Called with the new HCLK whenever the clock tree changes.
    std::function<void()> on_clock_change;
    std::function<void(Bus, uint32_t mask)> on_peripheral_reset;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x00 || off == 0x04; }
    Ps next_event() const override;

    void update(); // ready flags and the clock switch up to now
    bool enabled(Bus bus, uint32_t bit) const;
    uint32_t sysclk_hz() const;
    uint32_t hclk_hz() const;
    uint32_t pclk1_hz() const;
    uint32_t pclk2_hz() const;
    uint32_t pll_hz() const;
    // "HSI", "HSE" or "PLL": the source SWS reports.
    const char *sysclk_source() const;
    uint32_t cr() const { return cr_; }
    uint32_t cfgr() const { return cfgr_; }

private:
    bool hse_ready_at(Ps t) const;
    Ps hse_ready_time() const;
    Ps pll_ready_time() const;
    Ps source_ready_time(uint32_t sw) const;
    void apply_switch(uint32_t sws);

    Clock &clock_;
    Diagnostics &diag_;
    bool hse_fail_ = false;
    uint32_t cr_, cfgr_, cir_, apb2rstr_, apb1rstr_, ahbenr_, apb2enr_, apb1enr_, bdcr_, csr_;
    Ps hse_on_at_ = kNever;
    Ps pll_on_at_ = kNever;
    Ps sw_written_at_ = 0;
};

// ---------------------------------------------------------------- FLASH interface
class FlashIf : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40022000;
    explicit FlashIf(Diagnostics &diag, const Rcc &rcc);
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    uint32_t acr() const { return acr_; }
    unsigned latency() const { return acr_ & 7; }
    bool prefetch() const { return acr_ & (1u << 4); }

private:
    Diagnostics &diag_;
    const Rcc &rcc_;
    uint32_t acr_, sr_, cr_, ar_;
};

// ---------------------------------------------------------------- GPIO
class Gpio : public Peripheral {
public:
    static constexpr uint32_t kBaseA = 0x40010800;
    static constexpr uint32_t kStride = 0x400;

    // What the board drives onto a pin from outside: -1 nothing (floating),
    // 0 low, 1 high (including a pull-up on the board).
    std::function<int(unsigned pin)> external;

    explicit Gpio(char port);
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;

    char port() const { return port_; }
    // The 4-bit CNF:MODE field of a pin.
    unsigned config(unsigned pin) const;
    bool is_input(unsigned pin) const { return (config(pin) & 3) == 0; }
    bool is_af_output(unsigned pin) const;
    bool is_open_drain(unsigned pin) const;
    unsigned level(unsigned pin) const;
    uint32_t crl() const { return crl_; }
    uint32_t crh() const { return crh_; }
    uint32_t odr() const { return odr_; }
    static std::string describe(unsigned config);

private:
    char port_;
    uint32_t crl_, crh_, odr_, lckr_;
};

// ---------------------------------------------------------------- AFIO
class Afio : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40010000;
    static constexpr uint32_t MAPR_I2C1_REMAP = 1u << 1;
    static constexpr uint32_t MAPR_USART2_REMAP = 1u << 3;
    static constexpr uint32_t MAPR_SWJ_CFG_Pos = 24;

    enum class Swj { Full, NoNjtrst, SwdOnly, Off };

    Afio();
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    uint32_t mapr() const { return mapr_; }
    Swj swj() const { return swj_; }
    static const char *describe(Swj swj);
    // Pins the debug port still claims: JTAG ones are freed by the SWJ setting.
    bool debug_claims(char port, unsigned pin) const;

private:
    uint32_t evcr_, mapr_, exticr_[4], mapr2_;
    Swj swj_;
};

// ---------------------------------------------------------------- I2C trace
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
};

// ---------------------------------------------------------------- I2C1
class I2c : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40005400;

    I2c(Clock &clock, Rcc &rcc, Diagnostics &diag, BusTrace &trace);
    // The sensor on the bus (nullptr: nothing there). routed() tells whether
    // I2C1's pins reach the board's bus (remap and pin configuration).
    void attach(sim::Tsl2591 *sensor) { sensor_ = sensor; }
    std::function<bool()> routed;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x14 || off == 0x18; }
    Ps next_event() const override;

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

    Clock &clock_;
    Rcc &rcc_;
    Diagnostics &diag_;
    BusTrace &trace_;
    sim::Tsl2591 *sensor_ = nullptr;

    uint32_t cr1_, cr2_, oar1_, oar2_, ccr_, trise_;
    bool sb_, addr_, btf_, rxne_, txe_, af_, msl_, busy_, tra_;
    bool sr1_saw_sb_, sr1_saw_addr_;
    uint8_t dr_rx_, dr_tx_;
    bool dr_tx_full_;
    uint8_t shift_;
    bool shift_full_;
    bool shift_acked_;
    bool ack_latch_; // with POS: the ACK decision taken for the next byte
    bool repeated_;
    bool slave_open_; // the sensor has seen a START without a STOP
    uint8_t addr_byte_, tx_byte_;
    Phase phase_;
    Ps phase_end_;
    Ps phase_base_ = 0; // when a phase begun now starts: an event's time, or now
};

// ---------------------------------------------------------------- USART2
class Usart : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40004400;
    static constexpr uint32_t kConsoleBaud = 115200;

    Usart(Clock &clock, Rcc &rcc, Diagnostics &diag);
    // A character that has left the TX pin, and when its stop bit ended.
    std::function<void(uint8_t, Ps)> on_char;
    std::function<bool()> routed; // TX reaches the board's console pin

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x00; }
    Ps next_event() const override;

    void update();
    uint32_t brr() const { return brr_; }
    uint32_t cr1() const { return cr1_; }
    uint32_t cr2() const { return cr2_; }
    double baud() const;
    Ps frame() const;

private:
    void start_shift(Ps t, int byte); // -1: the idle preamble
    Clock &clock_;
    Rcc &rcc_;
    Diagnostics &diag_;
    uint32_t cr1_, cr2_, cr3_, brr_, gtpr_;
    bool txe_, tc_, sr_saw_tc_;
    bool shifting_;
    int shift_byte_;
    Ps shift_end_;
    bool tdr_full_;
    uint8_t tdr_;
};

// ---------------------------------------------------------------- PWR, DBGMCU
class Pwr : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40007000;
    Pwr() : Peripheral("PWR") { reset(); }
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override { cr_ = 0; csr_ = 0; }
    std::vector<RegLine> dump() const override;

private:
    uint32_t cr_, csr_;
};

class Dbgmcu : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0042000;
    // Medium-density device, revision X.
    static constexpr uint32_t kIdcode = 0x20036410;
    Dbgmcu() : Peripheral("DBGMCU") { reset(); }
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override { cr_ = 0; }
    std::vector<RegLine> dump() const override;

private:
    uint32_t cr_;
};

// ---------------------------------------------------------------- System control space
// SysTick, NVIC and SCB of the Cortex-M3 (r1p1, as in the STM32F103).
class Scs : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE000E000;
    static constexpr unsigned kIrqs = 43;
    static constexpr unsigned kExceptions = 16 + kIrqs;
    enum : unsigned { NMI = 2, HardFault = 3, MemManage = 4, BusFault = 5, UsageFault = 6,
                      SVCall = 11, DebugMon = 12, PendSV = 14, SysTick = 15 };

    explicit Scs(Clock &clock, Diagnostics &diag);
    std::function<void()> on_change; // something the run loop must look at
    std::function<void()> on_reset_request;

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;

    // SysTick.
    void update(); // pends SysTick for underflows up to now
    uint64_t next_tick_cycle() const; // cycle of the next underflow, or UINT64_MAX
    bool systick_running() const;
    uint32_t syst_csr() const { return syst_csr_; }
    uint32_t syst_rvr() const { return syst_rvr_; }

    // Exceptions.
    bool pending(unsigned n) const { return pending_[n]; }
    void set_pending(unsigned n) { pending_[n] = true; }
    void clear_pending(unsigned n) { pending_[n] = false; }
    bool enabled(unsigned n) const;
    int priority(unsigned n) const; // -3..255
    int group_priority(int prio) const;
    uint32_t vtor() const { return vtor_; }
    bool stkalign() const { return ccr_ & (1u << 9); }
    uint32_t aircr() const { return aircr_; }
    uint32_t shpr(unsigned i) const { return shpr_[i]; }
    uint64_t systick_underflows() const { return underflows_; }

private:
    uint64_t count_clock() const; // SysTick counting-clock ticks so far
    uint64_t events_up_to(uint64_t ticks) const;
    uint32_t current_value() const;
    void rebase();

    Clock &clock_;
    Diagnostics &diag_;
    uint32_t syst_csr_, syst_rvr_;
    uint64_t base_ticks_;  // counting-clock tick of the last rebase
    uint32_t base_val_;    // counter value at that tick
    uint64_t events_seen_; // underflows already accounted for since rebase
    uint64_t underflows_ = 0;
    bool countflag_;
    std::array<bool, kExceptions> pending_{};
    uint32_t iser_[2], ipr_[16];
    uint32_t vtor_, aircr_, scr_, ccr_, shpr_[3], shcsr_, cfsr_, hfsr_;
};

} // namespace board
