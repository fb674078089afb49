// Board configuration the HAL is built with.
#pragma once

#include <stdint.h>

constexpr uint32_t HSE_VALUE = 8000000u;        // crystal on OSC_IN/OSC_OUT, Hz
constexpr uint32_t HSI_VALUE = 8000000u;        // internal RC oscillator, Hz
constexpr uint32_t HSE_STARTUP_TIMEOUT = 100u;  // ms; crystals need a few ms, allow margin
constexpr uint32_t TICK_INT_PRIORITY = 0u;      // SysTick at the highest priority
