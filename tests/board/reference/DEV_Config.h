// Device layer of the reference run: luxmon's driver on the sensor model in
// virtual time, with luxmon's bus address and INT reading.
#pragma once

#include "DEV_Interface.h"

constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29; // 7-bit, as on Linux

UBYTE DEV_Sensor_INT_Read(void);
