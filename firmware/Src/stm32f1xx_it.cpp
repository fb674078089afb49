#include "stm32f1xx_it.h"

#include "stm32f1xx_hal.h"

extern "C" {

void NMI_Handler(void)
{
}

// Faults park the core where a debugger can see it; only a reset leaves.
void HardFault_Handler(void)
{
    for (;;) {
    }
}

void MemManage_Handler(void)
{
    for (;;) {
    }
}

void BusFault_Handler(void)
{
    for (;;) {
    }
}

void UsageFault_Handler(void)
{
    for (;;) {
    }
}

void SVC_Handler(void)
{
}

void DebugMon_Handler(void)
{
}

void PendSV_Handler(void)
{
}

void SysTick_Handler(void)
{
    HAL_IncTick();
}

} // extern "C"
