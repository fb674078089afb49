// Clock tree: oscillators, PLL, bus dividers, flash wait states.
#pragma once

#include "stm32f103xb.h"
#include "stm32f1xx_hal_def.h"

typedef struct {
    uint32_t PLLState;  // RCC_PLL_NONE, RCC_PLL_OFF, RCC_PLL_ON
    uint32_t PLLSource; // RCC_PLLSOURCE_HSI_DIV2 or RCC_PLLSOURCE_HSE
    uint32_t PLLMUL;    // RCC_PLL_MUL2 ... RCC_PLL_MUL16
} RCC_PLLInitTypeDef;

typedef struct {
    uint32_t OscillatorType;      // RCC_OSCILLATORTYPE_* to configure, or-ed
    uint32_t HSEState;            // RCC_HSE_OFF, RCC_HSE_ON, RCC_HSE_BYPASS
    uint32_t HSEPredivValue;      // RCC_HSE_PREDIV_DIV1 or _DIV2, HSE into the PLL
    uint32_t LSEState;
    uint32_t HSIState;            // RCC_HSI_OFF, RCC_HSI_ON
    uint32_t HSICalibrationValue; // HSITRIM, 0 to 0x1F
    uint32_t LSIState;
    RCC_PLLInitTypeDef PLL;
} RCC_OscInitTypeDef;

typedef struct {
    uint32_t ClockType;      // RCC_CLOCKTYPE_* to configure, or-ed
    uint32_t SYSCLKSource;   // RCC_SYSCLKSOURCE_*
    uint32_t AHBCLKDivider;  // RCC_SYSCLK_DIV*
    uint32_t APB1CLKDivider; // RCC_HCLK_DIV*
    uint32_t APB2CLKDivider; // RCC_HCLK_DIV*
} RCC_ClkInitTypeDef;

constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x0u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSE  = 0x1u;
constexpr uint32_t RCC_OSCILLATORTYPE_HSI  = 0x2u; // not supported: rejected
constexpr uint32_t RCC_OSCILLATORTYPE_LSE  = 0x4u; // not supported: rejected
constexpr uint32_t RCC_OSCILLATORTYPE_LSI  = 0x8u; // not supported: rejected

constexpr uint32_t RCC_HSE_OFF    = 0x0u;
constexpr uint32_t RCC_HSE_ON     = RCC_CR_HSEON;
constexpr uint32_t RCC_HSE_BYPASS = RCC_CR_HSEBYP | RCC_CR_HSEON;

constexpr uint32_t RCC_HSE_PREDIV_DIV1 = 0x0u;
constexpr uint32_t RCC_HSE_PREDIV_DIV2 = RCC_CFGR_PLLXTPRE;

constexpr uint32_t RCC_HSI_OFF = 0x0u;
constexpr uint32_t RCC_HSI_ON  = RCC_CR_HSION;
constexpr uint32_t RCC_HSICALIBRATION_DEFAULT = 0x10u;

constexpr uint32_t RCC_PLL_NONE = 0x0u;
constexpr uint32_t RCC_PLL_OFF  = 0x1u;
constexpr uint32_t RCC_PLL_ON   = 0x2u;

constexpr uint32_t RCC_PLLSOURCE_HSI_DIV2 = 0x0u;
constexpr uint32_t RCC_PLLSOURCE_HSE      = RCC_CFGR_PLLSRC;

constexpr uint32_t rcc_pll_mul(uint32_t factor) { return (factor - 2u) << RCC_CFGR_PLLMUL_Pos; }
constexpr uint32_t RCC_PLL_MUL2  = rcc_pll_mul(2);
constexpr uint32_t RCC_PLL_MUL3  = rcc_pll_mul(3);
constexpr uint32_t RCC_PLL_MUL4  = rcc_pll_mul(4);
constexpr uint32_t RCC_PLL_MUL5  = rcc_pll_mul(5);
constexpr uint32_t RCC_PLL_MUL6  = rcc_pll_mul(6);
constexpr uint32_t RCC_PLL_MUL7  = rcc_pll_mul(7);
constexpr uint32_t RCC_PLL_MUL8  = rcc_pll_mul(8);
constexpr uint32_t RCC_PLL_MUL9  = rcc_pll_mul(9);
constexpr uint32_t RCC_PLL_MUL10 = rcc_pll_mul(10);
constexpr uint32_t RCC_PLL_MUL11 = rcc_pll_mul(11);
constexpr uint32_t RCC_PLL_MUL12 = rcc_pll_mul(12);
constexpr uint32_t RCC_PLL_MUL13 = rcc_pll_mul(13);
constexpr uint32_t RCC_PLL_MUL14 = rcc_pll_mul(14);
constexpr uint32_t RCC_PLL_MUL15 = rcc_pll_mul(15);
constexpr uint32_t RCC_PLL_MUL16 = rcc_pll_mul(16);
static_assert(RCC_PLL_MUL9 == 0x001C0000u);

constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x1u;
constexpr uint32_t RCC_CLOCKTYPE_HCLK   = 0x2u;
constexpr uint32_t RCC_CLOCKTYPE_PCLK1  = 0x4u;
constexpr uint32_t RCC_CLOCKTYPE_PCLK2  = 0x8u;

constexpr uint32_t RCC_SYSCLKSOURCE_HSI    = RCC_CFGR_SW_HSI;
constexpr uint32_t RCC_SYSCLKSOURCE_HSE    = RCC_CFGR_SW_HSE;
constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;

// AHB dividers, as HPRE field values in place.
constexpr uint32_t RCC_SYSCLK_DIV1   = 0x0u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV2   = 0x8u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV4   = 0x9u << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV8   = 0xAu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV16  = 0xBu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV64  = 0xCu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV128 = 0xDu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV256 = 0xEu << RCC_CFGR_HPRE_Pos;
constexpr uint32_t RCC_SYSCLK_DIV512 = 0xFu << RCC_CFGR_HPRE_Pos;

// APB dividers, as PPRE1 field values in place (PPRE2 sits 3 bits higher).
constexpr uint32_t RCC_HCLK_DIV1  = RCC_CFGR_PPRE_DIV1 << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_HCLK_DIV2  = 0x4u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_HCLK_DIV4  = 0x5u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_HCLK_DIV8  = 0x6u << RCC_CFGR_PPRE1_Pos;
constexpr uint32_t RCC_HCLK_DIV16 = 0x7u << RCC_CFGR_PPRE1_Pos;

constexpr uint32_t FLASH_LATENCY_0 = 0x0u; // SYSCLK up to 24 MHz
constexpr uint32_t FLASH_LATENCY_1 = 0x1u; // up to 48 MHz
constexpr uint32_t FLASH_LATENCY_2 = 0x2u; // up to 72 MHz

// Start-up limits (ms). The manual gives about 200 us for the PLL to lock.
constexpr uint32_t PLL_TIMEOUT_VALUE         = 2u;
constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000u;

extern "C" {

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct);
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency);
uint32_t HAL_RCC_GetSysClockFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);

} // extern "C"
