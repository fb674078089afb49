// The board bench: an STM32F103RB (Cortex-M3 under unicorn, 128 KiB flash,
// 20 KiB SRAM, the peripheral models beside this file) with the TSL2591 model on I2C1
// (PB8/PB9), its INT output on PA9 and a console on USART2 TX (PA2).
//
// Time is virtual: one instruction per HCLK cycle (flash wait states and
// bus stalls are not counted). The CPU runs in slices that end at the next
// SysTick underflow, where the bench itself stacks the exception frame and
// enters the handler. Waiting costs no emulation: a wait met again with no
// other peripheral access and no exception in between (a handler may change
// what the wait reads) is skipped
//  - on a status register read twice in a row (a poll), up to the
//    peripheral's next event, or the next SysTick when it is stalled on a
//    busy bus;
//  - on a block that branches to itself with every register unchanged (a
//    spin on RAM), up to the next SysTick;
//  - on HAL_GetTick called again from the same place, up to the next SysTick.
#pragma once

#include "afio.h"
#include "bus_trace.h"
#include "console.h"
#include "dbgmcu.h"
#include "elf_image.h"
#include "flash_if.h"
#include "gpio.h"
#include "i2c.h"
#include "i2c_busy_lock.h"
#include "i2c_lines.h"
#include "measurement_cycle.h"
#include "peripheral.h"
#include "pwr.h"
#include "rcc.h"
#include "scs.h"
#include "usart.h"
#include "vtime.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct uc_struct;

namespace sim {
class Tsl2591;
}

namespace board {

struct BoardOptions {
    std::string scenario = "steady"; // a built-in name or a scenario file
    bool no_sensor = false;          // nothing on the bus; INT pulled up
    bool hse_fail = false;           // the crystal never starts
    bool echo_console = false;       // copy console characters to stdout
    unsigned sda_stuck = 0;          // the sensor holds SDA low for this many SCL clocks after reset
    bool busy_lock = false;          // I2C1's analog filter has locked BUSY (the erratum)
};

enum class StopReason {
    TimeLimit,   // virtual time reached the limit
    CycleLimit,  // the requested number of measurement cycles completed
    Fault,       // HardFault, Default_Handler, runaway: see fault()
    Reset,       // the firmware requested a system reset
    Interrupted, // stop() was called (e.g. from a signal handler)
    Returned,    // a call() returned
};

class Board {
public:
    // The firmware's device-layer write, I2C_Write_Byte(Cmd, value): the
    // writes the master means to make, whether the sensor answers or not
    // (absent, the address is refused before the command byte is sent).
    static constexpr const char *kCycleFeed = "I2C_Write_Byte";
    static constexpr uint32_t kFlashBase = 0x08000000;
    static constexpr uint32_t kFlashSize = 128 * 1024;
    static constexpr uint32_t kRamBase = 0x20000000;
    static constexpr uint32_t kRamSize = 20 * 1024;
    // The bit-band aliases: a word for each bit of SRAM and of the peripherals.
    static constexpr uint32_t kRamAlias = 0x22000000;
    static constexpr uint32_t kPeriphBase = 0x40000000;
    static constexpr uint32_t kPeriphAlias = 0x42000000;
    static constexpr uint32_t kBitBandSpan = 0x100000; // bytes of each region with an alias

    Board();
    ~Board();
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Loads the image into flash and resets the board.
    bool load(const std::string &elf_path, const BoardOptions &options, std::string *error);

    // Runs until virtual time `until` (absolute), or until start-up and
    // `cycles` measurement cycles have completed (0: no such limit), counted
    // from the firmware's device-layer writes (kCycleFeed): it then stops at
    // the entry of the next such write, with the console of the last cycle
    // already out.
    StopReason run(Ps until, uint64_t cycles = 0);
    // Asks a running run() to return at the next slice boundary; safe from
    // a signal handler.
    void stop();
    // Ends slices at most this many cycles apart as well (0: only at events),
    // to check that stopping and resuming anywhere loses nothing.
    void set_slice_limit(uint64_t cycles) { stop_every_ = cycles; }
    // Without idle skipping every poll and spin runs instruction by
    // instruction: slow, and the yardstick the skipping is checked against.
    void set_idle_skip(bool on) { idle_skip_ = on; }

