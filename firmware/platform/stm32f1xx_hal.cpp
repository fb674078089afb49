#include "stm32f1xx_hal.h"
#include "system_stm32f1xx.h"

extern "C" {

volatile uint32_t uwTick;
uint32_t uwTickPrio = 1u << NVIC_PRIO_BITS; // no valid priority until the tick starts
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void)
{
    // Prefetch may only be switched while SYSCLK is below 24 MHz, as it is now on HSI.
    reg_set(FLASH->ACR, FLASH_ACR_PRFTBE);
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    if (HAL_InitTick(TICK_INT_PRIORITY) != HAL_OK)
        return HAL_ERROR;
    HAL_MspInit();
    return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority)
{
    if (TickPriority >= (1u << NVIC_PRIO_BITS))
        return HAL_ERROR;
    const uint32_t ticks = SystemCoreClock / (1000u / uwTickFreq);
    if (ticks == 0u || ticks - 1u > SysTick_LOAD_RELOAD)
        return HAL_ERROR;

    SysTick->CTRL = 0u;
    SysTick->LOAD = ticks - 1u;
    reg_modify(SCB->SHPR3, 0xFFu << SCB_SHPR3_PRI_15_Pos,
               (TickPriority << (8u - NVIC_PRIO_BITS)) << SCB_SHPR3_PRI_15_Pos);
    SysTick->VAL = 0u;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE | SysTick_CTRL_TICKINT | SysTick_CTRL_ENABLE;
    uwTickPrio = TickPriority;
    return HAL_OK;
}

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup)
{
    // AIRCR ignores writes that do not carry the key.
    reg_modify(SCB->AIRCR, SCB_AIRCR_VECTKEY | SCB_AIRCR_PRIGROUP,
               SCB_AIRCR_VECTKEY_WRITE | ((PriorityGroup & 0x7u) << SCB_AIRCR_PRIGROUP_Pos));
}

void HAL_IncTick(void)
{
    uwTick = uwTick + uwTickFreq;
}

uint32_t HAL_GetTick(void)
{
    return uwTick;
}

void HAL_Delay(uint32_t Delay)
{
    const uint32_t tickstart = HAL_GetTick();
    uint32_t wait = Delay;
    // One tick more: the first one may already be almost over. Saturating,
    // so a long delay never wraps into a short one.
    if (wait < HAL_MAX_DELAY)
        wait = (wait > HAL_MAX_DELAY - uwTickFreq) ? HAL_MAX_DELAY : wait + uwTickFreq;
    // Unsigned difference: a wrap of the counter does no harm.
    while (HAL_GetTick() - tickstart < wait) {
    }
}

__weak void HAL_MspInit(void)
{
}

} // extern "C"
