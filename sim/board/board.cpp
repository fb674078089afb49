#include "board.h"

#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace board {

namespace {

// A call() returns here: an address nothing is mapped at, so the final
// branch traps as an instruction fetch.
constexpr uint32_t kCallReturn = 0x3FFF0000;
// uc_emu_start runs until this address, which Thumb code never reaches.
constexpr uint64_t kNoUntil = 0xFFFFFFFFu;
// While an exception is pending but masked, look again this often.
constexpr uint64_t kMaskedRecheck = 256;

// Exception numbers QEMU hands to the interrupt hook.
enum : uint32_t {
    EXCP_UDEF = 1, EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7,
    EXCP_EXCEPTION_EXIT = 8, EXCP_NOCP = 17, EXCP_INVSTATE = 18, EXCP_STKOF = 19,
    EXCP_UNALIGNED = 22,
};

constexpr uint8_t kStackPaint = 0xA5;

constexpr uint32_t I2C1EN = 1u << 21, USART2EN = 1u << 17, PWREN = 1u << 28, AFIOEN = 1u << 0;

std::string hex8(uint64_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08llX", (unsigned long long)v);
    return b;
}

uint64_t cb_mmio_read(uc_engine *, uint64_t off, unsigned size, void *user);
void cb_mmio_write(uc_engine *, uint64_t off, unsigned size, uint64_t value, void *user);

} // namespace

struct Board::Window {
    Board *board;
    uint32_t base, size;
    Peripheral *p;
    bool gated;
    Rcc::Bus bus;
    uint32_t enable_bit;
    bool narrow; // 16-bit registers: a halfword or byte at offset 0 is the whole register
};

namespace {

uint64_t cb_mmio_read(uc_engine *, uint64_t off, unsigned size, void *user)
{
    auto *w = static_cast<Board::Window *>(user);
    return w->board->mmio_read(*w, off, size);
}

void cb_mmio_write(uc_engine *, uint64_t off, unsigned size, uint64_t value, void *user)
{
    auto *w = static_cast<Board::Window *>(user);
    w->board->mmio_write(*w, off, size, value);
}

void cb_block(uc_engine *, uint64_t addr, uint32_t size, void *user)
{
    static_cast<Board *>(user)->on_block(addr, size);
}

void cb_intr(uc_engine *, uint32_t intno, void *user)
{
    static_cast<Board *>(user)->on_intr(intno);
}

bool cb_bad(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *user)
{
    return static_cast<Board *>(user)->on_bad_access(int(type), addr, size);
}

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
    return hex8(pc) + (fn.empty() ? "" : " (" + fn + ")");
}