    // An interrupt that takes `length` arrives each time STOP is set with the
    // last two bytes of a read still unread (0: never): SysTick is pended
    // then. Unmasked, its time passes at that very instruction (its handler
    // runs at the next block boundary); masked, it waits and takes its time
    // when it is taken.
    void interrupt_at_read_stop(Ps length) { stop_irq_length_ = length; }

    // Every access to a modelled register, one line each as it happens:
    // "[seconds.micros] I2C1 R +0x014 0x00000001" (W: the word written).
    void set_register_trace(std::function<void(const std::string &line)> out) { reg_trace_ = std::move(out); }

    // For runs of any length: each bus transaction goes to `out` as it ends
    // and is not kept (transactions() and bus_events() stay empty), and the
    // console is only echoed, not kept (console() stays empty) unless asked.
    void stream(std::function<void(const BusTransaction &)> out, bool keep_console = false)
    {
        trace_.stream_to(std::move(out));
        console_.set_kept(keep_console);
    }

    // Calls a function of the image with up to four word arguments from the
    // present state (thread mode), running the board meanwhile (SysTick and
    // peripherals go on). Returns r0, or nothing if it did not return within
    // max_duration or faulted.
    std::optional<uint32_t> call(const std::string &function, const std::vector<uint32_t> &args,
                                 Ps max_duration);

    // State.
    Ps now() const { return clock_.now(); }
    uint64_t cycles() const { return clock_.cycles(); }
    uint64_t measurement_cycles() const { return cycle_counter_.cycles(); }
    // The image has kCycleFeed to count measurement cycles by.
    bool counts_cycles() const { return cycle_feed_addr_ != UINT32_MAX; }
    const std::string &fault() const { return fault_; }
    const std::string &console() const { return console_.text(); }
    const std::vector<Ps> &console_times() const { return console_.times(); }
    const std::vector<BusTransaction> &transactions() const { return trace_.transactions(); }
    const std::vector<BusEvent> &bus_events() const { return trace_.events(); }
    const std::vector<std::string> &warnings() const { return diag_.warnings(); }
    uint64_t exceptions_taken() const { return exceptions_taken_; }
    uint64_t emulator_starts() const { return starts_; }
    uint64_t instructions() const { return instructions_; }
    Ps usart_frame() const { return usart_.frame(); }
    double scl_hz() const { return i2c_.scl_hz(); }

    // Counts entries into a function of the image (from now on) and records
    // what each call returned in r0; false if the image has no such function.
    // A function inlined at its call sites is never entered.
    bool watch(const std::string &function);
    uint64_t entries(const std::string &function) const;
    std::vector<uint32_t> returns(const std::string &function) const;
    // When each call began and, for those that returned, ended.
    std::vector<Ps> entry_times(const std::string &function) const;
    std::vector<Ps> return_times(const std::string &function) const;

    const ElfImage &elf() const { return elf_; }
    std::optional<uint32_t> read32(uint32_t addr);
    std::optional<uint32_t> symbol_value(const std::string &name); // a word variable
    uint32_t reg(int uc_reg);
    uc_struct *engine() { return uc_; }

    Rcc &rcc() { return rcc_; }
    FlashIf &flash() { return flashif_; }
    Gpio &gpio(char port) { return gpio_[port - 'A']; }
    Afio &afio() { return afio_; }
    I2c &i2c() { return i2c_; }
    const I2cLines &i2c_lines() const { return lines_; }
    const I2cBusyLock &i2c_busy_lock() const { return busy_lock_; }
    Usart &usart() { return usart_; }
    Scs &scs() { return scs_; }
    sim::Tsl2591 *sensor() { return sensor_.get(); }

