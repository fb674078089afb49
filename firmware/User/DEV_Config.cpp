#include "DEV_Config.h"

UBYTE I2C_ADDR;
I2C_HandleTypeDef hi2c1;

UBYTE DEV_ModuleInit(void)
{
    DEV_I2C_Init(DEV_SENSOR_BUS_ADDRESS);
    return 0;
}

void DEV_I2C_Init(UBYTE Add)
{
    I2C_ADDR = Add;
}

// The HAL's status is not looked at: a failed write leaves no trace and a
// failed read leaves the zeroed buffer, which reads as 0.
// The board bench counts measurement cycles from its arguments.
HAL_OBSERVABLE void I2C_Write_Byte(UBYTE Cmd, UBYTE value)
{
    UBYTE Buf[1] = {0};
    Buf[0] = value;
    HAL_I2C_Mem_Write(&hi2c1, I2C_ADDR, Cmd, I2C_MEMADD_SIZE_8BIT, Buf, 1, DEV_I2C_TIMEOUT);
}

int I2C_Read_Byte(UBYTE Cmd)
{
    UBYTE Buf[1] = {0};
    HAL_I2C_Mem_Read(&hi2c1, I2C_ADDR + 1, Cmd, I2C_MEMADD_SIZE_8BIT, Buf, 1, DEV_I2C_TIMEOUT);
    return Buf[0];
}

int I2C_Read_Word(UBYTE Cmd)
{
    UBYTE Buf[2] = {0, 0};
    HAL_I2C_Mem_Read(&hi2c1, I2C_ADDR + 1, Cmd, I2C_MEMADD_SIZE_8BIT, Buf, 2, DEV_I2C_TIMEOUT);
    // Low byte first; the sensor supplies the high byte from the next register.
    return Buf[0] + Buf[1] * 256;
}

// The board bench times and calls it by name.
HAL_OBSERVABLE void DEV_Delay_ms(UDOUBLE xms)
{
    HAL_Delay(xms);
}
