// What the TSL2591 driver needs from a platform's device layer.
//
// Each platform's DEV_Config.h includes this and adds its two settings:
//   DEV_SENSOR_BUS_ADDRESS  the sensor's address in the form DEV_I2C_Init takes
//   DEV_Sensor_INT_Read()   the level of the sensor's INT line, 1 while high
// The build picks the platform by putting its DEV_Config.h on the include path.
#pragma once

#include <stdint.h>

typedef uint8_t  UBYTE;
typedef uint16_t UWORD;
typedef uint32_t UDOUBLE;

void DEV_I2C_Init(UBYTE Add);
void I2C_Write_Byte(UBYTE Cmd, UBYTE value);
int  I2C_Read_Byte(UBYTE Cmd);
int  I2C_Read_Word(UBYTE Cmd);
void DEV_Delay_ms(UDOUBLE xms);
