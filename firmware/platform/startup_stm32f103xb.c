/*
 * Start-up for the STM32F103xB: vector table and reset path.
 *
 * The core loads SP from word 0 and jumps to word 1. Reset_Handler brings
 * the clock tree to its reset state, sets up the C/C++ run-time image in
 * RAM and enters main. Written in C: main may not be called from C++.
 */
#include <stdint.h>

#include "system_stm32f1xx.h"

/* Linker script symbols, named as the toolchain's conventions name them. */
extern uint32_t _sidata[]; /* load address of .data in flash */
extern uint32_t _sdata[], _edata[];
extern uint32_t _sbss[], _ebss[];
extern uint32_t _estack[];
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

int main(void);
void Reset_Handler(void);
void Default_Handler(void);

/* Every handler not defined elsewhere ends in Default_Handler. */
#define DEFAULT(name) void name(void) __attribute__((weak, alias("Default_Handler")))

DEFAULT(NMI_Handler);
DEFAULT(HardFault_Handler);
DEFAULT(MemManage_Handler);
DEFAULT(BusFault_Handler);
DEFAULT(UsageFault_Handler);
DEFAULT(SVC_Handler);
DEFAULT(DebugMon_Handler);
DEFAULT(PendSV_Handler);
DEFAULT(SysTick_Handler);

/* The 43 device interrupts of the F103xB, in vector order. */
DEFAULT(WWDG_IRQHandler);
DEFAULT(PVD_IRQHandler);
DEFAULT(TAMPER_IRQHandler);
DEFAULT(RTC_IRQHandler);
DEFAULT(FLASH_IRQHandler);
DEFAULT(RCC_IRQHandler);
DEFAULT(EXTI0_IRQHandler);
DEFAULT(EXTI1_IRQHandler);
DEFAULT(EXTI2_IRQHandler);
DEFAULT(EXTI3_IRQHandler);
DEFAULT(EXTI4_IRQHandler);
DEFAULT(DMA1_Channel1_IRQHandler);
DEFAULT(DMA1_Channel2_IRQHandler);
DEFAULT(DMA1_Channel3_IRQHandler);
DEFAULT(DMA1_Channel4_IRQHandler);
DEFAULT(DMA1_Channel5_IRQHandler);
DEFAULT(DMA1_Channel6_IRQHandler);
DEFAULT(DMA1_Channel7_IRQHandler);
DEFAULT(ADC1_2_IRQHandler);
DEFAULT(USB_HP_CAN1_TX_IRQHandler);
DEFAULT(USB_LP_CAN1_RX0_IRQHandler);
DEFAULT(CAN1_RX1_IRQHandler);
DEFAULT(CAN1_SCE_IRQHandler);
DEFAULT(EXTI9_5_IRQHandler);
DEFAULT(TIM1_BRK_IRQHandler);
DEFAULT(TIM1_UP_IRQHandler);
DEFAULT(TIM1_TRG_COM_IRQHandler);
DEFAULT(TIM1_CC_IRQHandler);
DEFAULT(TIM2_IRQHandler);
DEFAULT(TIM3_IRQHandler);
DEFAULT(TIM4_IRQHandler);
DEFAULT(I2C1_EV_IRQHandler);
DEFAULT(I2C1_ER_IRQHandler);
DEFAULT(I2C2_EV_IRQHandler);
DEFAULT(I2C2_ER_IRQHandler);
DEFAULT(SPI1_IRQHandler);
DEFAULT(SPI2_IRQHandler);
DEFAULT(USART1_IRQHandler);
DEFAULT(USART2_IRQHandler);
DEFAULT(USART3_IRQHandler);
DEFAULT(EXTI15_10_IRQHandler);
DEFAULT(RTC_Alarm_IRQHandler);
DEFAULT(USBWakeUp_IRQHandler);

typedef union {
    void (*handler)(void);
    uint32_t *stack_top;
} vector_entry;

#define CORE_VECTORS 16
#define DEVICE_IRQS 43

