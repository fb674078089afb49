// Solvane: board bring-up and the measurement loop.
#pragma once

#include "stm32f1xx_hal.h"

void SystemClock_Config(void);

extern "C" {
// Board set-up failures end here. It returns: start-up carries on regardless.
void Error_Handler(void);
}
