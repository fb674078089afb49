// Port clocks and the sensor's INT input (PA9).
#pragma once

#include "stm32f1xx_hal.h"

void MX_GPIO_Init(void);
