#include "i2c.h"

#include "DEV_Config.h"
#include "error_handler.h"
#include "system_stm32f1xx.h"

namespace {

constexpr uint16_t SCL = GPIO_PIN_8;
constexpr uint16_t SDA = GPIO_PIN_9;

// A slave that lost its master mid-byte waits for at most 8 more clocks
// before it lets go of SDA; the 9th is the acknowledge slot.
constexpr unsigned RECOVERY_CLOCKS = 9;
// A line that has not reached its level after this many half periods is
// held by something else; the sequence goes on regardless.
constexpr unsigned LINE_SETTLE_HALF_PERIODS = 20;

// At least 5 us (a 100 kHz SCL) from the core clock actually running: the
// loop takes two or more cycles per turn.
void half_period()
{
    for (uint32_t n = SystemCoreClock / 400000u; n != 0u; --n)
        __asm volatile("");
}

void drive(uint16_t pin, bool high)
{
    if (high)
        GPIOB->BSRR = pin;
    else
        GPIOB->BRR = pin;
    for (unsigned n = 0; n < LINE_SETTLE_HALF_PERIODS; ++n) {
        half_period();
        if (((GPIOB->IDR & pin) != 0u) == high)
            return;
    }
}

void pins(uint32_t mode)
{
    GPIO_InitTypeDef GPIO_InitStruct = {};
    // Open drain without internal pull-ups: the bus has its own.
    GPIO_InitStruct.Pin = SCL | SDA;
    GPIO_InitStruct.Mode = mode;
    GPIO_InitStruct.Speed = GPIO_SPEED_FREQ_HIGH;
    HAL_GPIO_Init(GPIOB, &GPIO_InitStruct);
}

// The sensor is not reset with the MCU: a reset during a read leaves it
// driving SDA low in the middle of a byte, and the peripheral then sees a
// bus that is never free (SR2.BUSY stays set; SWRST alone does not help
// while SDA is held). Clock it out by hand and end with a STOP.
//
// The last part is the errata sheet's workaround for a BUSY flag locked by
// the analog noise filter: with PE off, walk both lines low and high again
// as GPIO, checking each level in IDR. SDA falling and rising while SCL is
// high makes the STOP. SWRST and PE follow in HAL_I2C_Init.
void release_bus()
{
    reg_clear(I2C1->CR1, I2C_CR1_PE);
    GPIOB->BSRR = SCL | SDA;
    pins(GPIO_MODE_OUTPUT_OD);
    drive(SCL, true);
    drive(SDA, true);
    for (unsigned n = 0; n < RECOVERY_CLOCKS && (GPIOB->IDR & SDA) == 0u; ++n) {
        drive(SCL, false);
        drive(SCL, true);
    }
    drive(SDA, false);
    drive(SCL, false);
    drive(SCL, true);
    drive(SDA, true);
    pins(GPIO_MODE_AF_OD);
}

} // namespace

void MX_I2C1_Init(void)
{
    hi2c1.Instance = I2C1;
    hi2c1.Init.ClockSpeed = 100000;
    hi2c1.Init.DutyCycle = I2C_DUTYCYCLE_2;
    hi2c1.Init.OwnAddress1 = 0;
    hi2c1.Init.AddressingMode = I2C_ADDRESSINGMODE_7BIT;
    hi2c1.Init.DualAddressMode = I2C_DUALADDRESS_DISABLE;
    hi2c1.Init.OwnAddress2 = 0;
    hi2c1.Init.GeneralCallMode = I2C_GENERALCALL_DISABLE;
    hi2c1.Init.NoStretchMode = I2C_NOSTRETCH_DISABLE;
    if (HAL_I2C_Init(&hi2c1) != HAL_OK)
        Error_Handler();
}

// Runs at start-up and again when a transfer finds the bus stuck (the HAL
// then sets the handle up anew). Clocks, remap, then pins: the errata
// sheet's order, so the peripheral never sees its pins change without a
// clock, and only the remapped pins ever carry it.
extern "C" void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c)
{
    if (hi2c->Instance != I2C1)
        return;
    __HAL_RCC_GPIOB_CLK_ENABLE();
    __HAL_RCC_I2C1_CLK_ENABLE();
    // SCL/SDA from PB6/PB7 to PB8/PB9.
    __HAL_AFIO_REMAP_I2C1_ENABLE();
    release_bus();
}
