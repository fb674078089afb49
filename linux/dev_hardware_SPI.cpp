/*
 * Drives one spidev device through ioctl calls, keeping its settings in the globals hardware_SPI
 * and tr. A begin call opens the device and applies the settings; the setters can then change them
 * one by one, and each transfer hands tr to the kernel with the current speed and delay. Nothing
 * locks these globals, so calls must not overlap.
 */
#include "dev_hardware_SPI.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

// An ioctl number packs direction, argument size, type and command: 0x40206b00 carries size 0x20,
// the 32 bytes of one transfer record. A header that disagrees stops the build.
static_assert(sizeof(struct spi_ioc_transfer) == 32);
static_assert(SPI_IOC_WR_MODE == 0x40016b01);
static_assert(SPI_IOC_WR_BITS_PER_WORD == 0x40016b03);
static_assert(SPI_IOC_RD_BITS_PER_WORD == 0x80016b03);
static_assert(SPI_IOC_WR_MAX_SPEED_HZ == 0x40046b04);
static_assert(SPI_IOC_RD_MAX_SPEED_HZ == 0x80046b04);
static_assert(SPI_IOC_MESSAGE(1) == 0x40206b00);

namespace {

constexpr uint32_t SPI_DEFAULT_SPEED = 2000000;
constexpr uint16_t SPI_MODE_KEEP = 0x00FC; // bits 2..7 survive a mode change

uint8_t bits = 8;

// A transfer carries its buffers as integers; the kernel reads through
// tx_buf and writes through rx_buf.
unsigned long tx_address(const void *buffer)
{
    return (unsigned long)buffer;
}

unsigned long rx_address(void *buffer)
{
    return (unsigned long)buffer;
}

// fd keeps its number after end, and is 0 before the first open: without
// this flag an operation out of order would act on whatever descriptor now
// has that number.
bool device_open;

// Sends the whole stored mode, so the setters change their own bits first and then call this.
// Those bits stay stored even if the write fails or the device is closed.
int write_mode(void)
{
    if (!device_open)
        return -1;
    uint8_t mode = (uint8_t)(hardware_SPI.mode & 0xFF);
    return ioctl(hardware_SPI.fd, SPI_IOC_WR_MODE, &mode) == -1 ? -1 : 1;
}

// Does not return on failure: the process exits, so callers need no check.
void open_device(const char *SPI_device)
{
    hardware_SPI.fd = open(SPI_device, O_RDWR);
    if (hardware_SPI.fd < 0) {
        perror("Failed to open SPI device.\n");
        exit(1);
    }
    device_open = true;
}

void set_word_size(void)
{
    ioctl(hardware_SPI.fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
    ioctl(hardware_SPI.fd, SPI_IOC_RD_BITS_PER_WORD, &bits);
}

} // namespace

extern "C" {

HARDWARE_SPI hardware_SPI;
struct spi_ioc_transfer tr;

void DEV_HARDWARE_SPI_begin(const char *SPI_device)
{
    open_device(SPI_device);
    // The mode setters edit the stored flags, so bits from an earlier session must go before they
    // run.
    hardware_SPI.mode = 0;
    set_word_size();
    tr.bits_per_word = bits;

    DEV_HARDWARE_SPI_Mode(SPI_MODE_0);
    DEV_HARDWARE_SPI_ChipSelect(0);
    // Order 0 asks for least significant bit first, unlike DEV_HARDWARE_SPI_beginSet.
    DEV_HARDWARE_SPI_SetBitOrder(0);
    DEV_HARDWARE_SPI_setSpeed(SPI_DEFAULT_SPEED);
    DEV_HARDWARE_SPI_SetDataInterval(0);
}

void DEV_HARDWARE_SPI_beginSet(const char *SPI_device, uint32_t mode, uint32_t speed)
{
    // Starting from 0 and never setting the bit order means MSB first.
    hardware_SPI.mode = 0;
    open_device(SPI_device);
    set_word_size();

    DEV_HARDWARE_SPI_Mode(mode);
    DEV_HARDWARE_SPI_ChipSelect(0);
    DEV_HARDWARE_SPI_setSpeed(speed);
    DEV_HARDWARE_SPI_SetDataInterval(0);
}

void DEV_HARDWARE_SPI_end(void)
{
    hardware_SPI.mode = 0;
    if (!device_open)
        return;
    // Lowered before the close, so a repeated call returns early and cannot close a descriptor
    // number that has been reused.
    device_open = false;
    if (close(hardware_SPI.fd) != 0)
        perror("Failed to close SPI device.\n");
}

int DEV_HARDWARE_SPI_setSpeed(uint32_t speed)
{
    if (!device_open)
        return -1;
    // The second ioctl reads the speed back into the same field, so both records end up with the
    // value the driver reports. If either call fails, the old speed returns and tr is untouched.
    uint32_t previous = hardware_SPI.speed;
    hardware_SPI.speed = speed;
    if (ioctl(hardware_SPI.fd, SPI_IOC_WR_MAX_SPEED_HZ, &hardware_SPI.speed) == -1 ||
        ioctl(hardware_SPI.fd, SPI_IOC_RD_MAX_SPEED_HZ, &hardware_SPI.speed) == -1) {
        hardware_SPI.speed = previous;
        return -1;
    }
    tr.speed_hz = hardware_SPI.speed;
    return 1;
}

int DEV_HARDWARE_SPI_Mode(uint32_t mode)
{
    // Only bits 0 and 1 are replaced; higher bits can be added here but not cleared. Stored 0x0B
    // with mode 1 gives 0x08 | 0x01 = 0x09.
    hardware_SPI.mode = (uint16_t)((hardware_SPI.mode & SPI_MODE_KEEP) | (mode & 0xFFFF));
    return write_mode();
}

int DEV_HARDWARE_SPI_CSEN(int EN)
{
    // EN 1 sets SPI_NO_CS, which takes chip select away from the driver; other values give it
    // back.
    if (EN == 1)
        hardware_SPI.mode |= SPI_NO_CS;
    else
        hardware_SPI.mode &= (uint16_t)~SPI_NO_CS;
    return write_mode();
}

int DEV_HARDWARE_SPI_ChipSelect(int CS_Mode)
{
    // 0 is active low, 1 active high, 3 no chip select. Other values leave the flags alone but
    // still write the mode.
    if (CS_Mode == 0)
        hardware_SPI.mode &= (uint16_t)~(SPI_CS_HIGH | SPI_NO_CS);
    else if (CS_Mode == 1)
        hardware_SPI.mode = (uint16_t)((hardware_SPI.mode | SPI_CS_HIGH) & ~SPI_NO_CS);
    else if (CS_Mode == 3)
        hardware_SPI.mode |= SPI_NO_CS;
    return write_mode();
}

int DEV_HARDWARE_SPI_SetBitOrder(int Order)
{
    if (Order == 0)
        hardware_SPI.mode |= SPI_LSB_FIRST;
    else if (Order == 1)
        hardware_SPI.mode &= (uint16_t)~SPI_LSB_FIRST;
    return write_mode();
}

int DEV_HARDWARE_SPI_SetBusMode(int mode)
{
    if (mode == 0)
        hardware_SPI.mode |= SPI_3WIRE;
    else if (mode == 1)
        hardware_SPI.mode &= (uint16_t)~SPI_3WIRE;
    return write_mode();
}

void DEV_HARDWARE_SPI_SetDataInterval(uint16_t us)
{
    // No ioctl needed: the delay travels in tr with the next transfer.
    hardware_SPI.delay = us;
    tr.delay_usecs = us;
}

uint8_t DEV_HARDWARE_SPI_TransferByte(uint8_t buf)
{
    uint8_t tx = buf;
    // Cleared first, so a failed transfer reads as 0.
    uint8_t rx = 0;
    if (!device_open)
        return 0;
    tr.len = 1;
    // These addresses point at locals and go stale on return, so each transfer must set both
    // again.
    tr.tx_buf = tx_address(&tx);
    tr.rx_buf = rx_address(&rx);
    ioctl(hardware_SPI.fd, SPI_IOC_MESSAGE(1), &tr);
    return rx;
}

// Full duplex in place: the kernel writes the received bytes back into buf.
int DEV_HARDWARE_SPI_Transfer(uint8_t *buf, uint32_t len)
{
    if (!device_open)
        return -1;
    tr.len = len;
    tr.tx_buf = tx_address(buf);
    tr.rx_buf = rx_address(buf);
    // The ioctl returns the number of bytes moved, so a len of 0 also yields -1.
    return ioctl(hardware_SPI.fd, SPI_IOC_MESSAGE(1), &tr) > 0 ? 1 : -1;
}

} // extern "C"
