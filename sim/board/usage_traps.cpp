// The Cortex-M3's UsageFaults that unicorn does not model: CCR.DIV_0_TRP
// and CCR.UNALIGN_TRP (it divides by zero to 0 and performs unaligned
// accesses), and the accesses that fault unaligned in any case. A trap the firmware enables takes effect from the
// next translated block: the CCR write ends the slice.
//  - A division, and an access that must be aligned whatever UNALIGN_TRP
//    says (LDRD/STRD, LDM/STM, LDREX/STREX), is checked with the registers
//    it reads: a block that holds one is run up to it (unicorn's exit
//    address), where it is the start of the next block. There the flags
//    and ITSTATE are the core's too: inside an IT block with its condition
//    false the instruction does nothing, so it cannot fault. The hints
//    stop a block the same way (the bench performs them).
//  - Unaligned accesses are seen by a memory hook, installed only while the
//    trap is on (it slows every access).
#include "board.h"

#include <unicorn/unicorn.h>

namespace board {

namespace {

void cb_access(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *user)
{
    static_cast<Board *>(user)->on_access(type == UC_MEM_WRITE, addr, unsigned(size));
}

} // namespace

void Board::usage_fault(const std::string &what, uint32_t ufsr_bit, uint32_t pc)
{
    const bool escalated = !scs_.usage_fault_enabled();
    scs_.record_usage_fault(ufsr_bit, escalated);
    set_fault("UsageFault: " + what + (escalated ? ", escalated to HardFault (UsageFault not enabled in SHCSR)" : ""),
              pc);
}

namespace {

const int kRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                       UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// An instruction whose operands decide whether it faults: a division
// (when DIV_0_TRP is on), or an access that must be aligned whatever
// UNALIGN_TRP says: LDRD/STRD, LDM/STM, LDREX/STREX (words), LDREXH/STREXH.
struct Checked {
    enum Kind { None, Divide, Aligned } kind = None;
    unsigned reg = 0;    // the divisor, or the base register
    int32_t offset = 0;  // added to the base
    unsigned align = 4;  // bytes
    const char *name = "";
};

Checked decode(uint16_t hw, uint16_t next, bool wide)
{
    Checked c;
    if (!wide) {
        // LDM/STM (16-bit) on a low register; PUSH and POP use SP, whose
        // two low bits are always 0.
        if ((hw & 0xF000) == 0xC000)
            c = {Checked::Aligned, unsigned(hw >> 8) & 7, 0, 4, hw & 0x0800 ? "LDM" : "STM"};
        return c;
    }
    const unsigned rn = hw & 0xF;
    if ((hw & 0xFFD0) == 0xFB90 && (next & 0xF0F0) == 0xF0F0)
        return {Checked::Divide, next & 0xFu, 0, 0, hw & 0x20 ? "UDIV" : "SDIV"};
    if (rn == 13 || rn == 15)
        return c; // SP is word-aligned; a literal address is aligned by the encoding
    if ((hw & 0xFE40) == 0xE840 && (hw & 0x0120)) { // LDRD/STRD, immediate (P or W set)
        const bool pre = hw & 0x100, up = hw & 0x80;
        const int32_t imm = int32_t(next & 0xFF) * 4;
        return {Checked::Aligned, rn, pre ? (up ? imm : -imm) : 0, 4, hw & 0x10 ? "LDRD" : "STRD"};
    }
    if ((hw & 0xFFE0) == 0xE840) // LDREX/STREX
        return {Checked::Aligned, rn, int32_t(next & 0xFF) * 4, 4, hw & 0x10 ? "LDREX" : "STREX"};
    if ((hw & 0xFFE0) == 0xE8C0 && (next & 0xF0) == 0x50) // LDREXH/STREXH
        return {Checked::Aligned, rn, 0, 2, hw & 0x10 ? "LDREXH" : "STREXH"};
    if ((hw & 0xFFC0) == 0xE880 || (hw & 0xFFC0) == 0xE900) // LDM/STM IA, DB: the base's low bits decide
        return {Checked::Aligned, rn, 0, 4, hw & 0x10 ? "LDM" : "STM"};
    return c;
}

} // namespace

bool Board::check_operands(uint64_t addr, uint32_t size)
{
    const uint8_t *code = code_at(addr, size);
    if (!code)
        return false;
    const bool div_trap = scs_.div0_trap();
    for (uint32_t at = 0; at + 1 < size;) {
        const uint16_t hw = uint16_t(code[at] | code[at + 1] << 8);
        const bool wide = (hw >> 11) >= 0x1D;
        const uint16_t next = wide && at + 3 < size ? uint16_t(code[at + 2] | code[at + 3] << 8) : 0;
        const uint32_t here = uint32_t(addr) + at;
        at += wide ? 4 : 2;
        unsigned op;
        const bool hint = hint_at(hw, next, &op);
        const Checked c = hint ? Checked{} : decode(hw, next, wide);
        if (!hint && (c.kind == Checked::None || (c.kind == Checked::Divide && !div_trap)))
            continue;
        if (here != addr) {
            if (here == run_to_)
                continue; // the exit there ends this run
            run_to_ = here;
            halt();
            return true;
        }
        if (hint) {
            hint_pc_ = here; // on_block stops the emulator before the block runs
            return false;
        }
        // At the start of its block: the registers, the flags and ITSTATE
        // are those it reads. Inside an IT block with its condition false
        // it is skipped, whatever its operands.
        const uint32_t xpsr = reg(UC_ARM_REG_XPSR);
        if (!condition_passed(it_state(xpsr), xpsr))
            return false;
        const uint32_t v = reg(kRegs[c.reg]);
        if (c.kind == Checked::Divide && v == 0) {
            usage_fault(std::string(c.name) + " by zero (CCR.DIV_0_TRP)", Scs::kUfsrDivByZero, here);
            return true;
        }
        const uint32_t ea = v + uint32_t(c.offset);
        if (c.kind == Checked::Aligned && (ea & (c.align - 1))) {
            usage_fault(std::string(c.name) + " at unaligned address " + hex32(ea), Scs::kUfsrUnaligned, here);
            return true;
        }
    }
    return false;
}

void Board::update_traps()
{
    const bool want = scs_.unalign_trap();
    if (want == (access_hook_ != 0))
        return;
    if (want) {
        uc_hook_add(uc_, &access_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(cb_access),
                    this, 1, 0);
    } else {
        uc_hook_del(uc_, access_hook_);
        access_hook_ = 0;
    }
    // Blocks translated before were made without (or with) the hook.
    uc_ctl_flush_tlb(uc_);
}

void Board::on_access(bool write, uint64_t addr, unsigned size)
{
    if (size < 2 || !(addr & (size - 1)) || !fault_.empty())
        return;
    // Unicorn's PC in a memory hook is the start of the block.
    usage_fault("unaligned " + std::string(write ? "write to " : "read of ") + hex32(uint32_t(addr)) + ", " +
                    std::to_string(size) + " bytes (CCR.UNALIGN_TRP), in the block",
                Scs::kUfsrUnaligned, reg(UC_ARM_REG_PC));
}

const uint8_t *Board::code_at(uint64_t addr, uint32_t size) const
{
    if (addr + size <= kFlashSize)
        return &flash_[addr];
    if (addr >= kFlashBase && addr + size <= kFlashBase + kFlashSize)
        return &flash_[addr - kFlashBase];
    if (addr >= kRamBase && addr + size <= kRamBase + kRamSize)
        return &ram_[addr - kRamBase];
    return nullptr;
}

} // namespace board
