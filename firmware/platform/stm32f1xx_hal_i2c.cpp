// I2C master transfers on the F1 peripheral, following the event sequences
// of the reference manual (master transmitter, and the master receiver's
// special endings for one and two received bytes). This subset does what
// the firmware asks of it: standard mode, 7-bit slave addresses, a one-byte
// register index, reads of one or two bytes. Anything else is refused with
// HAL_ERROR before the bus is touched.
//
// Every call has one deadline, counted from its start. A failure after
// START releases the bus with STOP; the handle is ready and unlocked again
// whatever happened. A bus still busy at the deadline is set up anew, once
// per call, through HAL_I2C_MspInit, which frees the lines; the deadline
// then starts again.
#include "stm32f1xx_hal.h"

namespace {

constexpr uint32_t I2C_STANDARD_MODE_MAX_HZ = 100000u;
constexpr uint32_t I2C_STANDARD_MIN_PCLK_HZ = 2000000u; // from the manual's FREQ limits
constexpr uint32_t I2C_MAX_PCLK_HZ          = 36000000u;
constexpr uint16_t I2C_MAX_READ             = 2u;

enum class Step { ok, nack, timeout };

struct Transfer {
    I2C_TypeDef *i2c;
    uint32_t tickstart;
    uint32_t timeout;

    bool expired() const
    {
        return timeout != HAL_MAX_DELAY && HAL_GetTick() - tickstart > timeout;
    }

    // Waits for an SR1 event; an acknowledge failure ends the wait at once.
    Step wait(uint32_t flag) const
    {
        for (;;) {
            const uint32_t sr1 = i2c->SR1;
            if ((sr1 & flag) != 0u)
                return Step::ok;
            if ((sr1 & I2C_SR1_AF) != 0u)
                return Step::nack;
            if (expired())
                return Step::timeout;
        }
    }

    // ADDR clears on a read of SR1 followed by a read of SR2; the bus stays
    // stretched until then.
    void clear_addr() const
    {
        (void)i2c->SR1;
        (void)i2c->SR2;
    }

    // START (or a repeated START at the end of the current byte), then the
    // address byte. Leaves ADDR set so the caller can arm ACK/POS first.
    Step address(uint8_t address_byte) const
    {
        reg_set(i2c->CR1, I2C_CR1_START);
        Step s = wait(I2C_SR1_SB);
        if (s != Step::ok)
            return s;
        i2c->DR = address_byte; // SR1 was read in the wait: this clears SB
        return wait(I2C_SR1_ADDR);
    }

