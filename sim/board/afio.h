// The alternate-function I/O block: remaps and the debug port setting.
#pragma once

#include "peripheral.h"

#include <functional>

namespace board {

class Afio : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40010000;
    static constexpr uint32_t MAPR_I2C1_REMAP = 1u << 1;
    static constexpr uint32_t MAPR_USART2_REMAP = 1u << 3;
    static constexpr uint32_t MAPR_SWJ_CFG_Pos = 24;

    enum class Swj { Full, NoNjtrst, SwdOnly, Off };

    Afio();
    // After MAPR changed: pins may have moved between peripherals.
    std::function<void()> on_remap;
    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    uint32_t mapr() const { return mapr_; }
    Swj swj() const { return swj_; }
    static const char *describe(Swj swj);
    // Pins the debug port still claims: JTAG ones are freed by the SWJ setting.
    bool debug_claims(char port, unsigned pin) const;

private:
    uint32_t evcr_, mapr_, exticr_[4], mapr2_;
    Swj swj_;
};

} // namespace board
