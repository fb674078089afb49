#include "stm32f1xx_hal.h"
#include "system_stm32f1xx.h"

namespace {

// Spins until (reg & mask) == want or more than timeout ms have passed.
HAL_StatusTypeDef wait_bits(volatile uint32_t &reg, uint32_t mask, uint32_t want,
                            uint32_t timeout)
{
    const uint32_t tickstart = HAL_GetTick();
    while ((reg & mask) != want) {
        if (HAL_GetTick() - tickstart > timeout)
            return HAL_TIMEOUT;
    }
    return HAL_OK;
}

uint32_t sysclk_source(void)
{
    return (RCC->CFGR & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos;
}

HAL_StatusTypeDef config_hse(uint32_t state)
{
    // HSE cannot be stopped while it clocks the system, directly or via the PLL.
    const uint32_t src = sysclk_source();
    if (src == RCC_CFGR_SW_HSE ||
        (src == RCC_CFGR_SW_PLL && (RCC->CFGR & RCC_CFGR_PLLSRC) != 0u)) {
        return (state == RCC_HSE_OFF) ? HAL_ERROR : HAL_OK;
    }
    if ((RCC->CR & (RCC_CR_HSEON | RCC_CR_HSEBYP)) != state) {
        // HSEBYP is writable only with HSE off: stop it first.
        reg_clear(RCC->CR, RCC_CR_HSEON);
        if (wait_bits(RCC->CR, RCC_CR_HSERDY, 0u, HSE_STARTUP_TIMEOUT) != HAL_OK)
            return HAL_TIMEOUT;
        reg_modify(RCC->CR, RCC_CR_HSEBYP, state & RCC_CR_HSEBYP);
        reg_set(RCC->CR, state & RCC_CR_HSEON);
    }
    return wait_bits(RCC->CR, RCC_CR_HSERDY, state != RCC_HSE_OFF ? RCC_CR_HSERDY : 0u,
                     HSE_STARTUP_TIMEOUT);
}

HAL_StatusTypeDef config_pll(const RCC_OscInitTypeDef &osc)
{
    const RCC_PLLInitTypeDef &pll = osc.PLL;
    if (pll.PLLState == RCC_PLL_NONE)
        return HAL_OK;
    if (sysclk_source() == RCC_CFGR_SW_PLL) {
        // The PLL clocks the system: it may neither stop nor change.
        if (pll.PLLState == RCC_PLL_OFF)
            return HAL_ERROR;
        const uint32_t cfgr = RCC->CFGR;
        const bool same = (cfgr & RCC_CFGR_PLLSRC) == pll.PLLSource &&
                          (cfgr & RCC_CFGR_PLLMUL) == pll.PLLMUL &&
                          (pll.PLLSource != RCC_PLLSOURCE_HSE ||
                           (cfgr & RCC_CFGR_PLLXTPRE) == osc.HSEPredivValue);
        return same ? HAL_OK : HAL_ERROR;
    }
    // Source and multiplier may only change while the PLL is off.
    reg_clear(RCC->CR, RCC_CR_PLLON);
    if (wait_bits(RCC->CR, RCC_CR_PLLRDY, 0u, PLL_TIMEOUT_VALUE) != HAL_OK)
        return HAL_TIMEOUT;
    if (pll.PLLState != RCC_PLL_ON)
        return HAL_OK;
    uint32_t set = pll.PLLSource | pll.PLLMUL;
    if (pll.PLLSource == RCC_PLLSOURCE_HSE)
        set |= osc.HSEPredivValue;
    constexpr uint32_t fields = RCC_CFGR_PLLSRC | RCC_CFGR_PLLXTPRE | RCC_CFGR_PLLMUL;
    reg_modify(RCC->CFGR, fields, set & fields);
    reg_set(RCC->CR, RCC_CR_PLLON);
    return wait_bits(RCC->CR, RCC_CR_PLLRDY, RCC_CR_PLLRDY, PLL_TIMEOUT_VALUE);
}

HAL_StatusTypeDef set_flash_latency(uint32_t latency)
{
    reg_modify(FLASH->ACR, FLASH_ACR_LATENCY, latency << FLASH_ACR_LATENCY_Pos);
    // Running faster than the wait states allow would fetch garbage: make
    // sure the write took before going on.
    return (FLASH->ACR & FLASH_ACR_LATENCY) == latency ? HAL_OK : HAL_ERROR;
}

bool source_ready(uint32_t source)
{
    switch (source) {
    case RCC_SYSCLKSOURCE_HSE:    return (RCC->CR & RCC_CR_HSERDY) != 0u;
    case RCC_SYSCLKSOURCE_PLLCLK: return (RCC->CR & RCC_CR_PLLRDY) != 0u;
    case RCC_SYSCLKSOURCE_HSI:    return (RCC->CR & RCC_CR_HSIRDY) != 0u;
    default:                      return false;
    }
}

} // namespace

extern "C" {

HAL_OBSERVABLE HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct)
{
    if (RCC_OscInitStruct == nullptr)
        return HAL_ERROR;
    const RCC_OscInitTypeDef &osc = *RCC_OscInitStruct;
    // HSI runs from reset and the low-speed oscillators live in the backup
    // domain: this subset configures only the crystal and the PLL.
    if ((osc.OscillatorType & ~RCC_OSCILLATORTYPE_HSE) != 0u)
        return HAL_ERROR;

    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
        HAL_StatusTypeDef status = config_hse(osc.HSEState);
        if (status != HAL_OK)
            return status;
    }
    return config_pll(osc);
}

