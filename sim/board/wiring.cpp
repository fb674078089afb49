// The board's wiring: what sits at which address, which clock gates each
// peripheral, what the pins are connected to and how the peripherals'
// notifications reach the run loop.
#include "board.h"

#include "tsl2591_model.h"

#include <unicorn/unicorn.h>

#include <cstring>

namespace board {

namespace {

constexpr uint32_t I2C1EN = 1u << 21, USART2EN = 1u << 17, PWREN = 1u << 28, AFIOEN = 1u << 0;

uint64_t cb_mmio_read(uc_engine *, uint64_t off, unsigned size, void *user)
{
    auto *w = static_cast<Board::Window *>(user);
    return w->board->mmio_read(*w, off, size);
}

void cb_mmio_write(uc_engine *, uint64_t off, unsigned size, uint64_t value, void *user)
{
    auto *w = static_cast<Board::Window *>(user);
    w->board->mmio_write(*w, off, size, value);
}

template <bool periph>
uint64_t cb_bitband_read(uc_engine *, uint64_t off, unsigned, void *user)
{
    return static_cast<Board *>(user)->bitband_read(periph, off);
}

template <bool periph>
void cb_bitband_write(uc_engine *, uint64_t off, unsigned, uint64_t value, void *user)
{
    static_cast<Board *>(user)->bitband_write(periph, off, value);
}

void cb_block(uc_engine *, uint64_t addr, uint32_t size, void *user)
{
    static_cast<Board *>(user)->on_block(addr, size);
}

void cb_intr(uc_engine *, uint32_t intno, void *user)
{
    static_cast<Board *>(user)->on_intr(intno);
}

bool cb_bad(uc_engine *, uc_mem_type type, uint64_t addr, int size, int64_t, void *user)
{
    return static_cast<Board *>(user)->on_bad_access(int(type), addr, size);
}


} // namespace

void Board::map_memory()
{
    // Flash at its own address and, with BOOT0 low, aliased at 0.
    uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data());
    uc_mem_map_ptr(uc_, kRamBase, kRamSize, UC_PROT_ALL, ram_.data());
    // SRAM's bit-band alias covers the 20 KiB there are (beyond: unmapped,
    // named as such); the peripherals' covers their whole megabyte, and a
    // bit of a register the bench does not model is reported as that.
    uc_mmio_map(uc_, kRamAlias, kRamSize * 32, cb_bitband_read<false>, this, cb_bitband_write<false>, this);
    uc_mmio_map(uc_, kPeriphAlias, kBitBandSpan * 32, cb_bitband_read<true>, this, cb_bitband_write<true>, this);

