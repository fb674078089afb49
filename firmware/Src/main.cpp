#include "main.h"

#include <stdio.h>

#include "DEV_Config.h"
#include "TSL2591.h"
#include "error_handler.h"
#include "gpio.h"
#include "i2c.h"
#include "stm32f1xx_hal.h"
#include "usart.h"

#ifndef SOLVANE_HSE_BYPASS
#define SOLVANE_HSE_BYPASS 0
#endif

// 1 in the automatic-gain image (SOLVANE_GAIN=auto): the gain ranges both
// ways and readings go past 65535.
#ifndef SOLVANE_GAIN_AUTO
#define SOLVANE_GAIN_AUTO 0
#endif

namespace {
constexpr UWORD LUX_WINDOW_LOW = 50;
constexpr UWORD LUX_WINDOW_HIGH = 200;
} // namespace

int main(void)
{
    HAL_Init();
    SystemClock_Config();
    MX_GPIO_Init();
    MX_I2C1_Init();
    MX_USART2_UART_Init();

    printf("Solvane Code\r\n");
    DEV_ModuleInit();
    // Only the automatic-gain image writes the setting: never written, it
    // stays the constant 0 and its code drops out of the default image.
    if (SOLVANE_GAIN_AUTO)
        TSL2591_Auto_Gain = 1;
    TSL2591_Init();

    // No pause of its own: the driver's integration waits pace the loop.
    for (;;) {
        const int lux = SOLVANE_GAIN_AUTO ? int(TSL2591_Read_Lux_Wide()) : int(TSL2591_Read_Lux());
        printf("Lux = %d\r\n", lux);
        TSL2591_SET_LuxInterrupt(LUX_WINDOW_LOW, LUX_WINDOW_HIGH);
        printf("\r\n");
    }
}

// 72 MHz from the 8 MHz crystal (or, built with SOLVANE_HSE_BYPASS, from
// an 8 MHz clock on OSC_IN): HSE x 9 through the PLL, APB1 at 36 MHz (its
// limit), APB2 at 72 MHz, two flash wait states.
void SystemClock_Config(void)
{
    RCC_OscInitTypeDef RCC_OscInitStruct = {};
    RCC_ClkInitTypeDef RCC_ClkInitStruct = {};

    RCC_OscInitStruct.OscillatorType = RCC_OSCILLATORTYPE_HSE;
    RCC_OscInitStruct.HSEState = SOLVANE_HSE_BYPASS ? RCC_HSE_BYPASS : RCC_HSE_ON;
    RCC_OscInitStruct.HSEPredivValue = RCC_HSE_PREDIV_DIV1;
    RCC_OscInitStruct.HSIState = RCC_HSI_ON;
    RCC_OscInitStruct.PLL.PLLState = RCC_PLL_ON;
    RCC_OscInitStruct.PLL.PLLSource = RCC_PLLSOURCE_HSE;
    RCC_OscInitStruct.PLL.PLLMUL = RCC_PLL_MUL9;
    if (HAL_RCC_OscConfig(&RCC_OscInitStruct) != HAL_OK)
        Error_Handler();

    RCC_ClkInitStruct.ClockType =
        RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2;
    RCC_ClkInitStruct.SYSCLKSource = RCC_SYSCLKSOURCE_PLLCLK;
    RCC_ClkInitStruct.AHBCLKDivider = RCC_SYSCLK_DIV1;
    RCC_ClkInitStruct.APB1CLKDivider = RCC_HCLK_DIV2;
    RCC_ClkInitStruct.APB2CLKDivider = RCC_HCLK_DIV1;
    if (HAL_RCC_ClockConfig(&RCC_ClkInitStruct, FLASH_LATENCY_2) != HAL_OK)
        Error_Handler();
}