    Step send(uint8_t byte) const
    {
        Step s = wait(I2C_SR1_TXE);
        if (s == Step::ok)
            i2c->DR = byte;
        return s;
    }
};

// Common entry checks (the caller has made sure there is a handle) and bus
// acquisition. On success the handle is locked and busy and the bus is free.
HAL_StatusTypeDef begin(I2C_HandleTypeDef *hi2c, uint16_t MemAddSize, const uint8_t *pData,
                        uint16_t Size, uint16_t max_size, HAL_I2C_StateTypeDef busy, Transfer &t)
{
    // Before HAL_I2C_Init, or while another transfer runs: refuse at once.
    if (hi2c->State != HAL_I2C_STATE_READY || hi2c->Lock == HAL_LOCKED)
        return HAL_BUSY;
    if (pData == nullptr || Size == 0u || Size > max_size || MemAddSize != I2C_MEMADD_SIZE_8BIT ||
        hi2c->Init.AddressingMode != I2C_ADDRESSINGMODE_7BIT)
        return HAL_ERROR;

    hi2c->Lock = HAL_LOCKED;
    hi2c->State = busy;
    hi2c->Mode = HAL_I2C_MODE_MEM;
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;

    bool set_up_again = false;
    while ((t.i2c->SR2 & I2C_SR2_BUSY) != 0u) {
        if (!t.expired())
            continue;
        if (set_up_again) {
            hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT;
            hi2c->State = HAL_I2C_STATE_READY;
            hi2c->Mode = HAL_I2C_MODE_NONE;
            hi2c->Lock = HAL_UNLOCKED;
            return HAL_BUSY;
        }
        // No other master shares this bus: BUSY for this long means a slave
        // holds a line, or a stuck flag.
        set_up_again = true;
        hi2c->State = HAL_I2C_STATE_RESET;
        if (HAL_I2C_Init(hi2c) != HAL_OK)
            return HAL_ERROR; // the handle is left unusable and unlocked
        hi2c->Lock = HAL_LOCKED;
        hi2c->State = busy;
        hi2c->Mode = HAL_I2C_MODE_MEM;
        // The transfer itself gets the whole time again: at most two
        // timeouts and the recovery in all.
        t.tickstart = HAL_GetTick();
    }
    if ((t.i2c->CR1 & I2C_CR1_PE) == 0u)
        reg_set(t.i2c->CR1, I2C_CR1_PE);
    // POS is left over from the last two-byte read.
    reg_clear(t.i2c->CR1, I2C_CR1_POS);
    return HAL_OK;
}

HAL_StatusTypeDef finish(I2C_HandleTypeDef *hi2c)
{
    hi2c->State = HAL_I2C_STATE_READY;
    hi2c->Mode = HAL_I2C_MODE_NONE;
    hi2c->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef fail(I2C_HandleTypeDef *hi2c, Step s)
{
    I2C_TypeDef *i2c = hi2c->Instance;
    // Release the bus; also ends a START still pending.
    reg_set(i2c->CR1, I2C_CR1_STOP);
    if (s == Step::nack) {
        i2c->SR1 = ~I2C_SR1_AF; // rc_w0: only AF is cleared
        hi2c->ErrorCode = HAL_I2C_ERROR_AF;
    } else {
        hi2c->ErrorCode = HAL_I2C_ERROR_TIMEOUT;
    }
    finish(hi2c);
    return s == Step::nack ? HAL_ERROR : HAL_TIMEOUT;
}

// Byte N-1 in DR, byte N in the shift register, SCL held. Reading DR
// releases SCL and byte N follows at once: STOP has to be set before the
// read, and nothing may come between the two, or the STOP lands a byte
// late and DR is overwritten (the errata sheet's wrong data read into the
// data register; AN2824).
uint8_t stop_then_read(I2C_TypeDef *i2c)
{
    const uint32_t primask = cpu_irq_save();
    reg_set(i2c->CR1, I2C_CR1_STOP);
    const uint8_t byte = uint8_t(i2c->DR);
    cpu_irq_restore(primask);
    return byte;
}

// Master receiver after the read address was acknowledged (ADDR still set),
// for one or two bytes. The last byte is NACKed and STOP requested before it
// completes, so the slave releases SDA. Bytes reach pData only once the
// whole read has succeeded.
Step receive(const Transfer &t, uint8_t *pData, uint16_t Size)
{
    I2C_TypeDef *i2c = t.i2c;
    Step s;
    if (Size == 1u) {
        reg_clear(i2c->CR1, I2C_CR1_ACK);
        // The byte starts as soon as ADDR clears: STOP must be set before it
        // ends, so nothing may come in between.
        const uint32_t primask = cpu_irq_save();
        t.clear_addr();
        reg_set(i2c->CR1, I2C_CR1_STOP);
        cpu_irq_restore(primask);
        if ((s = t.wait(I2C_SR1_RXNE)) != Step::ok)
            return s;
        pData[0] = uint8_t(i2c->DR);
        return Step::ok;
    }
    // POS moves the NACK to the byte after the one in the shift register.
    reg_clear(i2c->CR1, I2C_CR1_ACK);
    reg_set(i2c->CR1, I2C_CR1_POS);
    t.clear_addr();
    // Both bytes in: the first in DR, the second in the shift register, SCL held.
    if ((s = t.wait(I2C_SR1_BTF)) != Step::ok)
        return s;
    const uint8_t first = stop_then_read(i2c);
    const uint8_t second = uint8_t(i2c->DR);
    pData[0] = first;
    pData[1] = second;
    return Step::ok;
}

} // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c)
{
    if (hi2c == nullptr || hi2c->Instance == nullptr)
        return HAL_ERROR;
    if (hi2c->State == HAL_I2C_STATE_RESET) {
        hi2c->Lock = HAL_UNLOCKED;
        HAL_I2C_MspInit(hi2c);
    }
    hi2c->State = HAL_I2C_STATE_BUSY;
    I2C_TypeDef *i2c = hi2c->Instance;
    const I2C_InitTypeDef &init = hi2c->Init;

    reg_clear(i2c->CR1, I2C_CR1_PE);
    // A glitch while the pins were switched to the peripheral can leave BUSY
    // stuck; only a software reset clears it.
    reg_set(i2c->CR1, I2C_CR1_SWRST);
    reg_clear(i2c->CR1, I2C_CR1_SWRST);

    const uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
    const uint32_t speed = init.ClockSpeed;
    // Standard mode only: the sensor bus runs at 100 kHz.
    if (speed == 0u || speed > I2C_STANDARD_MODE_MAX_HZ || pclk1 > I2C_MAX_PCLK_HZ ||
        pclk1 < I2C_STANDARD_MIN_PCLK_HZ) {
        // Unusable: leave the handle so that transfers refuse at once.
        hi2c->ErrorCode = HAL_I2C_ERROR_SIZE;
        hi2c->State = HAL_I2C_STATE_RESET;
        return HAL_ERROR;
    }
    const uint32_t freq_mhz = pclk1 / 1000000u;
    reg_modify(i2c->CR2, I2C_CR2_FREQ, freq_mhz << I2C_CR2_FREQ_Pos);

    // TRISE: the bus's maximum rise time (1000 ns) in PCLK1 periods, plus one.
    i2c->TRISE = freq_mhz + 1u;

    // Thigh = Tlow = CCR x Tpclk1, rounded up so the bus never runs faster
    // than asked; F/S and DUTY stay 0.
    uint32_t ccr = (pclk1 + 2u * speed - 1u) / (2u * speed);
    if (ccr < 4u)
        ccr = 4u; // the manual's minimum in standard mode
    i2c->CCR = ccr;

    reg_modify(i2c->CR1, I2C_CR1_ENGC | I2C_CR1_NOSTRETCH,
               init.GeneralCallMode | init.NoStretchMode);
    i2c->OAR1 = init.AddressingMode | init.OwnAddress1;
    i2c->OAR2 = init.DualAddressMode | init.OwnAddress2;
    reg_set(i2c->CR1, I2C_CR1_PE);

    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    hi2c->Mode = HAL_I2C_MODE_NONE;
    hi2c->State = HAL_I2C_STATE_READY;
    return HAL_OK;
}

__weak void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c)
{
    (void)hi2c;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize,
                                    uint8_t *pData, uint16_t Size, uint32_t Timeout)
{
    if (hi2c == nullptr)
        return HAL_ERROR;
    Transfer t{hi2c->Instance, HAL_GetTick(), Timeout};
    HAL_StatusTypeDef status =
        begin(hi2c, MemAddSize, pData, Size, UINT16_MAX, HAL_I2C_STATE_BUSY_TX, t);
    if (status != HAL_OK)
        return status;

    Step s = t.address(uint8_t(DevAddress & 0xFEu));
    if (s != Step::ok)
        return fail(hi2c, s);
    t.clear_addr();
    if ((s = t.send(uint8_t(MemAddress))) != Step::ok)
        return fail(hi2c, s);
    for (uint16_t i = 0; i < Size; i++) {
        if ((s = t.send(pData[i])) != Step::ok)
            return fail(hi2c, s);
    }
    // BTF: the last byte is out and acknowledged.
    if ((s = t.wait(I2C_SR1_BTF)) != Step::ok)
        return fail(hi2c, s);
    reg_set(t.i2c->CR1, I2C_CR1_STOP);
    return finish(hi2c);
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                   uint16_t MemAddress, uint16_t MemAddSize,
                                   uint8_t *pData, uint16_t Size, uint32_t Timeout)
{
    if (hi2c == nullptr)
        return HAL_ERROR;
    Transfer t{hi2c->Instance, HAL_GetTick(), Timeout};
    HAL_StatusTypeDef status =
        begin(hi2c, MemAddSize, pData, Size, I2C_MAX_READ, HAL_I2C_STATE_BUSY_RX, t);
    if (status != HAL_OK)
        return status;

    reg_set(t.i2c->CR1, I2C_CR1_ACK);
    Step s = t.address(uint8_t(DevAddress & 0xFEu));
    if (s != Step::ok)
        return fail(hi2c, s);
    t.clear_addr();
    if ((s = t.send(uint8_t(MemAddress))) != Step::ok)
        return fail(hi2c, s);
    // The index byte is in the shift register: the repeated START follows it.
    if ((s = t.wait(I2C_SR1_TXE)) != Step::ok)
        return fail(hi2c, s);
    if ((s = t.address(uint8_t(DevAddress | 0x01u))) != Step::ok)
        return fail(hi2c, s);
    if ((s = receive(t, pData, Size)) != Step::ok)
        return fail(hi2c, s);
    return finish(hi2c);
}

} // extern "C"
