// Device system file: reset clock state and the core-clock variable.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// HCLK in Hz; the tick and every baud-rate or bus-timing computation read it.
// HAL_RCC_ClockConfig keeps it up to date from the clock it leaves running.
extern uint32_t SystemCoreClock;

extern const uint8_t AHBPrescTable[16]; // right shifts for the HPRE codes
extern const uint8_t APBPrescTable[8];  // right shifts for the PPRE codes

void SystemInit(void);

#ifdef __cplusplus
} // extern "C"
#endif
