// Device layer of the driver tests. Every call lands on the mock bus
// (mock_bus.h): a checked list of expected transactions, or the sensor model.
//
// The build compiles the driver twice against this header: once with the
// Linux form of the sensor address and once with the firmware's, so that
// DEV_I2C_Init shows which form each program hands its device layer.
#pragma once

#include "DEV_Interface.h"

#ifdef DRIVERTEST_FIRMWARE
// The firmware's device layer takes the 8-bit write address (0x29 << 1).
constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x52;
#else
// i2c-dev binds the 7-bit slave address.
constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29;
#endif

// The INT line as the platform reads it: 1 while high; a failing read may
// give anything else.
UBYTE DEV_Sensor_INT_Read(void);
