// I2C1: the sensor bus, 100 kHz on PB8 (SCL) / PB9 (SDA).
#pragma once

#include "main.h"

extern I2C_HandleTypeDef hi2c1;

void MX_I2C1_Init(void);
