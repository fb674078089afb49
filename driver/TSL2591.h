// TSL2591 ambient-light sensor driver, shared by luxmon and Solvane.
#pragma once

#include "DEV_Config.h"
#include "TSL2591_regs.h"

constexpr UBYTE TSL2591_BUS_ADDRESS = DEV_SENSOR_BUS_ADDRESS;

// Lux conversion: counts per lux = atime(ms) * again / TSL2591_LUX_DIVISOR.
constexpr double TSL2591_LUX_DIVISOR = 762.0;

// Integrations a cycle may add after its first one, each at a new gain: with
// automatic gain, enough to cross the whole ladder (1x to 9876x or back).
constexpr unsigned TSL2591_REMEASURE_LIMIT = 3;

// Automatic gain goes one step up only when the counts, scaled by the next
// gain's factor, stay below full scale divided by this: a steady light then
// cannot saturate the higher gain and step straight back down.
constexpr unsigned TSL2591_GAIN_UP_HEADROOM = 2;

// The most TSL2591_Read_Lux_Wide returns at the programs' 200 ms: channel 0
// one count below full scale, channel 1 dark, at 1x (65534 * 762 / 200).
constexpr UDOUBLE TSL2591_WIDE_LUX_MAX = 249684;

// The driver's cache of the control register.
extern UBYTE TSL2591_Gain;
extern UBYTE TSL2591_Time;

// Driver settings, read from TSL2591_Init on; set them before it.
//   TSL2591_Start_Gain  the gain code TSL2591_Init sets (25x)
//   TSL2591_Auto_Gain   0: a saturated cycle steps the gain down one level
//                       and the gain never rises; 1: each cycle ranges the
//                       gain down on saturation and up in dim light
extern UBYTE TSL2591_Start_Gain;
extern UBYTE TSL2591_Auto_Gain;

UBYTE TSL2591_Init(void);
UWORD TSL2591_Read_Lux(void);       // one cycle; at most 65535
UDOUBLE TSL2591_Read_Lux_Wide(void); // one cycle, up to TSL2591_WIDE_LUX_MAX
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