    // Deepest use of the stack so far, in bytes, when the image names its
    // stack (_sstack, _estack): the region is painted at reset and the
    // lowest overwritten word found. 0 if unknown.
    uint32_t stack_peak() const;
    uint32_t stack_size() const { return stack_top_ - stack_bottom_; }

    // Register dump: every modelled register, the derived clocks and pins,
    // the core registers and the diagnostics.
    std::string register_dump();

    // Hooks for the unicorn callbacks (public so the C callbacks can reach them).
    // A peripheral's address window, and the clock enable that gates it.
    struct Window {
        Board *board;
        uint32_t base, size;
        Peripheral *p;
        bool gated;
        Rcc::Bus bus;
        uint32_t enable_bit;
        bool narrow; // 16-bit registers: a halfword or byte at offset 0 is the whole register
    };
    uint64_t mmio_read(Window &w, uint64_t off, unsigned size);
    // An access to a bit-band alias (offset from its base).
    uint64_t bitband_read(bool periph, uint64_t off);
    void bitband_write(bool periph, uint64_t off, uint64_t value);
    Window *window_at(uint32_t addr); // the modelled peripheral at addr, if any
    void mmio_write(Window &w, uint64_t off, unsigned size, uint64_t value);
    void on_block(uint64_t addr, uint32_t size);
    void on_intr(uint32_t intno);
    bool on_bad_access(int type, uint64_t addr, int size);
    void on_gettick();
    void on_self_loop();
    void on_fatal_entry(uint64_t addr);
    void on_access(bool write, uint64_t addr, unsigned size); // while UNALIGN_TRP is on
    // A data access with the stack pointer outside RAM: reported as a stack
    // fault (true), whatever the address.
    bool stack_outside_ram(const char *what, uint64_t addr);
    // A stack grown down out of RAM (a stack placed under .data and .bss):
    // the chip's bus fault there cannot even be stacked, it locks up.
    static std::string stack_overflow(const char *what, uint64_t addr, uint32_t sp);

private:
    // A call() returns here: an address nothing is mapped at, so the final
    // branch traps as an instruction fetch.
    static constexpr uint32_t kCallReturn = 0x3FFF0000;
    static constexpr uint8_t kStackPaint = 0xA5;
    // How far below RAM an access still counts as the stack running out:
    // one function's frame.
    static constexpr uint32_t kStackGuard = 4096;

    void reset();
    void map_memory();
    void wire();
    void request_stop();
    // Stops the emulator from inside a callback.
    void halt();
    bool halted_ = false; // halt() was called since the emulator started
    void sync();
    uint64_t next_stop_cycle() const;
    bool take_exception();
    void enter_exception(unsigned n);
    bool exception_return();
    // Counts the instructions of a block about to run.
    uint32_t count_instructions(uint64_t addr, uint32_t size);
    // The UsageFaults (usage_traps.cpp). check_operands: true if the block
    // must not run now (it runs up to a checked instruction first, or
    // faulted).
    bool check_operands(uint64_t addr, uint32_t size);
    void update_traps();
    void usage_fault(const std::string &what, uint32_t ufsr_bit, uint32_t pc);
    const uint8_t *code_at(uint64_t addr, uint32_t size) const; // flash (or its alias) or RAM
    uint32_t run_to_ = 0; // the emulator runs up to this checked instruction (0: no such stop)
    size_t access_hook_ = 0; // the memory hook of UNALIGN_TRP, while installed
    // The hints YIELD, WFE, WFI and SEV: a block runs up to each (the
    // decoder stops there), the bench performs it at the PC, with its IT
    // condition, and moves the PC and ITSTATE past it.
    static bool hint_at(uint16_t hw, uint16_t next, unsigned *op);
    void perform_hint(uint32_t pc);
    uint32_t hint_pc_ = 0; // the hint at the start of the block just stopped (0: none)
    void sleep(const char *what, uint32_t pc);
    // Hint numbers of the Thumb hint encodings (BFx0, F3AF 80xx).
    enum : unsigned { kHintYield = 1, kHintWfe = 2, kHintWfi = 3, kHintSev = 4 };
    static constexpr uint32_t kCountMask = 0xFFFF;
    bool event_ = false; // the core's event register (SEV, exception entry and return; read by WFE)
    // ITSTATE (the IT block the next instruction is in) as the core keeps
    // it in EPSR, and the condition it gives that instruction.
    static uint8_t it_state(uint32_t xpsr);
    static uint32_t with_it_state(uint32_t xpsr, uint8_t it);
    static uint8_t it_advance(uint8_t it);
    static bool condition_passed(uint8_t it, uint32_t xpsr);
    void set_fault(const std::string &what, uint32_t pc);
    std::string where(uint32_t pc) const;