__attribute__((section(".isr_vector"), used))
const vector_entry g_pfnVectors[CORE_VECTORS + DEVICE_IRQS] = {
    {.stack_top = _estack},
    {.handler = Reset_Handler},
    {.handler = NMI_Handler},
    {.handler = HardFault_Handler},
    {.handler = MemManage_Handler},
    {.handler = BusFault_Handler},
    {.handler = UsageFault_Handler},
    {0},
    {0},
    {0},
    {0},
    {.handler = SVC_Handler},
    {.handler = DebugMon_Handler},
    {0},
    {.handler = PendSV_Handler},
    {.handler = SysTick_Handler},

    {.handler = WWDG_IRQHandler},
    {.handler = PVD_IRQHandler},
    {.handler = TAMPER_IRQHandler},
    {.handler = RTC_IRQHandler},
    {.handler = FLASH_IRQHandler},
    {.handler = RCC_IRQHandler},
    {.handler = EXTI0_IRQHandler},
    {.handler = EXTI1_IRQHandler},
    {.handler = EXTI2_IRQHandler},
    {.handler = EXTI3_IRQHandler},
    {.handler = EXTI4_IRQHandler},
    {.handler = DMA1_Channel1_IRQHandler},
    {.handler = DMA1_Channel2_IRQHandler},
    {.handler = DMA1_Channel3_IRQHandler},
    {.handler = DMA1_Channel4_IRQHandler},
    {.handler = DMA1_Channel5_IRQHandler},
    {.handler = DMA1_Channel6_IRQHandler},
    {.handler = DMA1_Channel7_IRQHandler},
    {.handler = ADC1_2_IRQHandler},
    {.handler = USB_HP_CAN1_TX_IRQHandler},
    {.handler = USB_LP_CAN1_RX0_IRQHandler},
    {.handler = CAN1_RX1_IRQHandler},
    {.handler = CAN1_SCE_IRQHandler},
    {.handler = EXTI9_5_IRQHandler},
    {.handler = TIM1_BRK_IRQHandler},
    {.handler = TIM1_UP_IRQHandler},
    {.handler = TIM1_TRG_COM_IRQHandler},
    {.handler = TIM1_CC_IRQHandler},
    {.handler = TIM2_IRQHandler},
    {.handler = TIM3_IRQHandler},
    {.handler = TIM4_IRQHandler},
    {.handler = I2C1_EV_IRQHandler},
    {.handler = I2C1_ER_IRQHandler},
    {.handler = I2C2_EV_IRQHandler},
    {.handler = I2C2_ER_IRQHandler},
    {.handler = SPI1_IRQHandler},
    {.handler = SPI2_IRQHandler},
    {.handler = USART1_IRQHandler},
    {.handler = USART2_IRQHandler},
    {.handler = USART3_IRQHandler},
    {.handler = EXTI15_10_IRQHandler},
    {.handler = RTC_Alarm_IRQHandler},
    {.handler = USBWakeUp_IRQHandler},
};

_Static_assert(sizeof g_pfnVectors == (CORE_VECTORS + DEVICE_IRQS) * 4, "vector table size");

/* Plain word loops: the compiler must not turn them into library calls. */
__attribute__((optimize("no-tree-loop-distribute-patterns")))
void Reset_Handler(void)
{
    SystemInit();

    const uint32_t *src = _sidata;
    for (uint32_t *dst = _sdata; dst < _edata;)
        *dst++ = *src++;
    for (uint32_t *dst = _sbss; dst < _ebss;)
        *dst++ = 0u;

    for (void (**ctor)(void) = __preinit_array_start; ctor < __preinit_array_end; ctor++)
        (*ctor)();
    for (void (**ctor)(void) = __init_array_start; ctor < __init_array_end; ctor++)
        (*ctor)();

    main();
    for (;;) {
    }
}

/* Any exception or interrupt without a handler of its own stops here, so a
 * debugger finds the firmware parked rather than running on in a bad state. */
void Default_Handler(void)
{
    for (;;) {
    }
}
