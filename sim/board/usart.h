// USART2, transmit side: the console.
#pragma once

#include "peripheral.h"
#include "rcc.h"

#include <functional>

namespace board {

class Usart : public Peripheral {
public:
    static constexpr uint32_t kBase = 0x40004400;
    static constexpr uint32_t kConsoleBaud = 115200;

    Usart(Clock &clock, Rcc &rcc, Diagnostics &diag);
    // A character that has left the TX pin, and when its stop bit ended.
    std::function<void(uint8_t, Ps)> on_char;
    std::function<bool()> routed; // TX reaches the board's console pin

    uint32_t read(uint32_t off) override;
    void write(uint32_t off, uint32_t value) override;
    void reset() override;
    std::vector<RegLine> dump() const override;
    bool polled(uint32_t off) const override { return off == 0x00; }
    Ps next_event() const override;

    void update();
    uint32_t brr() const { return brr_; }
    uint32_t cr1() const { return cr1_; }
    uint32_t cr2() const { return cr2_; }
    double baud() const;
    Ps frame() const;

private:
    void start_shift(Ps t, int byte); // -1: the idle preamble
    Clock &clock_;
    Rcc &rcc_;
    Diagnostics &diag_;
    uint32_t cr1_, cr2_, cr3_, brr_, gtpr_;
    bool txe_, tc_, sr_saw_tc_;
    bool shifting_;
    int shift_byte_;
    Ps shift_end_;
    bool tdr_full_;
    uint8_t tdr_;
};

} // namespace board
