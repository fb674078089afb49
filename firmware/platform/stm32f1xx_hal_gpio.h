// GPIO pin configuration and reads.
#pragma once

#include "stm32f103xb.h"
#include "stm32f1xx_hal_def.h"

typedef struct {
    uint32_t Pin;   // GPIO_PIN_* or-ed
    uint32_t Mode;  // GPIO_MODE_*
    uint32_t Pull;  // GPIO_NOPULL, GPIO_PULLUP, GPIO_PULLDOWN (inputs only)
    uint32_t Speed; // GPIO_SPEED_FREQ_* (outputs only)
} GPIO_InitTypeDef;

typedef enum {
    GPIO_PIN_RESET = 0u,
    GPIO_PIN_SET   = 1u,
} GPIO_PinState;

constexpr uint16_t GPIO_PIN_0   = 0x0001u;
constexpr uint16_t GPIO_PIN_1   = 0x0002u;
constexpr uint16_t GPIO_PIN_2   = 0x0004u;
constexpr uint16_t GPIO_PIN_3   = 0x0008u;
constexpr uint16_t GPIO_PIN_4   = 0x0010u;
constexpr uint16_t GPIO_PIN_5   = 0x0020u;
constexpr uint16_t GPIO_PIN_6   = 0x0040u;
constexpr uint16_t GPIO_PIN_7   = 0x0080u;
constexpr uint16_t GPIO_PIN_8   = 0x0100u;
constexpr uint16_t GPIO_PIN_9   = 0x0200u;
constexpr uint16_t GPIO_PIN_10  = 0x0400u;
constexpr uint16_t GPIO_PIN_11  = 0x0800u;
constexpr uint16_t GPIO_PIN_12  = 0x1000u;
constexpr uint16_t GPIO_PIN_13  = 0x2000u;
constexpr uint16_t GPIO_PIN_14  = 0x4000u;
constexpr uint16_t GPIO_PIN_15  = 0x8000u;
constexpr uint16_t GPIO_PIN_All = 0xFFFFu;

// Modes: bits 1:0 the kind (0 input, 1 general-purpose output, 2 alternate
// function output, 3 analog), bit 4 open drain. 0 is the safe default, input.
constexpr uint32_t GPIO_MODE_KIND      = 0x03u;
constexpr uint32_t GPIO_MODE_OD_FLAG   = 0x10u;
constexpr uint32_t GPIO_MODE_INPUT     = 0x00u;
constexpr uint32_t GPIO_MODE_OUTPUT_PP = 0x01u;
constexpr uint32_t GPIO_MODE_OUTPUT_OD = 0x01u | GPIO_MODE_OD_FLAG;
constexpr uint32_t GPIO_MODE_AF_PP     = 0x02u;
constexpr uint32_t GPIO_MODE_AF_OD     = 0x02u | GPIO_MODE_OD_FLAG;
constexpr uint32_t GPIO_MODE_AF_INPUT  = GPIO_MODE_INPUT;
constexpr uint32_t GPIO_MODE_ANALOG    = 0x03u;

constexpr uint32_t GPIO_NOPULL   = 0x0u;
constexpr uint32_t GPIO_PULLUP   = 0x1u;
constexpr uint32_t GPIO_PULLDOWN = 0x2u;

// Output speeds are the MODE codes of the manual.
constexpr uint32_t GPIO_SPEED_FREQ_LOW    = GPIO_CR_MODE_OUT2M;
constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = GPIO_CR_MODE_OUT10M;
constexpr uint32_t GPIO_SPEED_FREQ_HIGH   = GPIO_CR_MODE_OUT50M;

extern "C" {

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init);
GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin);

} // extern "C"
