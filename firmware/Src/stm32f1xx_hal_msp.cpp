#include "stm32f1xx_hal.h"

extern "C" void HAL_MspInit(void)
{
    __HAL_RCC_AFIO_CLK_ENABLE();
    __HAL_RCC_PWR_CLK_ENABLE();

    // SWD stays for the debugger; PA15, PB3 and PB4 become ordinary pins.
    __HAL_AFIO_REMAP_SWJ_NOJTAG();
}
