// The power controller: only its two registers, kept as written.
#pragma once

#include "peripheral.h"

namespace board {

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

} // namespace board