    uc_struct *uc_ = nullptr;
    ElfImage elf_;
    BoardOptions options_;
    std::vector<uint8_t> flash_;
    std::vector<uint8_t> ram_;
    std::vector<uint8_t> sysmem_;

    Clock clock_;
    Diagnostics diag_;
    BusTrace trace_;
    Rcc rcc_;
    FlashIf flashif_;
    Gpio gpio_[5];
    Afio afio_;
    I2c i2c_;
    I2cLines lines_;
    I2cBusyLock busy_lock_;
    Usart usart_;
    Pwr pwr_;
    Dbgmcu dbgmcu_;
    Scs scs_;
    std::unique_ptr<sim::Tsl2591> sensor_;
    std::vector<std::unique_ptr<Window>> windows_;

    struct Active {
        unsigned n;
        uint32_t exc_return;
    };
    std::vector<Active> active_;

    Ps limit_ps_ = kNever;
    uint64_t cycle_target_ = 0;
    sim::CycleCounter cycle_counter_;
    uint32_t cycle_feed_addr_ = UINT32_MAX;
    bool cycle_target_reached_ = false;
    uint64_t next_stop_ = UINT64_MAX;
    bool masked_pending_ = false;
    // Set from the SIGINT handler too (stop()), hence atomics.
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> stop_pending_{false};
    bool exc_return_trap_ = false;
    bool call_returned_ = false;
    bool reset_requested_ = false;
    std::string fault_;

    uint64_t mmio_count_ = 0;
    // Where a wait was last met (a register, a block, a call's return
    // address), and the peripheral accesses and exceptions up to then.
    struct IdleMark {
        uint64_t at = UINT64_MAX;
        uint64_t mmio = 0, exceptions = 0;
    };
    // Marks `at` and says whether it is the same wait again with nothing in
    // between; `own_access`: the present peripheral access is the wait's own.
    bool met_again(IdleMark &mark, uint64_t at, bool own_access);
    IdleMark poll_mark_, gettick_mark_, block_mark_;
    uint32_t poll_value_ = 0; // what the poll at poll_mark_ last read
    uint32_t gettick_addr_ = UINT32_MAX;
    std::vector<uint32_t> fatal_addrs_;
    struct Watch {
        uint32_t addr;
        uint64_t entries = 0;
        std::vector<uint32_t> pending; // return addresses of calls in progress
        std::vector<uint32_t> returns;
        std::vector<Ps> entered_at, returned_at;
    };
    const Watch *find_watch(const std::string &function) const;
    std::vector<Watch> watched_;
    uint64_t stop_every_ = 0;
    Ps stop_irq_length_ = 0;
    std::function<void(const std::string &)> reg_trace_;
    void trace_register(const Window &w, char dir, uint32_t reg, uint32_t value);
    bool stop_irq_waiting_ = false; // masked at the STOP: its time is spent on entry
    void on_read_stop();
    bool idle_skip_ = true;
    uint32_t stack_bottom_ = 0, stack_top_ = 0;
    std::array<uint32_t, 16> spin_regs_{};
    bool spin_regs_valid_ = false;

    std::vector<uint32_t> block_counts_; // per flash halfword: (size << 16) | count
    Console console_;
    uint64_t exceptions_taken_ = 0;
    uint64_t starts_ = 0;
    uint64_t instructions_ = 0;
};

} // namespace board
