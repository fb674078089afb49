// What a test or a debugger asks of a running board: calls into the image,
// function entries and returns, memory and symbols, the stack's depth and
// the register dump.
#include "board.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <sstream>

namespace board {

// Starts recording a function's calls; those made earlier are not known. False if the image has no
// such symbol or it is not a function.
bool Board::watch(const std::string &function)
{
    auto info = elf_.symbol_info(function);
    if (!info || !info->function)
        return false;
    watched_.push_back(Watch{info->value, 0, {}, {}, {}, {}});
    return true;
}

// Matches by address, so two names for one function share a record. The pointer leads into
// watched_ and may dangle after another watch().
const Board::Watch *Board::find_watch(const std::string &function) const
{
    auto addr = elf_.symbol(function);
    for (const auto &w : watched_)
        if (addr && w.addr == *addr)
            return &w;
    return nullptr;
}

// 0 both for a function never entered and for one never watched; only the result of watch() tells
// them apart.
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

// Gives nullopt if the four bytes are not all mapped.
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

// Looks for the deepest write by skipping, from the bottom up, the bytes that still hold the
// paint. With the stack from 0x20004C00 to 0x20005000 and the first changed byte at 0x20004F00,
// the peak is 0x100, or 256 bytes; an untouched stack gives 0.
uint32_t Board::stack_peak() const
{
    if (!stack_bottom_)
        return 0;
    uint32_t at = stack_bottom_ - kRamBase;
    while (at < stack_top_ - kRamBase && ram_[at] == kStackPaint)
        ++at;
    return stack_top_ - kRamBase - at;
}

// Borrows the core to run one function of the image. Arguments travel in r0 to r3 only, hence the
// limit of four. Only registers are put back afterwards: memory and the virtual clock keep what
// the call did.
std::optional<uint32_t> Board::call(const std::string &function, const std::vector<uint32_t> &args,
                                    Ps max_duration)
{
    auto addr = elf_.symbol(function);
    if (!addr || args.size() > 4 || !active_.empty())
        return std::nullopt;
    // MSP must stay last: it is picked out below as the final entry, for the call's stack and
    // again for the restore.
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
    // Rounds down, away from the data already on the stack: 0x20004FF4 becomes 0x20004FF0.
    const uint32_t sp = saved[std::size(saved_regs) - 1] & ~7u; // AAPCS: 8-byte aligned at a call
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    // There is no real caller, so the function returns to kCallReturn; bit 0 is set because a
    // Thumb return address needs it.
    const uint32_t lr = kCallReturn | 1u;
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_PC, &*addr);

    // run takes a point in time, not a duration; the 0 sets no number of measurement cycles, as in
    // main without --cycles.
    const StopReason why = run(clock_.now() + max_duration, 0);
    std::optional<uint32_t> result;
    // Must be read before the restore below overwrites r0.
    if (why == StopReason::Returned)
        result = reg(UC_ARM_REG_R0);
    // After a return or a timeout the interrupted program can go on from its old registers. After
    // any other stop, such as a fault, they stay as they were then.
    if (why == StopReason::Returned || why == StopReason::TimeLimit) {
        for (size_t i = 0; i < std::size(saved_regs); ++i) {
            uint32_t v = saved[i];
            uc_reg_write(uc_, saved_regs[i], &v);
        }
        uint32_t msp = saved[std::size(saved_regs) - 1];
        uc_reg_write(uc_, UC_ARM_REG_SP, &msp);
    }
    // A call cut short may leave entries here, and the check at the top would then refuse every
    // later call.
    active_.clear();
    return result;
}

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
    // The CMSIS variable holds the core clock the firmware believes in, to be compared with
    // clock.HCLK above. It is left out if the image has no such symbol.
    if (auto scc = symbol_value("SystemCoreClock"))
        put({"sym.SystemCoreClock", *scc, std::to_string(*scc) + " Hz"});
    static const std::pair<const char *, int> core[] = {
        {"core.PC", UC_ARM_REG_PC},   {"core.LR", UC_ARM_REG_LR},         {"core.MSP", UC_ARM_REG_MSP},
        {"core.XPSR", UC_ARM_REG_XPSR}, {"core.PRIMASK", UC_ARM_REG_PRIMASK}, {"core.CONTROL", UC_ARM_REG_CONTROL}};
    for (const auto &[name, r] : core) {
        const uint32_t v = reg(r);
        put({name, v, r == UC_ARM_REG_PC ? elf_.function_at(v) : ""});
    }
    // A line holds 32 bits, so this count and the cycles below show their low word.
    put({"run.exceptions", uint32_t(exceptions_taken_), "exceptions taken"});
    if (stack_bottom_)
        put({"run.stack_peak", stack_peak(), "bytes of the " + std::to_string(stack_size()) + "-byte stack used at most"});
    put({"run.cycles", uint32_t(cycle_counter_.cycles()), "measurement cycles completed"});
    for (const auto &w : diag_.warnings())
        out << "warning: " << w << "\n";
    if (!fault_.empty())
        out << "fault: " << fault_ << "\n";
    return out.str();
}

} // namespace board
