// TSL2591 register map as this driver uses it.
#pragma once

#include <stdint.h>

// Command byte: bit 7 CMD, bits 6:5 TRANSACTION, bits 4:0 ADDR/SF.
constexpr uint8_t TSL2591_CMD_NORMAL           = 0xA0; // CMD | normal transaction (auto-increment)
constexpr uint8_t TSL2591_CMD_CLEAR_INTERRUPTS = 0xE7; // CMD | special function 0x07: clear ALS and no-persist

// Register indexes (bits 4:0 of the command byte).
constexpr uint8_t TSL2591_REG_ENABLE             = 0x00;
constexpr uint8_t TSL2591_REG_CONTROL            = 0x01;
constexpr uint8_t TSL2591_REG_WINDOW_LOW_LSB     = 0x04; // AILTL
constexpr uint8_t TSL2591_REG_WINDOW_LOW_MSB     = 0x05; // AILTH
constexpr uint8_t TSL2591_REG_WINDOW_HIGH_LSB    = 0x06; // AIHTL
constexpr uint8_t TSL2591_REG_WINDOW_HIGH_MSB    = 0x07; // AIHTH
constexpr uint8_t TSL2591_REG_NOPERSIST_LOW_LSB  = 0x08; // NPAILTL
constexpr uint8_t TSL2591_REG_NOPERSIST_LOW_MSB  = 0x09; // NPAILTH
constexpr uint8_t TSL2591_REG_NOPERSIST_HIGH_LSB = 0x0A; // NPAIHTL
constexpr uint8_t TSL2591_REG_NOPERSIST_HIGH_MSB = 0x0B; // NPAIHTH
constexpr uint8_t TSL2591_REG_PERSIST            = 0x0C;
constexpr uint8_t TSL2591_REG_DEVICE_ID          = 0x12;
constexpr uint8_t TSL2591_REG_CH0_DATA           = 0x14; // C0DATAL, C0DATAH at 0x15
constexpr uint8_t TSL2591_REG_CH1_DATA           = 0x16; // C1DATAL, C1DATAH at 0x17

// ENABLE fields.
constexpr uint8_t TSL2591_ENABLE_PON    = 0x01;
constexpr uint8_t TSL2591_ENABLE_AEN    = 0x02;
constexpr uint8_t TSL2591_ENABLE_AIEN   = 0x10;
constexpr uint8_t TSL2591_ENABLE_NPIEN  = 0x80;
constexpr uint8_t TSL2591_ENABLE_MEASURE =
    TSL2591_ENABLE_NPIEN | TSL2591_ENABLE_AIEN | TSL2591_ENABLE_AEN | TSL2591_ENABLE_PON;
constexpr uint8_t TSL2591_DISABLE_ALL   = 0x00;

// CONTROL fields.
constexpr uint8_t TSL2591_AGAIN_MASK = 0x30; // AGAIN, bits 5:4
constexpr uint8_t TSL2591_ATIME_MASK = 0x07; // ATIME, bits 2:0

constexpr uint8_t TSL2591_GAIN_1X    = 0x00;
constexpr uint8_t TSL2591_GAIN_25X   = 0x10;
constexpr uint8_t TSL2591_GAIN_428X  = 0x20;
constexpr uint8_t TSL2591_GAIN_9876X = 0x30;

constexpr uint8_t TSL2591_TIME_100MS = 0;
constexpr uint8_t TSL2591_TIME_200MS = 1;
constexpr uint8_t TSL2591_TIME_300MS = 2;
constexpr uint8_t TSL2591_TIME_400MS = 3;
constexpr uint8_t TSL2591_TIME_500MS = 4;
constexpr uint8_t TSL2591_TIME_600MS = 5;

// PERSIST value: interrupt on any single reading outside the window.
constexpr uint8_t TSL2591_PERSIST_ANY = 0x01;

// Data written with the interrupt-clear command.
constexpr uint8_t TSL2591_CLEAR_INTERRUPTS_DATA = 0x13;

static_assert(TSL2591_ENABLE_MEASURE == 0x93);
static_assert((TSL2591_REG_CH0_DATA | TSL2591_CMD_NORMAL) == 0xB4);
static_assert((TSL2591_CMD_CLEAR_INTERRUPTS | TSL2591_CMD_NORMAL) == TSL2591_CMD_CLEAR_INTERRUPTS);
