// The machine: memory, the run loop in slices, peripheral accesses.
#include "board.h"

#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace board {

namespace {

// uc_emu_start runs until this address, which Thumb code never reaches.
constexpr uint64_t kNoUntil = 0xFFFFFFFFu;
// While an exception is pending but masked, look again this often.
constexpr uint64_t kMaskedRecheck = 256;

} // namespace

Board::Board()
    : rcc_(clock_, diag_), flashif_(diag_, rcc_), gpio_{Gpio('A'), Gpio('B'), Gpio('C'), Gpio('D'), Gpio('E')},
      i2c_(clock_, rcc_, diag_, trace_), usart_(clock_, rcc_, diag_), scs_(clock_, diag_)
{
}

Board::~Board()
{
    if (uc_)
        uc_close(uc_);
}

std::string Board::where(uint32_t pc) const
{
    const std::string fn = elf_.function_at(pc & ~1u);
    return hex32(pc) + (fn.empty() ? "" : " (" + fn + ")");
}

void Board::set_fault(const std::string &what, uint32_t pc)
{
    if (fault_.empty())
        fault_ = what + " at pc " + where(pc);
    if (uc_)
        halt();
}

void Board::halt()
{
    halted_ = true;
    uc_emu_stop(uc_);
}

void Board::request_stop()
{
    // Stopping from inside a peripheral access would leave the PC at the
    // start of the translated block; the next block boundary stops cleanly.
    stop_pending_ = true;
}

void Board::stop()
{
    stop_requested_ = true;
    request_stop();
}

bool Board::load(const std::string &elf_path, const BoardOptions &options, std::string *error)
{
    options_ = options;
    if (!elf_.load(elf_path, error))
        return false;

    flash_.assign(kFlashSize, 0xFF); // erased flash
    ram_.assign(kRamSize, 0);
    auto inside = [](uint64_t at, uint64_t n, uint64_t base, uint64_t size) {
        return at >= base && at + n <= base + size;
    };
    if (elf_.segments().empty()) {
        *error = elf_path + ": no loadable segment";
        return false;
    }
    for (const auto &seg : elf_.segments()) {
        // Where it runs: code in flash, data and stack in RAM. The bytes
        // themselves are programmed at the load address, which is flash.
        if (seg.memsz && !inside(seg.vaddr, seg.memsz, kFlashBase, kFlashSize) &&
            !inside(seg.vaddr, seg.memsz, kRamBase, kRamSize)) {
            *error = elf_path + ": a segment of " + std::to_string(seg.memsz) + " bytes at " + hex32(seg.vaddr) +
                     " lies outside flash and RAM";
            return false;
        }
        if (seg.bytes.empty())
            continue;
        if (!inside(seg.paddr, seg.bytes.size(), kFlashBase, kFlashSize)) {
            *error = elf_path + ": image has bytes outside flash at " + hex32(seg.paddr);
            return false;
        }
        std::memcpy(&flash_[seg.paddr - kFlashBase], seg.bytes.data(), seg.bytes.size());
    }

    // Paint the stack so its deepest use can be read back at any time.
    const auto sstack = elf_.symbol("_sstack"), estack = elf_.symbol("_estack");
    if (sstack && estack && *sstack >= kRamBase && *estack <= kRamBase + kRamSize && *sstack < *estack) {
        stack_bottom_ = *sstack;
        stack_top_ = *estack;
        std::fill(ram_.begin() + (stack_bottom_ - kRamBase), ram_.begin() + (stack_top_ - kRamBase),
                  kStackPaint);
    }

    if (!options_.no_sensor) {
        sim::Scenario scenario;
        if (!scenario.load(options_.scenario, error))
            return false;
        sensor_ = std::make_unique<sim::Tsl2591>(std::move(scenario),
                                                 [this] { return clock_.now() / kPsPerUs; });
    }
    i2c_.attach(sensor_.get());
    rcc_.set_hse_fail(options_.hse_fail);

    if (uc_open(UC_ARCH_ARM, uc_mode(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK) {
        *error = "unicorn: cannot open an ARM M-class engine";
        return false;
    }
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3);
    map_memory();
    wire();
    reset();
    return true;
}

void Board::reset()
{
    // The core fetches SP and the reset vector through the alias at 0.
    uint32_t sp, pc;
    std::memcpy(&sp, &flash_[0], 4);
    std::memcpy(&pc, &flash_[4], 4);
    uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    uint32_t lr = 0xFFFFFFFF; // the reset value
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    if (!(pc & 1))
        set_fault("HardFault: reset vector without the Thumb bit", pc);
    pc &= ~1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
    block_counts_.assign(kFlashSize / 2, 0);
    event_ = false;
    hint_pc_ = 0;
}

uint32_t Board::reg(int uc_reg)
{
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg, &v);
    return v;
}

