// The Cortex-M3's optional UsageFaults, CCR.DIV_0_TRP and CCR.UNALIGN_TRP,
// which unicorn does not model (it divides by zero to 0 and performs
// unaligned accesses). A trap the firmware enables takes effect from the
// next translated block: the CCR write ends the slice.
//  - A division is checked with the registers it reads: a block that holds
//    SDIV or UDIV is run up to it (unicorn's exit address), where it is the
//    start of the next block.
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

bool Board::check_divisions(uint64_t addr, uint32_t size)
{
    if (!scs_.div0_trap())
        return false;
    const uint8_t *code = code_at(addr, size);
    if (!code)
        return false;
    for (uint32_t at = 0; at + 1 < size;) {
        const uint16_t hw = uint16_t(code[at] | code[at + 1] << 8);
        const bool wide = (hw >> 11) >= 0x1D;
        const uint16_t next = wide && at + 3 < size ? uint16_t(code[at + 2] | code[at + 3] << 8) : 0;
        const uint32_t here = uint32_t(addr) + at;
        at += wide ? 4 : 2;
        // SDIV FB9n F{d}F{m}, UDIV FBBn F{d}F{m}
        if (!wide || (hw & 0xFFD0) != 0xFB90 || (next & 0xF0F0) != 0xF0F0)
            continue;
        if (here == addr) {
            static const int regs[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                       UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                       UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
            if (reg(regs[next & 0xF]) == 0) {
                usage_fault(std::string(hw & 0x20 ? "UDIV" : "SDIV") + " by zero (CCR.DIV_0_TRP)",
                            Scs::kUfsrDivByZero, here);
                return true;
            }
            continue;
        }
        if (here == run_to_)
            continue; // the exit there ends this run
        run_to_ = here;
        halt();
        return true;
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
