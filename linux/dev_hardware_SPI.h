// SPI back-end over the Linux spidev character device.
#pragma once

#include <linux/spi/spidev.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    uint32_t speed; // maximum clock in Hz, as last read back from the device
    uint16_t mode;  // spidev mode flags; the low byte is what the device gets
    uint16_t delay; // microseconds the kernel waits after each transfer
    int fd;
} HARDWARE_SPI;

extern HARDWARE_SPI hardware_SPI;
// The one transfer record every transfer hands to the kernel.
extern struct spi_ioc_transfer tr;

void    DEV_HARDWARE_SPI_begin(const char *SPI_device);
void    DEV_HARDWARE_SPI_beginSet(const char *SPI_device, uint32_t mode, uint32_t speed);
void    DEV_HARDWARE_SPI_end(void);
int     DEV_HARDWARE_SPI_setSpeed(uint32_t speed);
int     DEV_HARDWARE_SPI_Mode(uint32_t mode);
int     DEV_HARDWARE_SPI_CSEN(int EN);
int     DEV_HARDWARE_SPI_ChipSelect(int CS_Mode);
int     DEV_HARDWARE_SPI_SetBitOrder(int Order);
int     DEV_HARDWARE_SPI_SetBusMode(int mode);
void    DEV_HARDWARE_SPI_SetDataInterval(uint16_t us);
uint8_t DEV_HARDWARE_SPI_TransferByte(uint8_t buf);
int     DEV_HARDWARE_SPI_Transfer(uint8_t *buf, uint32_t len);

#ifdef __cplusplus
}
#endif
