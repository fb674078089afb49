#include "stm32f1xx_hal.h"

namespace {

// The 4-bit CNF:MODE code of CRL/CRH for one pin.
uint32_t pin_config(const GPIO_InitTypeDef &init)
{
    const uint32_t kind = init.Mode & GPIO_MODE_KIND;
    if (kind == GPIO_MODE_ANALOG)
        return (GPIO_CR_CNF_IN_ANALOG << GPIO_CR_CNF_Pos) | GPIO_CR_MODE_INPUT;
    if (kind == GPIO_MODE_INPUT) {
        const uint32_t cnf = init.Pull == GPIO_NOPULL ? GPIO_CR_CNF_IN_FLOATING : GPIO_CR_CNF_IN_PULL;
        return (cnf << GPIO_CR_CNF_Pos) | GPIO_CR_MODE_INPUT;
    }
    uint32_t cnf = kind == GPIO_MODE_AF_PP ? GPIO_CR_CNF_AF_PP : GPIO_CR_CNF_OUT_PP;
    if ((init.Mode & GPIO_MODE_OD_FLAG) != 0u)
        cnf |= GPIO_CR_CNF_OUT_OD;
    // MODE 00 would make the pin an input: a missing speed means the slowest.
    uint32_t mode = init.Speed & GPIO_CR_MODE_OUT50M;
    if (mode == GPIO_CR_MODE_INPUT)
        mode = GPIO_SPEED_FREQ_LOW;
    return (cnf << GPIO_CR_CNF_Pos) | mode;
}

} // namespace

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init)
{
    if (GPIOx == nullptr || GPIO_Init == nullptr)
        return;
    const uint32_t config = pin_config(*GPIO_Init);
    const bool pulled = (GPIO_Init->Mode & GPIO_MODE_KIND) == GPIO_MODE_INPUT &&
                        GPIO_Init->Pull != GPIO_NOPULL;

    for (uint32_t pin = 0; pin < 16u; pin++) {
        const uint32_t bit = 1u << pin;
        if ((GPIO_Init->Pin & bit) == 0u)
            continue;
        // With CNF = pull, ODR picks the direction: 1 up, 0 down. Set it
        // first so the pin never pulls the wrong way.
        if (pulled) {
            if (GPIO_Init->Pull == GPIO_PULLUP)
                GPIOx->BSRR = bit;
            else
                GPIOx->BRR = bit;
        }
        volatile uint32_t &cr = pin < 8u ? GPIOx->CRL : GPIOx->CRH;
        const uint32_t shift = (pin & 7u) * 4u;
        reg_modify(cr, GPIO_CR_FIELD << shift, config << shift);
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin)
{
    return (GPIOx->IDR & GPIO_Pin) != 0u ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

} // extern "C"