uint64_t Board::next_stop_cycle() const
{
    uint64_t stop = clock_.cycle_at(limit_ps_);
    stop = std::min(stop, scs_.next_tick_cycle());
    if (masked_pending_)
        stop = std::min(stop, clock_.cycles() + kMaskedRecheck);
    return stop;
}

void Board::sync()
{
    rcc_.update();
    scs_.update();
    i2c_.update();
    usart_.update();
}

uint64_t Board::mmio_read(Window &w, uint64_t off, unsigned size)
{
    ++mmio_count_;
    if (stack_outside_ram("read of", w.base + off))
        return 0;
    const uint32_t reg = uint32_t(off & ~3u), shift = uint32_t(off & 3) * 8;
    if (w.gated && !rcc_.enabled(w.bus, w.enable_bit)) {
        diag_.warn(w.p->name() + " read with its clock off");
        return 0;
    }
    const uint32_t v = w.p->read(reg);
    if (idle_skip_ && w.p->polled(reg)) {
        // The same status register read twice with nothing in between: the
        // firmware is waiting. Nothing it can see changes before the
        // peripheral's next event, so skip there (not past a SysTick).
        const bool again = met_again(poll_mark_, w.base + reg, true);
        // The firmware went round its loop on this very value once already.
        const bool same = again && v == poll_value_;
        poll_value_ = v;
        if (again) {
            // A stalled peripheral changes nothing the poll reads until the
            // firmware does something else: only SysTick can end the wait.
            const Ps t = w.p->next_event();
            if (t != kNever || (same && w.p->stalled())) {
                const uint64_t target = std::min(clock_.cycle_at(t), next_stop_);
                if (target != UINT64_MAX && target > clock_.cycles())
                    clock_.add_cycles(target - clock_.cycles());
            }
        }
    }
    if (reg_trace_)
        trace_register(w, 'R', reg, v);
    const uint64_t mask = size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
    return (v >> shift) & mask;
}

void Board::trace_register(const Window &w, char dir, uint32_t reg, uint32_t value)
{
    const unsigned long long us = clock_.now() / kPsPerUs;
    char line[96];
    std::snprintf(line, sizeof line, "[%4llu.%06llu] %s %c +0x%03X 0x%08X\n", us / 1000000, us % 1000000,
                  w.p->name().c_str(), dir, reg, value);
    reg_trace_(line);
}

void Board::mmio_write(Window &w, uint64_t off, unsigned size, uint64_t value)
{
    ++mmio_count_;
    if (stack_outside_ram("write to", w.base + off))
        return;
    const uint32_t reg = uint32_t(off & ~3u), shift = uint32_t(off & 3) * 8;
    if (w.gated && !rcc_.enabled(w.bus, w.enable_bit)) {
        diag_.warn(w.p->name() + " written with its clock off (ignored)");
        return;
    }
    uint32_t v = uint32_t(value);
    if (size < 4 && !(w.narrow && shift == 0)) {
        const uint32_t mask = uint32_t(((1ull << (8 * size)) - 1) << shift);
        v = (w.p->read(reg) & ~mask) | ((v << shift) & mask);
    }
    if (reg_trace_)
        trace_register(w, 'W', reg, v);
    w.p->write(reg, v);
}

