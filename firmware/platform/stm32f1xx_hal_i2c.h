// I2C master, polling: register writes and reads addressed by a one-byte
// memory index; standard mode, 7-bit addresses, reads of one or two bytes.
#pragma once

#include "stm32f103xb.h"
#include "stm32f1xx_hal_def.h"

typedef struct {
    uint32_t ClockSpeed;      // SCL in Hz, up to 100000 (standard mode)
    uint32_t DutyCycle;       // I2C_DUTYCYCLE_2; the duty cycle is a fast-mode setting
    uint32_t OwnAddress1;
    uint32_t AddressingMode;  // I2C_ADDRESSINGMODE_7BIT or _10BIT
    uint32_t DualAddressMode;
    uint32_t OwnAddress2;
    uint32_t GeneralCallMode;
    uint32_t NoStretchMode;
} I2C_InitTypeDef;

typedef enum {
    HAL_I2C_STATE_RESET   = 0x00u, // not yet initialised
    HAL_I2C_STATE_READY   = 0x20u,
    HAL_I2C_STATE_BUSY    = 0x24u,
    HAL_I2C_STATE_BUSY_TX = 0x21u,
    HAL_I2C_STATE_BUSY_RX = 0x22u,
} HAL_I2C_StateTypeDef;

typedef enum {
    HAL_I2C_MODE_NONE = 0x00u,
    HAL_I2C_MODE_MEM  = 0x40u,
} HAL_I2C_ModeTypeDef;

constexpr uint32_t HAL_I2C_ERROR_NONE    = 0x00u;
constexpr uint32_t HAL_I2C_ERROR_AF      = 0x04u; // no acknowledge
constexpr uint32_t HAL_I2C_ERROR_TIMEOUT = 0x20u;
constexpr uint32_t HAL_I2C_ERROR_SIZE    = 0x40u; // bad arguments or clock out of range

typedef struct {
    I2C_TypeDef *Instance;
    I2C_InitTypeDef Init;
    volatile HAL_LockTypeDef Lock;
    volatile HAL_I2C_StateTypeDef State;
    volatile HAL_I2C_ModeTypeDef Mode;
    volatile uint32_t ErrorCode;
} I2C_HandleTypeDef;

constexpr uint32_t I2C_DUTYCYCLE_2 = 0x0u;

// Bit 14 of OAR1 must be kept at 1, so it travels with the mode.
constexpr uint32_t I2C_ADDRESSINGMODE_7BIT  = I2C_OAR1_BIT14;
constexpr uint32_t I2C_ADDRESSINGMODE_10BIT = I2C_OAR1_BIT14 | I2C_OAR1_ADDMODE;
static_assert(I2C_ADDRESSINGMODE_7BIT == 0x4000u);

constexpr uint32_t I2C_DUALADDRESS_DISABLE  = 0x0u;
constexpr uint32_t I2C_DUALADDRESS_ENABLE   = I2C_OAR2_ENDUAL;
constexpr uint32_t I2C_GENERALCALL_DISABLE  = 0x0u;
constexpr uint32_t I2C_GENERALCALL_ENABLE   = I2C_CR1_ENGC;
constexpr uint32_t I2C_NOSTRETCH_DISABLE    = 0x0u;
constexpr uint32_t I2C_NOSTRETCH_ENABLE     = I2C_CR1_NOSTRETCH;

constexpr uint16_t I2C_MEMADD_SIZE_8BIT = 0x1u;

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *hi2c);
void HAL_I2C_MspInit(I2C_HandleTypeDef *hi2c);
HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize,
                                    uint8_t *pData, uint16_t Size, uint32_t Timeout);
HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                   uint16_t MemAddress, uint16_t MemAddSize,
                                   uint8_t *pData, uint16_t Size, uint32_t Timeout);

} // extern "C"
