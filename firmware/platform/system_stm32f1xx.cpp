#include "system_stm32f1xx.h"

#include "stm32f103xb.h"
#include "stm32f1xx_hal_conf.h"

extern "C" {

// Out of reset the core runs on HSI.
uint32_t SystemCoreClock = HSI_VALUE;

const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

void SystemInit(void)
{
    // Back to the reset clock configuration whatever ran before (a debugger
    // reset or a jump from other code leaves the tree as it was).
    reg_set(RCC->CR, RCC_CR_HSION);
    reg_clear(RCC->CFGR, RCC_CFGR_SW | RCC_CFGR_HPRE | RCC_CFGR_PPRE1 | RCC_CFGR_PPRE2 |
                             RCC_CFGR_ADCPRE | RCC_CFGR_MCO);
    reg_clear(RCC->CR, RCC_CR_HSEON | RCC_CR_CSSON | RCC_CR_PLLON);
    // HSEBYP may only change while HSE is off, hence a write of its own.
    reg_clear(RCC->CR, RCC_CR_HSEBYP);
    reg_clear(RCC->CFGR, RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL | RCC_CFGR_USBPRE);
    // Clock interrupts off, every ready and security flag cleared.
    RCC->CIR = RCC_CIR_LSIRDYC | RCC_CIR_LSERDYC | RCC_CIR_HSIRDYC | RCC_CIR_HSERDYC |
               RCC_CIR_PLLRDYC | RCC_CIR_CSSC;

    SCB->VTOR = FLASH_BASE | 0x0u;
}

} // extern "C"