HAL_OBSERVABLE HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct,
                                                   uint32_t FLatency)
{
    if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_2)
        return HAL_ERROR;
    const RCC_ClkInitTypeDef &clk = *RCC_ClkInitStruct;
    const bool switch_sysclk = (clk.ClockType & RCC_CLOCKTYPE_SYSCLK) != 0u;

    // A source that is not running is refused before anything changes, so
    // the tree stays as it was and consistent with SystemCoreClock.
    if (switch_sysclk && !source_ready(clk.SYSCLKSource))
        return HAL_ERROR;

    // More wait states before the clock goes up, fewer only after it came down.
    if (FLatency > (FLASH->ACR & FLASH_ACR_LATENCY) && set_flash_latency(FLatency) != HAL_OK)
        return HAL_ERROR;

    if ((clk.ClockType & RCC_CLOCKTYPE_HCLK) != 0u) {
        // Slowest APB clocks while HCLK changes, so they never exceed their limits.
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u)
            reg_set(RCC->CFGR, RCC_CFGR_PPRE_DIV16 << RCC_CFGR_PPRE1_Pos);
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u)
            reg_set(RCC->CFGR, RCC_CFGR_PPRE_DIV16 << RCC_CFGR_PPRE2_Pos);
        reg_modify(RCC->CFGR, RCC_CFGR_HPRE, clk.AHBCLKDivider & RCC_CFGR_HPRE);
    }

    HAL_StatusTypeDef status = HAL_OK;
    if (switch_sysclk) {
        reg_modify(RCC->CFGR, RCC_CFGR_SW, clk.SYSCLKSource << RCC_CFGR_SW_Pos);
        if (wait_bits(RCC->CFGR, RCC_CFGR_SWS, clk.SYSCLKSource << RCC_CFGR_SWS_Pos,
                      CLOCKSWITCH_TIMEOUT_VALUE) != HAL_OK)
            status = HAL_TIMEOUT;
    }

    if (status == HAL_OK) {
        if (FLatency < (FLASH->ACR & FLASH_ACR_LATENCY))
            status = set_flash_latency(FLatency);
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK1) != 0u)
            reg_modify(RCC->CFGR, RCC_CFGR_PPRE1, clk.APB1CLKDivider & RCC_CFGR_PPRE1);
        if ((clk.ClockType & RCC_CLOCKTYPE_PCLK2) != 0u)
            reg_modify(RCC->CFGR, RCC_CFGR_PPRE2, (clk.APB2CLKDivider << 3) & RCC_CFGR_PPRE2);
    }

    // Whatever came of it, SystemCoreClock and the tick follow the clock now
    // running (SWS and HPRE as they stand): the tick was counted on the old HCLK.
    SystemCoreClock = HAL_RCC_GetSysClockFreq() >>
                      AHBPrescTable[(RCC->CFGR & RCC_CFGR_HPRE) >> RCC_CFGR_HPRE_Pos];
    const HAL_StatusTypeDef tick = HAL_InitTick(uwTickPrio);
    return status != HAL_OK ? status : tick;
}

uint32_t HAL_RCC_GetSysClockFreq(void)
{
    const uint32_t cfgr = RCC->CFGR;
    switch ((cfgr & RCC_CFGR_SWS) >> RCC_CFGR_SWS_Pos) {
    case RCC_CFGR_SW_HSE:
        return HSE_VALUE;
    case RCC_CFGR_SW_PLL: {
        uint32_t mul = ((cfgr & RCC_CFGR_PLLMUL) >> RCC_CFGR_PLLMUL_Pos) + 2u;
        if (mul > 16u)
            mul = 16u; // code 1111 is x16 as well
        if ((cfgr & RCC_CFGR_PLLSRC) == 0u)
            return (HSI_VALUE / 2u) * mul;
        return ((cfgr & RCC_CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE) * mul;
    }
    default:
        return HSI_VALUE;
    }
}

uint32_t HAL_RCC_GetPCLK1Freq(void)
{
    return SystemCoreClock >> APBPrescTable[(RCC->CFGR & RCC_CFGR_PPRE1) >> RCC_CFGR_PPRE1_Pos];
}

} // extern "C"
