// The MCU debug component: the device ID and the debug settings.
#pragma once

#include "peripheral.h"

namespace board {

class Dbgmcu : public Peripheral {
public:
    static constexpr uint32_t kBase = 0xE0042000;
    // Medium-density device, revision X.
    static constexpr uint32_t kIdcode = 0x20036410;
    Dbgmcu() : Peripheral("DBGMCU") { reset(); }
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override { cr_ = 0; }
    std::vector<RegLine> dump() const override;

private:
    uint32_t cr_;
};

} // namespace board
