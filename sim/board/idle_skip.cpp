// Instruction counting (the virtual clock) and idle skipping: waits that
// only the next SysTick or peripheral event can end are jumped over.
#include "board.h"

#include <unicorn/unicorn.h>

#include <array>
#include <tuple>

namespace board {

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
            return c & kCountMask;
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
    // starts a 32-bit instruction. (No block that runs holds a hint: the
    // bench performs those, perform_hint.)
    uint32_t n = 0;
    for (uint32_t at = 0; at + 1 < size; ++n) {
        const uint16_t hw = uint16_t(code[at] | code[at + 1] << 8);
        at += (hw >> 11) >= 0x1D ? 4 : 2;
    }
    if (cached && size < 0x10000 && n <= kCountMask)
        block_counts_[index] = (size << 16) | n;
    return n;
}

void Board::sleep(const char *what, uint32_t pc)
{
    // WFI and WFE (with its event register clear) sleep until an exception
    // is pending: one already pending wakes the core at once. The bench's
    // only interrupt source in time is SysTick; without it, or an end of
    // the run, nothing ever wakes the core.
    for (unsigned n = 2; n < Scs::kExceptions; ++n)
        if (scs_.pending(n) && scs_.enabled(n))
            return;
    const uint64_t wake = next_stop_cycle();
    if (wake == UINT64_MAX) {
        set_fault(std::string(what) + " with nothing to wake the core (SysTick off, no end of run)", pc);
        return;
    }
    if (wake > clock_.cycles())
        clock_.add_cycles(wake - clock_.cycles());
}

bool Board::met_again(IdleMark &mark, uint64_t at, bool own_access)
{
    // An exception in between may have changed what the wait reads (the
    // tick it counts, a flag): the wait starts anew, or a skip would jump
    // past the very change that ends it.
    const bool again = mark.at == at && mark.mmio + (own_access ? 1 : 0) == mmio_count_ &&
                       mark.exceptions == exceptions_taken_;
    mark = {at, mmio_count_, exceptions_taken_};
    return again;
}

void Board::on_gettick()
{
    // HAL_GetTick again from the same call site: a wait on the tick. Only
    // the SysTick handler can change its answer, so jump to the next
    // underflow. This call still reads the old tick; the handler runs at
    // the next block, and the call after it, no longer met again, reads the
    // new tick.
    if (met_again(gettick_mark_, reg(UC_ARM_REG_LR), false) && next_stop_ != UINT64_MAX &&
        next_stop_ > clock_.cycles())
        clock_.add_cycles(next_stop_ - clock_.cycles());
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

} // namespace board
