// Device layer of Solvane: the sensor bus on I2C1 through the HAL, delays
// on the HAL tick.
#pragma once

#include "DEV_Interface.h"
#include "stm32f1xx_hal.h"

// The HAL takes the 8-bit form: 7-bit address 0x29 shifted left, R/W bit clear.
constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29 << 1;
static_assert(DEV_SENSOR_BUS_ADDRESS == 0x52);

// Deadline for one whole bus transfer, in HAL ticks (ms).
constexpr uint32_t DEV_I2C_TIMEOUT = 0x20;

// The sensor's bus address in the 8-bit form; set by DEV_I2C_Init.
extern UBYTE I2C_ADDR;

// I2C1, the sensor's bus: this layer's, set up by board start-up
// (MX_I2C1_Init) before the driver's first transfer.
extern I2C_HandleTypeDef hi2c1;

UBYTE DEV_ModuleInit(void);

// The sensor's INT line, PA9: 1 while high.
inline UBYTE DEV_Sensor_INT_Read(void) { return HAL_GPIO_ReadPin(GPIOA, GPIO_PIN_9); }
