// I2C1: the sensor bus, 100 kHz on PB8 (SCL) / PB9 (SDA).
#pragma once

#include "stm32f1xx_hal.h"

void MX_I2C1_Init(void);
