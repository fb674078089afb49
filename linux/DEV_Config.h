// Device layer of luxmon: module set-up, I2C over i2c-dev, GPIO over sysfs.
#pragma once

#include "DEV_Interface.h"

#ifndef LUXMON_INT_GPIO
#define LUXMON_INT_GPIO 4
#endif

constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29; // 7-bit slave address
constexpr UWORD DEV_INT_PIN = LUXMON_INT_GPIO; // sysfs number of the INT line
constexpr const char *DEV_I2C_DEVICE = "/dev/i2c-1";
constexpr const char *DEV_SPI_DEVICE = "/dev/spidev0.0";

// 1 once DEV_I2C_Init / DEV_SPI_Init has begun to open its device.
extern UBYTE DEV_I2C;
extern UBYTE DEV_SPI;

UBYTE DEV_ModuleInit(void);
void  DEV_ModuleExit(void);

void  DEV_SPI_Init(void);
void  DEV_SPI_WriteByte(UBYTE Value);
void  DEV_SPI_Write_nByte(UBYTE *pData, UDOUBLE Len);

void  GPIO_Config(void);
void  DEV_GPIO_Mode(UWORD Pin, UWORD Mode);
UBYTE DEV_Digital_Read(UWORD Pin);
void  DEV_Digital_Write(UWORD Pin, UBYTE Value);

inline UBYTE DEV_Sensor_INT_Read(void) { return DEV_Digital_Read(DEV_INT_PIN); }