void Board::set_fault(const std::string &what, uint32_t pc)
{
    if (fault_.empty())
        fault_ = what + " at pc " + where(pc);
    if (uc_)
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
    for (const auto &seg : elf_.segments()) {
        if (seg.bytes.empty())
            continue;
        if (seg.paddr < kFlashBase || seg.paddr + seg.bytes.size() > kFlashBase + kFlashSize) {
            *error = "image has bytes outside flash at " + hex8(seg.paddr);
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

void Board::map_memory()
{
    // Flash at its own address and, with BOOT0 low, aliased at 0.
    uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data());

    // The information block: flash size (KiB) and the unique device ID;
    // the boot loader below it is not modelled.
    sysmem_.assign(0x800, 0xFF);
    const uint32_t info = 0x1FFFF7E0 - 0x1FFFF400;
    sysmem_[info] = 128;
    sysmem_[info + 1] = 0;
    for (unsigned i = 0; i < 12; ++i)
        sysmem_[info + 8 + i] = uint8_t(0x30 + i);
    // Option bytes as shipped: no read or write protection (each byte
    // followed by its complement).
    const uint8_t options_bytes[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                       0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::memcpy(&sysmem_[0x1FFFF800 - 0x1FFFF400], options_bytes, sizeof options_bytes);
    uc_mem_map_ptr(uc_, 0x1FFFF400, sysmem_.size(), UC_PROT_READ, sysmem_.data());

    auto add = [this](uint32_t base, uint32_t size, Peripheral *p, bool gated, Rcc::Bus bus,
                      uint32_t bit, bool narrow) {
        windows_.push_back(std::make_unique<Window>(Window{this, base, size, p, gated, bus, bit, narrow}));
        Window *w = windows_.back().get();
        uc_mmio_map(uc_, base, size, cb_mmio_read, w, cb_mmio_write, w);
    };
    add(Usart::kBase, 0x400, &usart_, true, Rcc::APB1, USART2EN, true);
    add(I2c::kBase, 0x400, &i2c_, true, Rcc::APB1, I2C1EN, true);
    add(Pwr::kBase, 0x400, &pwr_, true, Rcc::APB1, PWREN, false);
    add(Afio::kBase, 0x400, &afio_, true, Rcc::APB2, AFIOEN, false);
    for (unsigned i = 0; i < 5; ++i)
        add(Gpio::kBaseA + i * Gpio::kStride, 0x400, &gpio_[i], true, Rcc::APB2, 1u << (2 + i), false);
    add(Rcc::kBase, 0x400, &rcc_, false, Rcc::AHB, 0, false);
    add(FlashIf::kBase, 0x400, &flashif_, false, Rcc::AHB, 0, false);
    add(Scs::kBase, 0x1000, &scs_, false, Rcc::AHB, 0, false);
    add(Dbgmcu::kBase, 0x400, &dbgmcu_, false, Rcc::AHB, 0, false);

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(cb_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(cb_intr), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(cb_bad),
                this, 1, 0);
    // No code hooks: with any installed, unicorn 2.0.1 resumes at a wrong PC
    // after uc_emu_stop from the block hook (the target of a call is
    // skipped). Function entries are block starts, so the block hook
    // watches them instead.
    if (auto tick = elf_.symbol("HAL_GetTick"))
        gettick_addr_ = *tick;
    for (const char *name : {"HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
                             "UsageFault_Handler", "Default_Handler"}) {
        if (auto addr = elf_.symbol(name))
            fatal_addrs_.push_back(*addr);
    }
}

void Board::wire()
{
    rcc_.on_clock_change = [this] {
        clock_.set_hz(rcc_.hclk_hz());
        const uint32_t sys = rcc_.sysclk_hz();
        const unsigned need = sys <= 24'000'000 ? 0 : sys <= 48'000'000 ? 1 : 2;
        if (flashif_.latency() < need)
            diag_.warn("FLASH: LATENCY=" + std::to_string(flashif_.latency()) + " is too few wait states for SYSCLK " +
                       std::to_string(sys) + " Hz");
        if (sys > 72'000'000)
            diag_.warn("RCC: SYSCLK above 72 MHz");
        if (rcc_.pclk1_hz() > 36'000'000)
            diag_.warn("RCC: PCLK1 above 36 MHz");
        request_stop(); // the time limit moves in cycles
    };
    rcc_.on_peripheral_reset = [this](Rcc::Bus bus, uint32_t mask) {
        if (bus == Rcc::APB1) {
            if (mask & I2C1EN)
                i2c_.reset();
            if (mask & USART2EN)
                usart_.reset();
            if (mask & PWREN)
                pwr_.reset();
        } else if (bus == Rcc::APB2) {
            if (mask & AFIOEN)
                afio_.reset();
            for (unsigned i = 0; i < 5; ++i)
                if (mask & (1u << (2 + i)))
                    gpio_[i].reset();
        }
    };
    scs_.on_change = [this] { request_stop(); };
    scs_.on_reset_request = [this] {
        reset_requested_ = true;
        request_stop();
    };

    // The board: pull-ups on SCL, SDA and INT; the console adapter's TX
    // idles high on PA3.
    gpio_[0].external = [this](unsigned pin) -> int {
        if (pin == 9)
            return sensor_ ? (sensor_->int_high() ? 1 : 0) : 1;
        if (pin == 3)
            return 1;
        return -1;
    };
    gpio_[1].external = [](unsigned pin) -> int { return pin == 8 || pin == 9 ? 1 : -1; };

    i2c_.routed = [this] {
        if (!(afio_.mapr() & Afio::MAPR_I2C1_REMAP)) {
            diag_.warn("I2C1 is not remapped: its pins are PB6/PB7, the sensor is on PB8/PB9");
            return false;
        }
        Gpio &b = gpio_[1];
        if (!b.is_af_output(8) || !b.is_af_output(9)) {
            diag_.warn("I2C1: PB8/PB9 are not alternate-function outputs");
            return false;
        }
        if (!b.is_open_drain(8) || !b.is_open_drain(9))
            diag_.warn("I2C1: PB8/PB9 push-pull on an open-drain bus");
        return true;
    };
    usart_.routed = [this] {
        return !(afio_.mapr() & Afio::MAPR_USART2_REMAP) && gpio_[0].is_af_output(2);
    };
    usart_.on_char = [this](uint8_t c, Ps t) { console_char(c, t); };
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
}

uint32_t Board::reg(int uc_reg)
{
    uint32_t v = 0;
    uc_reg_read(uc_, uc_reg, &v);
    return v;
}

bool Board::watch(const std::string &function)
{
    auto info = elf_.symbol_info(function);
    if (!info || !info->function)
        return false;
    watched_.push_back(Watch{info->value, 0, {}, {}, {}, {}});
    return true;
}

const Board::Watch *Board::find_watch(const std::string &function) const
{
    auto addr = elf_.symbol(function);
    for (const auto &w : watched_)
        if (addr && w.addr == *addr)
            return &w;
    return nullptr;
}

uint64_t Board::entries(const std::string &function) const
{
    const Watch *w = find_watch(function);
    return w ? w->entries : 0;
}

std::vector<uint32_t> Board::returns(const std::string &function) const
{
    const Watch *w = find_watch(function);
    return w ? w->returns : std::vector<uint32_t>{};
}

std::vector<Ps> Board::entry_times(const std::string &function) const
{
    const Watch *w = find_watch(function);
    return w ? w->entered_at : std::vector<Ps>{};
}

std::vector<Ps> Board::return_times(const std::string &function) const
{
    const Watch *w = find_watch(function);
    return w ? w->returned_at : std::vector<Ps>{};
}

std::optional<uint32_t> Board::read32(uint32_t addr)
{
    uint32_t v;
    if (uc_mem_read(uc_, addr, &v, 4) != UC_ERR_OK)
        return std::nullopt;
    return v;
}

std::optional<uint32_t> Board::symbol_value(const std::string &name)
{
    auto addr = elf_.symbol(name);
    if (!addr)
        return std::nullopt;
    return read32(*addr);
}

uint32_t Board::stack_peak() const
{
    if (!stack_bottom_)
        return 0;
    uint32_t at = stack_bottom_ - kRamBase;
    while (at < stack_top_ - kRamBase && ram_[at] == kStackPaint)
        ++at;
    return stack_top_ - kRamBase - at;
}

// ---------------------------------------------------------------- time and peripherals

uint32_t Board::count_instructions(uint64_t addr, uint32_t size)
{
    const uint8_t *code = nullptr;
    uint32_t index = 0;
    bool cached = false;
    if (addr < kFlashSize || (addr >= kFlashBase && addr < kFlashBase + kFlashSize)) {
        const uint32_t off = uint32_t(addr < kFlashSize ? addr : addr - kFlashBase);
        index = off / 2;
        const uint32_t c = block_counts_[index];
        if (c && (c >> 16) == size)
            return c & 0xFFFF;
        if (off + size > kFlashSize)
            return size / 2;
        code = &flash_[off];
        cached = true;
    } else if (addr >= kRamBase && addr + size <= kRamBase + kRamSize) {
        code = &ram_[addr - kRamBase];
    } else {
        return size / 2;
    }
    // A Thumb-2 halfword whose top five bits are 11101, 11110 or 11111
    // starts a 32-bit instruction.
    uint32_t n = 0;
    for (uint32_t at = 0; at + 1 < size; ++n) {
        const uint16_t hw = uint16_t(code[at] | code[at + 1] << 8);
        at += (hw >> 11) >= 0x1D ? 4 : 2;
    }
    if (cached && size < 0x10000)
        block_counts_[index] = (size << 16) | n;
    return n;
}

void Board::on_block(uint64_t addr, uint32_t size)
{
    // Stopping here keeps the block from running: count it only if it runs.
    if (stop_pending_ || clock_.cycles() >= next_stop_) {
        stop_pending_ = false;
        uc_emu_stop(uc_);
        return;
    }
    for (uint32_t f : fatal_addrs_) {
        if (addr == f) {
            on_fatal_entry(addr);
            return;
        }
    }
    if (addr == gettick_addr_ && idle_skip_)
        on_gettick();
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
    if (idle_skip_ && addr == last_block_ && mmio_count_ == last_block_mmio_ &&
        exceptions_taken_ == last_block_exc_)
        on_self_loop();
    else
        spin_regs_valid_ = false;
    last_block_ = addr;
    last_block_mmio_ = mmio_count_;
    last_block_exc_ = exceptions_taken_;
    const uint32_t n = count_instructions(addr, size);
    instructions_ += n;
    clock_.add_cycles(n);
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
        const uint64_t addr = w.base + reg;
        if (addr == last_poll_addr_ && mmio_count_ == last_poll_count_ + 1) {
            const Ps t = w.p->next_event();
            if (t != kNever) {
                const uint64_t target = std::min(clock_.cycle_at(t), next_stop_);
                if (target != UINT64_MAX && target > clock_.cycles())
                    clock_.add_cycles(target - clock_.cycles());
            }
        }
        last_poll_addr_ = addr;
        last_poll_count_ = mmio_count_;
    }
    const uint64_t mask = size >= 4 ? 0xFFFFFFFFull : (1ull << (8 * size)) - 1;
    return (v >> shift) & mask;
}

void Board::mmio_write(Window &w, uint64_t off, unsigned size, uint64_t value)
{
    ++mmio_count_;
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
    w.p->write(reg, v);
}

// ---------------------------------------------------------------- exceptions

bool Board::take_exception()
{
    masked_pending_ = false;
    int best = 1000;
    unsigned best_n = 0;
    for (unsigned n = 2; n < Scs::kExceptions; ++n) {
        if (!scs_.pending(n) || !scs_.enabled(n))
            continue;
        const int p = scs_.group_priority(scs_.priority(n));
        if (p < best) {
            best = p;
            best_n = n;
        }
    }
    if (!best_n)
        return false;
    int current = active_.empty() ? 256 : scs_.group_priority(scs_.priority(active_.back().n));
    if (reg(UC_ARM_REG_PRIMASK) & 1)
        current = std::min(current, 0);
    if (reg(UC_ARM_REG_FAULTMASK) & 1)
        current = std::min(current, -1);
    const uint32_t basepri = reg(UC_ARM_REG_BASEPRI) & 0xFF;
    if (basepri)
        current = std::min(current, scs_.group_priority(int(basepri)));
    if (best >= current) {
        masked_pending_ = true;
        return false;
    }
    enter_exception(best_n);
    return true;
}

void Board::enter_exception(unsigned n)
{
    static const int stacked[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                   UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    uint32_t frame[8];
    for (int i = 0; i < 6; ++i)
        frame[i] = reg(stacked[i]);
    frame[6] = reg(UC_ARM_REG_PC);
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const uint32_t control = reg(UC_ARM_REG_CONTROL);
    const bool from_psp = active_.empty() && (control & 2);
    uint32_t sp = from_psp ? reg(UC_ARM_REG_PSP) : reg(UC_ARM_REG_MSP);
    if (stack_bottom_ && !from_psp && sp - 0x24 < stack_bottom_) {
        set_fault("stack overflow: an exception frame at sp " + hex8(sp) + " would go below _sstack " +
                      hex8(stack_bottom_),
                  frame[6]);
        return;
    }
    // With CCR.STKALIGN the frame is put on an 8-byte boundary and the
    // stacked xPSR's bit 9 records the adjustment.
    const bool realign = scs_.stkalign() && (sp & 4);
    sp = (sp - 0x20) & ~(realign ? 4u : 0u);
    frame[7] = (xpsr & ~(1u << 9) & ~0x1FFu) | (realign ? 1u << 9 : 0) | (active_.empty() ? 0 : active_.back().n);
    if (uc_mem_write(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault("HardFault: exception frame pushed outside RAM (stack overflow), sp " + hex8(sp),
                  frame[6]);
        return;
    }
    if (from_psp) {
        uc_reg_write(uc_, UC_ARM_REG_PSP, &sp);
        const uint32_t c = control & ~2u; // handlers always run on MSP
        uc_reg_write(uc_, UC_ARM_REG_CONTROL, &c);
    } else {
        uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    }
    const uint32_t exc_return = !active_.empty() ? 0xFFFFFFF1 : from_psp ? 0xFFFFFFFD : 0xFFFFFFF9;
    uc_reg_write(uc_, UC_ARM_REG_LR, &exc_return);
    // The handler starts outside any IT block, flags as they were.
    const uint32_t handler_xpsr = (xpsr & 0xF8000000) | (1u << 24);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &handler_xpsr);

    const auto vector = read32(scs_.vtor() + 4 * n);
    scs_.clear_pending(n);
    active_.push_back({n, exc_return});
    ++exceptions_taken_;
    if (!vector || !(*vector & 1)) {
        set_fault("HardFault: vector " + std::to_string(n) + " is not a Thumb address", frame[6]);
        return;
    }
    const uint32_t pc = *vector & ~1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &pc);
}

bool Board::exception_return()
{
    const uint32_t pc = reg(UC_ARM_REG_PC);
    const uint32_t exc_return = pc | 1u;
    if (active_.empty()) {
        set_fault("runaway: exception return " + hex8(exc_return) + " in thread mode", pc);
        return false;
    }
    if (exc_return != 0xFFFFFFF1 && exc_return != 0xFFFFFFF9 && exc_return != 0xFFFFFFFD) {
        set_fault("HardFault: invalid EXC_RETURN " + hex8(exc_return), pc);
        return false;
    }
    const bool to_psp = exc_return == 0xFFFFFFFD;
    uint32_t sp = reg(UC_ARM_REG_MSP);
    uint32_t frame[8];
    if (uc_mem_read(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault("HardFault: exception frame unstacked from outside RAM, sp " + hex8(sp), pc);
        return false;
    }
    static const int stacked[6] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,
                                   UC_ARM_REG_R3, UC_ARM_REG_R12, UC_ARM_REG_LR};
    for (int i = 0; i < 6; ++i)
        uc_reg_write(uc_, stacked[i], &frame[i]);
    sp += 0x20 + ((frame[7] >> 9) & 1) * 4;
    active_.pop_back();
    if (to_psp) {
        uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
        const uint32_t c = reg(UC_ARM_REG_CONTROL) | 2u;
        uc_reg_write(uc_, UC_ARM_REG_CONTROL, &c);
    } else {
        uc_reg_write(uc_, UC_ARM_REG_MSP, &sp);
        uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    }
    // The core runs in thread mode as far as unicorn knows: IPSR stays 0.
    const uint32_t xpsr = (frame[7] & 0xFE00FC00u) | (1u << 24);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    const uint32_t ret = frame[6] & ~1u;
    uc_reg_write(uc_, UC_ARM_REG_PC, &ret);
    return true;
}

void Board::on_intr(uint32_t intno)
{
    const uint32_t pc = reg(UC_ARM_REG_PC);
    switch (intno) {
    case EXCP_EXCEPTION_EXIT:
        exc_return_trap_ = true;
        uc_emu_stop(uc_);
        return;
    case EXCP_SWI:
        scs_.set_pending(Scs::SVCall);
        uc_emu_stop(uc_);
        return;
    case EXCP_UDEF: set_fault("HardFault: undefined instruction", pc); return;
    case EXCP_NOCP: set_fault("HardFault: coprocessor instruction (no FPU)", pc); return;
    case EXCP_INVSTATE: set_fault("HardFault: invalid state (ARM state or bad EPSR)", pc); return;
    case EXCP_UNALIGNED: set_fault("HardFault: unaligned access", pc); return;
    case EXCP_STKOF: set_fault("HardFault: stack overflow", pc); return;
    case EXCP_BKPT: set_fault("HardFault: breakpoint without a debugger", pc); return;
    case EXCP_PREFETCH_ABORT:
        if (!((pc >= kFlashBase && pc < kFlashBase + kFlashSize) || pc < kFlashSize ||
              (pc >= kRamBase && pc < kRamBase + kRamSize)))
            set_fault("runaway: pc left flash and RAM, fetch from " + hex8(pc), pc);
        else
            set_fault("HardFault: instruction fetch abort", pc);
        return;
    case EXCP_DATA_ABORT: set_fault("HardFault: data abort", pc); return;
    default: set_fault("HardFault: CPU exception " + std::to_string(intno), pc); return;
    }
}

bool Board::on_bad_access(int type, uint64_t addr, int /*size*/)
{
    const uint32_t pc = reg(UC_ARM_REG_PC);
    switch (type) {
    case UC_MEM_FETCH_UNMAPPED:
        if ((addr & ~1ull) == kCallReturn) {
            call_returned_ = true;
            return false;
        }
        if (addr >= 0xFFFFFFF0 && !active_.empty()) {
            exc_return_trap_ = true;
            return false;
        }
        set_fault("runaway: pc left flash and RAM, fetch from " + hex8(addr), pc);
        return false;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED: {
        // Peripheral space the bench does not model is named as such: the
        // chip may well have a register there.
        const bool periph = (addr >= 0x40000000 && addr < 0x60000000) || addr >= 0xE0000000;
        const char *what = type == UC_MEM_READ_UNMAPPED ? "read of" : "write to";
        if (periph)
            set_fault(std::string("unmodelled peripheral: ") + what + " " + hex8(addr), pc);
        else
            set_fault(std::string("runaway: ") + what + " unmapped address " + hex8(addr), pc);
        return false;
    }
    case UC_MEM_WRITE_PROT: set_fault("runaway: write to read-only memory at " + hex8(addr), pc); return false;
    case UC_MEM_FETCH_PROT: set_fault("runaway: pc left flash and RAM, fetch from " + hex8(addr), pc); return false;
    default: set_fault("runaway: bad access to " + hex8(addr), pc); return false;
    }
}

void Board::on_gettick()
{
    // HAL_GetTick again from the same call site, with no peripheral access
    // since the last call: a wait on the tick. Only the SysTick handler can
    // change its answer, so jump to the next underflow.
    const uint32_t lr = reg(UC_ARM_REG_LR);
    if (lr == last_gettick_lr_ && mmio_count_ == last_gettick_mmio_ && next_stop_ != UINT64_MAX &&
        next_stop_ > clock_.cycles())
        clock_.add_cycles(next_stop_ - clock_.cycles());
    last_gettick_lr_ = lr;
    last_gettick_mmio_ = mmio_count_;
}

void Board::on_self_loop()
{
    // A block that branches back to itself and starts again with every
    // register as before, with no peripheral access in between, is spinning
    // on memory only an interrupt can change: the wait ends no earlier than
    // the next SysTick. (A loop that computes changes some register.)
    static const int regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                               UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                               UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_XPSR};
    static_assert(std::size(regs) == std::tuple_size_v<decltype(spin_regs_)>);
    std::array<uint32_t, std::size(regs)> now{};
    void *ptrs[std::size(regs)];
    for (size_t i = 0; i < std::size(regs); ++i)
        ptrs[i] = &now[i];
    uc_reg_read_batch(uc_, const_cast<int *>(regs), ptrs, int(std::size(regs)));
    if (spin_regs_valid_ && now == spin_regs_ && next_stop_ != UINT64_MAX && next_stop_ > clock_.cycles())
        clock_.add_cycles(next_stop_ - clock_.cycles());
    spin_regs_ = now;
    spin_regs_valid_ = true;
}

void Board::on_fatal_entry(uint64_t addr)
{
    std::string names;
    for (const char *name : {"HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
                             "UsageFault_Handler", "Default_Handler"}) {
        auto a = elf_.symbol(name);
        if (a && *a == addr)
            names += (names.empty() ? "" : "/") + std::string(name);
    }
    std::string what = "entered " + names;
    if (!active_.empty())
        what += " for exception " + std::to_string(active_.back().n);
    if (fault_.empty())
        fault_ = what;
    uc_emu_stop(uc_);
}

// ---------------------------------------------------------------- running

StopReason Board::run(Ps until, uint64_t cycles)
{
    limit_ps_ = until;
    cycle_target_ = cycles;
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
        if (cycle_target_ && cycles_done_ >= cycle_target_)
            return StopReason::CycleLimit;
        if (clock_.now() >= limit_ps_)
            return StopReason::TimeLimit;

        take_exception();
        if (!fault_.empty())
            return StopReason::Fault;
        next_stop_ = next_stop_cycle();
        if (stop_every_)
            next_stop_ = std::min(next_stop_, clock_.cycles() + stop_every_);
        if (next_stop_ <= clock_.cycles())
            next_stop_ = clock_.cycles() + 1;

        const uint32_t pc = reg(UC_ARM_REG_PC);
        stop_pending_ = false;
        ++starts_;
        const uc_err err = uc_emu_start(uc_, pc | 1u, kNoUntil, 0, 0);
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

std::optional<uint32_t> Board::call(const std::string &function, const std::vector<uint32_t> &args,
                                    Ps max_duration)
{
    auto addr = elf_.symbol(function);
    if (!addr || args.size() > 4 || !active_.empty())
        return std::nullopt;
    static const int saved_regs[] = {
        UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
        UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC,
        UC_ARM_REG_XPSR, UC_ARM_REG_MSP};
    uint32_t saved[std::size(saved_regs)];
    for (size_t i = 0; i < std::size(saved_regs); ++i)
        saved[i] = reg(saved_regs[i]);

    static const int arg_regs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    for (size_t i = 0; i < args.size(); ++i)
        uc_reg_write(uc_, arg_regs[i], &args[i]);
    const uint32_t sp = saved[std::size(saved_regs) - 1] & ~7u; // AAPCS: 8-byte aligned at a call
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    const uint32_t lr = kCallReturn | 1u;
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_PC, &*addr);

    const StopReason why = run(clock_.now() + max_duration, 0);
    std::optional<uint32_t> result;
    if (why == StopReason::Returned)
        result = reg(UC_ARM_REG_R0);
    if (why == StopReason::Returned || why == StopReason::TimeLimit) {
        for (size_t i = 0; i < std::size(saved_regs); ++i) {
            uint32_t v = saved[i];
            uc_reg_write(uc_, saved_regs[i], &v);
        }
        uint32_t msp = saved[std::size(saved_regs) - 1];
        uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
    }
    active_.clear();
    return result;
}

void Board::console_char(uint8_t c, Ps t)
{
    console_.push_back(char(c));
    console_times_.push_back(t);
    if (options_.echo_console) {
        std::fputc(c, stdout);
        if (c == '\n')
            std::fflush(stdout);
    }
    if (c != '\n') {
        line_.push_back(char(c));
        return;
    }
    // A cycle ends with the empty line printed after the lux line.
    std::string line = line_;
    line_.clear();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (saw_lux_ && line.empty()) {
        ++cycles_done_;
        if (cycle_target_ && cycles_done_ >= cycle_target_)
            request_stop();
    }
    saw_lux_ = line.find("Lux = ") != std::string::npos;
}

// ---------------------------------------------------------------- register dump

std::string Board::register_dump()
{
    sync();
    std::ostringstream out;
    char head[128];
    std::snprintf(head, sizeof head, "# board state at %.6f ms virtual, %llu cycles\n",
                  double(clock_.now()) / kPsPerMs, (unsigned long long)clock_.cycles());
    out << head;
    auto put = [&out](const RegLine &r) {
        char b[160];
        std::snprintf(b, sizeof b, "%-16s = 0x%08X", r.name.c_str(), r.value);
        out << b;
        if (!r.note.empty())
            out << "  # " << r.note;
        out << "\n";
    };
    for (Peripheral *p : std::initializer_list<Peripheral *>{&rcc_, &flashif_, &afio_, &gpio_[0], &gpio_[1],
                                                             &gpio_[2], &gpio_[3], &i2c_, &usart_, &scs_, &pwr_})
        for (const auto &r : p->dump())
            put(r);
    if (auto scc = symbol_value("SystemCoreClock"))
        put({"sym.SystemCoreClock", *scc, std::to_string(*scc) + " Hz"});
    static const std::pair<const char *, int> core[] = {
        {"core.PC", UC_ARM_REG_PC},   {"core.LR", UC_ARM_REG_LR},         {"core.MSP", UC_ARM_REG_MSP},
        {"core.XPSR", UC_ARM_REG_XPSR}, {"core.PRIMASK", UC_ARM_REG_PRIMASK}, {"core.CONTROL", UC_ARM_REG_CONTROL}};
    for (const auto &[name, r] : core) {
        const uint32_t v = reg(r);
        put({name, v, r == UC_ARM_REG_PC ? elf_.function_at(v) : ""});
    }
    put({"run.exceptions", uint32_t(exceptions_taken_), "exceptions taken"});
    if (stack_bottom_)
        put({"run.stack_peak", stack_peak(), "bytes of the " + std::to_string(stack_size()) + "-byte stack used at most"});
    put({"run.cycles", uint32_t(cycles_done_), "measurement cycles completed"});
    for (const auto &w : diag_.warnings())
        out << "warning: " << w << "\n";
    if (!fault_.empty())
        out << "fault: " << fault_ << "\n";
    return out.str();
}

} // namespace board
