// The Cortex-M3 exception model the bench provides on top of unicorn:
// pending exceptions are taken between slices (priority, PRIMASK, BASEPRI,
// FAULTMASK), the frame is stacked and unstacked here, and the CPU
// exceptions unicorn reports become named faults.
#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>

namespace board {

namespace {

// Exception numbers QEMU hands to the interrupt hook.
enum : uint32_t {
    EXCP_UDEF = 1, EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4, EXCP_BKPT = 7,
    EXCP_EXCEPTION_EXIT = 8, EXCP_NOCP = 17, EXCP_INVSTATE = 18, EXCP_STKOF = 19,
    EXCP_UNALIGNED = 22,
};

} // namespace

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

void Board::on_read_stop()
{
    scs_.set_pending(Scs::SysTick);
    request_stop();
    if (reg(UC_ARM_REG_PRIMASK) & 1) {
        stop_irq_waiting_ = true;
        return;
    }
    clock_.skip_to(clock_.now() + stop_irq_length_);
}

void Board::enter_exception(unsigned n)
{
    if (n == Scs::SysTick && stop_irq_waiting_) {
        stop_irq_waiting_ = false;
        clock_.skip_to(clock_.now() + stop_irq_length_);
    }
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
        set_fault("stack overflow: an exception frame at sp " + hex32(sp) + " would go below _sstack " +
                      hex32(stack_bottom_),
                  frame[6]);
        return;
    }
    // With CCR.STKALIGN the frame is put on an 8-byte boundary and the
    // stacked xPSR's bit 9 records the adjustment.
    const bool realign = scs_.stkalign() && (sp & 4);
    sp = (sp - 0x20) & ~(realign ? 4u : 0u);
    frame[7] = (xpsr & ~(1u << 9) & ~0x1FFu) | (realign ? 1u << 9 : 0) | (active_.empty() ? 0 : active_.back().n);
    if (uc_mem_write(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault("HardFault: exception frame pushed outside RAM (stack overflow), sp " + hex32(sp),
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
    event_ = true; // exception entry sets the event register
}

bool Board::exception_return()
{
    const uint32_t pc = reg(UC_ARM_REG_PC);
    const uint32_t exc_return = pc | 1u;
    if (active_.empty()) {
        set_fault("runaway: exception return " + hex32(exc_return) + " in thread mode", pc);
        return false;
    }
    if (exc_return != 0xFFFFFFF1 && exc_return != 0xFFFFFFF9 && exc_return != 0xFFFFFFFD) {
        set_fault("HardFault: invalid EXC_RETURN " + hex32(exc_return), pc);
        return false;
    }
    const bool to_psp = exc_return == 0xFFFFFFFD;
    uint32_t sp = reg(UC_ARM_REG_MSP);
    uint32_t frame[8];
    if (uc_mem_read(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        set_fault("HardFault: exception frame unstacked from outside RAM, sp " + hex32(sp), pc);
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
    event_ = true; // and so does exception return
    return true;
}

// ITSTATE lives in EPSR: IT[1:0] in xPSR[26:25], IT[7:2] in xPSR[15:10].
// IT[7:5] is the base condition of the block, IT[4:0] the mask: while the
// low four bits are not all 0 the next instruction is inside the block, its
// condition IT[7:4].
uint8_t Board::it_state(uint32_t xpsr)
{
    return uint8_t(((xpsr >> 25) & 3) | ((xpsr >> 8) & 0xFC));
}

uint32_t Board::with_it_state(uint32_t xpsr, uint8_t it)
{
    return (xpsr & ~0x0600FC00u) | (uint32_t(it & 3) << 25) | (uint32_t(it & 0xFC) << 8);
}

uint8_t Board::it_advance(uint8_t it)
{
    // The last instruction of the block leaves IT[2:0] 0: the block ends.
    return (it & 7) == 0 ? 0 : uint8_t((it & 0xE0) | ((it << 1) & 0x1F));
}

bool Board::condition_passed(uint8_t it, uint32_t xpsr)
{
    if ((it & 0xF) == 0)
        return true; // outside an IT block
    const unsigned cond = it >> 4;
    const bool n = xpsr & (1u << 31), z = xpsr & (1u << 30), c = xpsr & (1u << 29), v = xpsr & (1u << 28);
    bool result;
    switch (cond >> 1) {
    case 0: result = z; break;             // EQ, NE
    case 1: result = c; break;             // CS, CC
    case 2: result = n; break;             // MI, PL
    case 3: result = v; break;             // VS, VC
    case 4: result = c && !z; break;       // HI, LS
    case 5: result = n == v; break;        // GE, LT
    case 6: result = !z && n == v; break;  // GT, LE
    default: return true;                  // AL
    }
    return (cond & 1) ? !result : result;
}

bool Board::hint_at(uint16_t hw, uint16_t next, unsigned *op)
{
    unsigned h;
    if ((hw & 0xFF0F) == 0xBF00) // the 16-bit form (low nibble 0: not an IT)
        h = (hw >> 4) & 0xF;
    else if (hw == 0xF3AF && (next & 0xFF00) == 0x8000) // the 32-bit form
        h = next & 0xFF;
    else
        return false;
    if (h != kHintYield && h != kHintWfe && h != kHintWfi && h != kHintSev)
        return false; // NOP and the hints the M3 treats as NOP: unicorn runs them
    *op = h;
    return true;
}

void Board::perform_hint(uint32_t pc)
{
    // The bench runs the hints itself, so that each is the instruction at
    // the PC (unicorn stops after WFE and YIELD with nothing that says which
    // instruction stopped it) and a hint whose IT condition fails does
    // nothing: only the PC and ITSTATE move on.
    const uint8_t *code = code_at(pc, 4);
    if (!code && !(code = code_at(pc, 2)))
        return;
    const uint16_t hw = uint16_t(code[0] | code[1] << 8);
    const bool wide = (hw >> 11) >= 0x1D;
    const uint16_t next = wide ? uint16_t(code[2] | code[3] << 8) : 0;
    unsigned op;
    if (!hint_at(hw, next, &op))
        return;
    const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
    const uint8_t it = it_state(xpsr);
    const uint32_t after = pc + (wide ? 4 : 2);
    const uint32_t advanced = with_it_state(xpsr, it_advance(it));
    uc_reg_write(uc_, UC_ARM_REG_PC, &after);
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &advanced);
    ++instructions_;
    clock_.add_cycles(1);
    if (!condition_passed(it, xpsr))
        return;
    switch (op) {
    case kHintYield: return; // a hint to other threads: there are none
    case kHintWfe:
        if (event_) {
            event_ = false;
            return;
        }
        sleep("WFE", pc);
        return;
    case kHintWfi: sleep("WFI", pc); return;
    case kHintSev: event_ = true; return;
    }
}

void Board::on_intr(uint32_t intno)
{
    const uint32_t pc = reg(UC_ARM_REG_PC);
    switch (intno) {
    case EXCP_EXCEPTION_EXIT:
        exc_return_trap_ = true;
        halt();
        return;
    case EXCP_SWI:
        scs_.set_pending(Scs::SVCall);
        halt();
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
            set_fault("runaway: pc left flash and RAM, fetch from " + hex32(pc), pc);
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
    const bool data = type == UC_MEM_READ_UNMAPPED || type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    if (data && stack_outside_ram(type == UC_MEM_READ_UNMAPPED ? "read of" : "write to", addr))
        return false;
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
        set_fault("runaway: pc left flash and RAM, fetch from " + hex32(addr), pc);
        return false;
    case UC_MEM_READ_UNMAPPED:
    case UC_MEM_WRITE_UNMAPPED: {
        // Peripheral space the bench does not model is named as such: the
        // chip may well have a register there.
        const bool periph = (addr >= 0x40000000 && addr < 0x60000000) || addr >= 0xE0000000;
        const char *what = type == UC_MEM_READ_UNMAPPED ? "read of" : "write to";
        // Just below RAM with the stack pointer at its bottom: a stack
        // placed under .data and .bss has grown out of RAM. The chip's bus
        // fault there cannot even be stacked: it locks up.
        const uint32_t sp = reg(UC_ARM_REG_SP);
        if (addr < kRamBase && addr >= kRamBase - kStackGuard && sp < kRamBase + kStackGuard)
            set_fault(stack_overflow(what, addr, sp), pc);
        else if (addr >= kRamAlias && addr < kRamAlias + kBitBandSpan * 32)
            set_fault(std::string("bit-band: ") + what + " " + hex32(uint32_t(addr)) + ", the alias of bit " +
                          std::to_string((addr - kRamAlias) / 4 % 32) + " of " +
                          hex32(uint32_t(kRamBase + (addr - kRamAlias) / 32 / 4 * 4)) + ", beyond the " +
                          std::to_string(kRamSize / 1024) + " KiB of SRAM",
                      pc);
        else if (periph)
            set_fault(std::string("unmodelled peripheral: ") + what + " " + hex32(addr), pc);
        else
            set_fault(std::string("runaway: ") + what + " unmapped address " + hex32(addr), pc);
        return false;
    }
    case UC_MEM_WRITE_PROT: set_fault("runaway: write to read-only memory at " + hex32(addr), pc); return false;
    case UC_MEM_FETCH_PROT: set_fault("runaway: pc left flash and RAM, fetch from " + hex32(addr), pc); return false;
    default: set_fault("runaway: bad access to " + hex32(addr), pc); return false;
    }
}

bool Board::stack_outside_ram(const char *what, uint64_t addr)
{
    // The stack lives in SRAM on this part: a stack pointer anywhere else
    // (0, flash, a peripheral) is the fault, whatever the access it made.
    // The top of RAM itself is a full-descending stack's empty position.
    const uint32_t sp = reg(UC_ARM_REG_SP);
    if (sp >= kRamBase && sp <= kRamBase + kRamSize)
        return false;
    if (sp < kRamBase && sp >= kRamBase - kStackGuard)
        set_fault(stack_overflow(what, addr, sp), reg(UC_ARM_REG_PC));
    else
        set_fault("stack fault: sp " + hex32(sp) + " is outside RAM, " + what + " " + hex32(uint32_t(addr)),
                  reg(UC_ARM_REG_PC));
    return true;
}

std::string Board::stack_overflow(const char *what, uint64_t addr, uint32_t sp)
{
    return std::string("stack overflow: the stack left RAM, ") + what + " " + hex32(uint32_t(addr)) + " with sp " +
           hex32(sp);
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
    halt();
}

} // namespace board
