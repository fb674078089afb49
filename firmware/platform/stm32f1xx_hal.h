// Register-level HAL subset for the STM32F103xB, polling only.
// The board supplies stm32f1xx_hal_conf.h (crystal frequency, tick priority).
#pragma once

#include "stm32f1xx_hal_conf.h"
#include "stm32f103xb.h"
#include "stm32f1xx_hal_def.h"
#include "stm32f1xx_hal_rcc.h"
#include "stm32f1xx_hal_gpio.h"
#include "stm32f1xx_hal_i2c.h"
#include "stm32f1xx_hal_uart.h"

// Tick period in milliseconds.
typedef enum {
    HAL_TICK_FREQ_10HZ    = 100u,
    HAL_TICK_FREQ_100HZ   = 10u,
    HAL_TICK_FREQ_1KHZ    = 1u,
    HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
} HAL_TickFreqTypeDef;

// NVIC_PRIORITYGROUP_4: 4 bits of pre-emption priority, no sub-priority.
constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x3u;

extern "C" {

extern volatile uint32_t uwTick;
extern uint32_t uwTickPrio;
extern HAL_TickFreqTypeDef uwTickFreq;

HAL_StatusTypeDef HAL_Init(void);
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_MspInit(void);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
void HAL_Delay(uint32_t Delay);
void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);

} // extern "C"

// Enable a peripheral clock and read the enable register back: the manual
// requires a delay before the first access to a freshly clocked peripheral,
// and the read-back provides it.
inline void hal_rcc_clock_enable(volatile uint32_t &enr, uint32_t bit)
{
    reg_set(enr, bit);
    uint32_t settle = enr;
    (void)settle;
}

// The HAL's own macro names, which its callers use as they are.
#define __HAL_RCC_AFIO_CLK_ENABLE()   hal_rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_AFIOEN)
#define __HAL_RCC_GPIOA_CLK_ENABLE()  hal_rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_IOPAEN)
#define __HAL_RCC_GPIOB_CLK_ENABLE()  hal_rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_IOPBEN)
#define __HAL_RCC_GPIOC_CLK_ENABLE()  hal_rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_IOPCEN)
#define __HAL_RCC_GPIOD_CLK_ENABLE()  hal_rcc_clock_enable(RCC->APB2ENR, RCC_APB2ENR_IOPDEN)
#define __HAL_RCC_PWR_CLK_ENABLE()    hal_rcc_clock_enable(RCC->APB1ENR, RCC_APB1ENR_PWREN)
#define __HAL_RCC_I2C1_CLK_ENABLE()   hal_rcc_clock_enable(RCC->APB1ENR, RCC_APB1ENR_I2C1EN)
#define __HAL_RCC_USART2_CLK_ENABLE() hal_rcc_clock_enable(RCC->APB1ENR, RCC_APB1ENR_USART2EN)

// Debug port: keep SW-DP, release the JTAG-only pins (PA15, PB3, PB4).
#define __HAL_AFIO_REMAP_SWJ_NOJTAG() \
    reg_modify(AFIO->MAPR, AFIO_MAPR_SWJ_CFG, AFIO_MAPR_SWJ_CFG_JTAGDISABLE)

// SWJ_CFG reads back undefined, so a read-modify-write of MAPR must not
// write back what it read there: all ones is a code that changes nothing.
#define __HAL_AFIO_REMAP_I2C1_ENABLE() \
    (AFIO->MAPR = AFIO->MAPR | AFIO_MAPR_SWJ_CFG | AFIO_MAPR_I2C1_REMAP)
