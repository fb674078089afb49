// Device layer of luxmon: module set-up, I2C over i2c-dev, GPIO over sysfs.
#pragma once

#include "DEV_Interface.h"

// The INT line: the SoC's GPIO number of the header pin it is wired to (BCM
// numbering). Module set-up finds the sysfs number from the header's GPIO
// chip, unless LUXMON_INT_SYSFS_GPIO fixes the sysfs number for other boards.
#ifndef LUXMON_INT_GPIO
#define LUXMON_INT_GPIO 4
#endif
#ifndef LUXMON_INT_SYSFS_GPIO
#define LUXMON_INT_SYSFS_GPIO (-1)
#endif

constexpr UBYTE DEV_SENSOR_BUS_ADDRESS = 0x29; // 7-bit slave address
constexpr int   DEV_INT_GPIO = LUXMON_INT_GPIO;
constexpr int   DEV_INT_SYSFS_GPIO = LUXMON_INT_SYSFS_GPIO; // -1: found at set-up
static_assert(DEV_INT_GPIO >= 0 && DEV_INT_GPIO <= 999, "INT line: GPIO 0 to 999");
static_assert(DEV_INT_SYSFS_GPIO >= -1 && DEV_INT_SYSFS_GPIO <= 999,
              "INT line: sysfs GPIO 0 to 999, or -1 to find it");
// Outside the sysfs range: the INT line's number while there is none, which
// DEV_Sensor_INT_Read reads as 255 without touching a file (int_line.h).
constexpr UWORD DEV_GPIO_NO_LINE = 0xFFFF;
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

UBYTE DEV_Sensor_INT_Read(void);
