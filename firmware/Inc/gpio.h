// Port clocks and the sensor's INT input (PA9).
#pragma once

#include "main.h"

void MX_GPIO_Init(void);