    // The information block: flash size (KiB) and the unique device ID;
    // the boot loader below it is not modelled.
    sysmem_.assign(0x800, 0xFF);
    const uint32_t info = 0x1FFFF7E0 - 0x1FFFF400;
    sysmem_[info] = 128;
    sysmem_[info + 1] = 0;
    for (unsigned i = 0; i < 12; ++i)
        sysmem_[info + 8 + i] = uint8_t(0x30 + i);
    // Option bytes as shipped: no read or write protection (each byte
    // followed by its complement).
    const uint8_t options_bytes[16] = {0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00,
                                       0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    std::memcpy(&sysmem_[0x1FFFF800 - 0x1FFFF400], options_bytes, sizeof options_bytes);
    uc_mem_map_ptr(uc_, 0x1FFFF400, sysmem_.size(), UC_PROT_READ, sysmem_.data());

    auto add = [this](uint32_t base, uint32_t size, Peripheral *p, bool gated, Rcc::Bus bus,
                      uint32_t bit, bool narrow) {
        windows_.push_back(std::make_unique<Window>(Window{this, base, size, p, gated, bus, bit, narrow}));
        Window *w = windows_.back().get();
        uc_mmio_map(uc_, base, size, cb_mmio_read, w, cb_mmio_write, w);
    };
    add(Usart::kBase, 0x400, &usart_, true, Rcc::APB1, USART2EN, true);
    add(I2c::kBase, 0x400, &i2c_, true, Rcc::APB1, I2C1EN, true);
    add(Pwr::kBase, 0x400, &pwr_, true, Rcc::APB1, PWREN, false);
    add(Afio::kBase, 0x400, &afio_, true, Rcc::APB2, AFIOEN, false);
    for (unsigned i = 0; i < 5; ++i)
        add(Gpio::kBaseA + i * Gpio::kStride, 0x400, &gpio_[i], true, Rcc::APB2, 1u << (2 + i), false);
    add(Rcc::kBase, 0x400, &rcc_, false, Rcc::AHB, 0, false);
    add(FlashIf::kBase, 0x400, &flashif_, false, Rcc::AHB, 0, false);
    add(Scs::kBase, 0x1000, &scs_, false, Rcc::AHB, 0, false);
    add(Dbgmcu::kBase, 0x400, &dbgmcu_, false, Rcc::AHB, 0, false);

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(cb_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(cb_intr), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(cb_bad),
                this, 1, 0);
    // No code hooks: with any installed, unicorn 2.0.1 resumes at a wrong PC
    // after uc_emu_stop from the block hook (the target of a call is
    // skipped). Function entries are block starts, so the block hook
    // watches them instead.
    if (auto tick = elf_.symbol("HAL_GetTick"))
        gettick_addr_ = *tick;
    if (auto write = elf_.symbol_info(kCycleFeed); write && write->function)
        cycle_feed_addr_ = write->value;
    for (const char *name : {"HardFault_Handler", "MemManage_Handler", "BusFault_Handler",
                             "UsageFault_Handler", "Default_Handler"}) {
        if (auto addr = elf_.symbol(name))
            fatal_addrs_.push_back(*addr);
    }
}

void Board::wire()
{
    rcc_.on_clock_change = [this] {
        clock_.set_hz(rcc_.hclk_hz());
        const uint32_t sys = rcc_.sysclk_hz();
        const unsigned need = sys <= 24'000'000 ? 0 : sys <= 48'000'000 ? 1 : 2;
        if (flashif_.latency() < need)
            diag_.warn("FLASH: LATENCY=" + std::to_string(flashif_.latency()) + " is too few wait states for SYSCLK " +
                       std::to_string(sys) + " Hz");
        if (sys > 72'000'000)
            diag_.warn("RCC: SYSCLK above 72 MHz");
        if (rcc_.pclk1_hz() > 36'000'000)
            diag_.warn("RCC: PCLK1 above 36 MHz");
        request_stop(); // the time limit moves in cycles
    };
    rcc_.on_peripheral_reset = [this](Rcc::Bus bus, uint32_t mask) {
        if (bus == Rcc::APB1) {
            if (mask & I2C1EN)
                i2c_.reset();
            if (mask & USART2EN)
                usart_.reset();
            if (mask & PWREN)
                pwr_.reset();
        } else if (bus == Rcc::APB2) {
            if (mask & AFIOEN)
                afio_.reset();
            for (unsigned i = 0; i < 5; ++i)
                if (mask & (1u << (2 + i)))
                    gpio_[i].reset();
        }
    };
    scs_.on_change = [this] { request_stop(); };
    scs_.on_reset_request = [this] {
        reset_requested_ = true;
        request_stop();
    };

    // The board: pull-ups on SCL, SDA and INT; the console adapter's TX
    // idles high on PA3.
    gpio_[0].external = [this](unsigned pin) -> int {
        if (pin == 9)
            return sensor_ ? (sensor_->int_high() ? 1 : 0) : 1;
        if (pin == 3)
            return 1;
        return -1;
    };
    // PB8 and PB9 read the bus lines, whoever pulls them.
    gpio_[1].external = [this](unsigned pin) -> int {
        return pin == 8 ? lines_.scl() : pin == 9 ? lines_.sda() : -1;
    };
    lines_.set_sda_stuck(options_.sda_stuck);
    lines_.mcu_pulls_low = [this](I2cLines::Line l) { return gpio_[1].pulls_low(l == I2cLines::Scl ? 8 : 9); };
    // I2C1 listens on PB8/PB9 only when remapped there; its default pins
    // PB6/PB7 have nothing on them but the bench reads them as idle.
    auto i2c_inputs = [this] {
        const bool remapped = afio_.mapr() & Afio::MAPR_I2C1_REMAP;
        i2c_.lines(!remapped || lines_.scl(), !remapped || lines_.sda());
    };
    lines_.on_change = [i2c_inputs](bool, bool) { i2c_inputs(); };
    afio_.on_remap = i2c_inputs;
    if (options_.busy_lock)
        busy_lock_.lock();
    i2c_.set_busy_lock(&busy_lock_);
    gpio_[1].on_output_change = [this] {
        lines_.update();
        Gpio &b = gpio_[1];
        busy_lock_.pins(b.is_af_output(8) && b.is_open_drain(8) && b.is_af_output(9) && b.is_open_drain(9));
    };
    gpio_[1].on_input_read = [this](uint32_t idr) {
        Gpio &b = gpio_[1];
        auto gpio_od = [&b](unsigned pin) { return !b.is_input(pin) && !b.is_af_output(pin) && b.is_open_drain(pin); };
        busy_lock_.input_read(idr >> 8 & 1, idr >> 9 & 1, gpio_od(8) && gpio_od(9), i2c_.cr1() & 1);
    };
    lines_.update();
    i2c_inputs();

    i2c_.routed = [this] {
        if (!(afio_.mapr() & Afio::MAPR_I2C1_REMAP)) {
            diag_.warn("I2C1 is not remapped: its pins are PB6/PB7, the sensor is on PB8/PB9");
            return false;
        }
        Gpio &b = gpio_[1];
        if (!b.is_af_output(8) || !b.is_af_output(9)) {
            diag_.warn("I2C1: PB8/PB9 are not alternate-function outputs");
            return false;
        }
        if (!b.is_open_drain(8) || !b.is_open_drain(9))
            diag_.warn("I2C1: PB8/PB9 push-pull on an open-drain bus");
        return true;
    };
    i2c_.on_slave_holds_sda = [this](unsigned clocks) {
        lines_.set_sda_stuck(clocks);
        lines_.update();
    };
    i2c_.on_stop_before_last_read = [this] {
        if (stop_irq_length_)
            on_read_stop();
    };
    usart_.routed = [this] {
        return !(afio_.mapr() & Afio::MAPR_USART2_REMAP) && gpio_[0].is_af_output(2);
    };
    console_.set_echo(options_.echo_console);
    usart_.on_char = [this](uint8_t c, Ps t) { console_.put(c, t); };
}

} // namespace board
