// The flash interface: wait states and the prefetch buffer.
#pragma once

#include "peripheral.h"
#include "rcc.h"

namespace board {

// Holds the flash interface's registers: a write to ACR stores wait states and prefetch, warning
// when Rcc's clocks do not suit a prefetch change, and latency() and prefetch() decode the result.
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

} // namespace board