void Board::on_block(uint64_t addr, uint32_t size)
{
    // Stopping here keeps the block from running: count it only if it runs.
    if (stop_pending_ || clock_.cycles() >= next_stop_) {
        stop_pending_ = false;
        halt();
        return;
    }
    for (uint32_t f : fatal_addrs_) {
        if (addr == f) {
            on_fatal_entry(addr);
            return;
        }
    }
    if (check_operands(addr, size))
        return;
    if (addr == gettick_addr_ && idle_skip_)
        on_gettick();
    if (addr == cycle_feed_addr_) {
        // The console is synchronous: when the next write begins, the last
        // cycle's empty line has left the pin, and the write has not yet.
        if (cycle_target_ && cycle_counter_.complete(cycle_target_)) {
            cycle_target_reached_ = true;
            halt();
            return;
        }
        cycle_counter_.write(uint8_t(reg(UC_ARM_REG_R0)), uint8_t(reg(UC_ARM_REG_R1)));
    }
    for (auto &w : watched_) {
        if (!w.pending.empty() && addr == w.pending.back()) {
            w.pending.pop_back();
            w.returns.push_back(reg(UC_ARM_REG_R0));
            w.returned_at.push_back(clock_.now());
        }
        if (addr == w.addr) {
            ++w.entries;
            w.entered_at.push_back(clock_.now());
            w.pending.push_back(reg(UC_ARM_REG_LR) & ~1u);
        }
    }
    if (hint_pc_ == addr) {
        halt(); // the block does not run: the bench performs its first instruction
        return;
    }
    if (met_again(block_mark_, addr, false) && idle_skip_)
        on_self_loop();
    else
        spin_regs_valid_ = false;
    const uint32_t n = count_instructions(addr, size);
    instructions_ += n;
    clock_.add_cycles(n);
}

StopReason Board::run(Ps until, uint64_t cycles)
{
    limit_ps_ = until;
    cycle_target_ = cycles;
    cycle_target_reached_ = false;
    for (;;) {
        sync();
        if (!fault_.empty())
            return StopReason::Fault;
        if (call_returned_) {
            call_returned_ = false;
            return StopReason::Returned;
        }
        if (reset_requested_)
            return StopReason::Reset;
        if (stop_requested_) {
            stop_requested_ = false;
            return StopReason::Interrupted;
        }
        if (cycle_target_reached_)
            return StopReason::CycleLimit;
        if (clock_.now() >= limit_ps_)
            return StopReason::TimeLimit;
        if (hint_pc_) {
            // The emulator stopped at a hint: the bench performs it, as the
            // instruction between the last one run and the next.
            const uint32_t at = hint_pc_;
            hint_pc_ = 0;
            if (reg(UC_ARM_REG_PC) == at) {
                perform_hint(at);
                continue;
            }
        }

        take_exception();
        if (!fault_.empty())
            return StopReason::Fault;
        next_stop_ = next_stop_cycle();
        if (stop_every_)
            next_stop_ = std::min(next_stop_, clock_.cycles() + stop_every_);
        if (next_stop_ <= clock_.cycles())
            next_stop_ = clock_.cycles() + 1;

        update_traps();
        const uint32_t pc = reg(UC_ARM_REG_PC);
        const uint64_t until = run_to_ ? run_to_ : kNoUntil;
        // The block holding the checked instruction was translated without an exit
        // there: translated again, it stops at the exit; and afterwards
        // again without it.
        if (run_to_)
            uc_ctl_remove_cache(uc_, run_to_, run_to_ + 4);
        stop_pending_ = false;
        halted_ = false;
        ++starts_;
        const uc_err err = uc_emu_start(uc_, pc | 1u, until, 0, 0);
        if (until != kNoUntil) {
            uc_ctl_remove_cache(uc_, run_to_, run_to_ + 4);
            run_to_ = 0;
            if (err == UC_ERR_OK && reg(UC_ARM_REG_PC) == until)
                continue; // at the instruction: its block checks it
        }
        if (hint_pc_)
            continue; // performed at the top, unless the run ends first
        if (exc_return_trap_) {
            exc_return_trap_ = false;
            exception_return();
            continue;
        }
        if (call_returned_ || !fault_.empty())
            continue;
        if (err == UC_ERR_INSN_INVALID)
            set_fault("HardFault: undefined instruction", reg(UC_ARM_REG_PC));
        else if (err != UC_ERR_OK)
            set_fault(std::string("emulator stopped: ") + uc_strerror(err), reg(UC_ARM_REG_PC));
    }
}

} // namespace board
