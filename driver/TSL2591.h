// TSL2591 ambient-light sensor driver, shared by luxmon and Solvane.
#pragma once

#include "DEV_Config.h"
#include "TSL2591_regs.h"

constexpr UBYTE TSL2591_BUS_ADDRESS = DEV_SENSOR_BUS_ADDRESS;

// Lux conversion: counts per lux = atime(ms) * again / TSL2591_LUX_DIVISOR.
constexpr double TSL2591_LUX_DIVISOR = 762.0;

// Channel-pair reads after a gain step-down before giving up on a zero channel.
constexpr unsigned TSL2591_REREAD_LIMIT = 3;

// The driver's cache of the control register.
extern UBYTE TSL2591_Gain;
extern UBYTE TSL2591_Time;

UBYTE TSL2591_Init(void);
UWORD TSL2591_Read_Lux(void);
void  TSL2591_SET_LuxInterrupt(UWORD SET_LOW, UWORD SET_HIGH);
void  TSL2591_SET_InterruptThreshold(UWORD Low, UWORD High);
void  TSL2591_Enable(void);
void  TSL2591_Disable(void);
UBYTE TSL2591_Get_Gain(void);
void  TSL2591_Set_Gain(UBYTE Gain);
UBYTE TSL2591_Get_IntegralTime(void);
void  TSL2591_Set_IntegralTime(UBYTE Time);
UWORD TSL2591_Read_Channel0(void);
UWORD TSL2591_Read_Channel1(void);
