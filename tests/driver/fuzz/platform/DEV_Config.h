// Device layer of the fuzz target: a register file whose contents, bus
// failures and INT level come from the fuzz input (fuzz_bus.cpp).
#pragma once

#include "DEV_Interface.h"

// The Linux form of the address; the driver passes it through untouched.
constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29;

UBYTE fuzz_int_read(void);

inline UBYTE DEV_Sensor_INT_Read(void) { return fuzz_int_read(); }
