/* Board bench probe: brings the clock tree up to 72 MHz, then runs each
 * I2C1 master sequence of the reference manual against the sensor and
 * prints what it read, so a test can compare console and bus trace. */
#include "regs.h"

__attribute__((noinline)) uint32_t HAL_GetTick(void) { return ticks; }

static void putch(char c)
{
    while (!(USART2_SR & (1u << 7))) {}
    USART2_DR = (uint8_t)c;
    while (!(USART2_SR & (1u << 6))) {}
}

static void puts_(const char *s) { while (*s) putch(*s++); }

__attribute__((unused)) static void puthex(uint32_t v, int digits)
{
    for (int i = digits - 1; i >= 0; --i)
        putch("0123456789ABCDEF"[(v >> (4 * i)) & 0xF]);
}

static void putdec(uint32_t v)
{
    char b[12];
    int n = 0;
    do { b[n++] = (char)('0' + v % 10); v /= 10; } while (v);
    while (n) putch(b[--n]);
}

static int wait_sr1(uint32_t flag)
{
    const uint32_t t0 = HAL_GetTick();
    while (!(I2C1_SR1 & flag)) {
        if (I2C1_SR1 & SR1_AF)
            return -1;
        if (HAL_GetTick() - t0 > 25)
            return -2;
    }
    return 0;
}

static int fail(int why)
{
    I2C1_CR1 |= CR1_STOP;
    I2C1_SR1 = ~SR1_AF;
    return why;
}

static int address(uint8_t a)
{
    I2C1_CR1 |= CR1_START;
    if (wait_sr1(SR1_SB))
        return -3;
    I2C1_DR = a;
    int r = wait_sr1(SR1_ADDR);
    return r;
}

static void wait_idle(void)
{
    const uint32_t t0 = HAL_GetTick();
    while ((I2C1_SR2 & SR2_BUSY) && HAL_GetTick() - t0 < 25) {}
}

/* START, the address for writing, and the command byte out of the shift
 * register: the head of every transfer. */
static int send_command(uint8_t dev, uint8_t cmd)
{
    int r = address(dev);
    if (r)
        return r;
    (void)I2C1_SR1;
    (void)I2C1_SR2;
    if ((r = wait_sr1(SR1_TXE)))
        return r;
    I2C1_DR = cmd;
    return wait_sr1(SR1_TXE);
}

__attribute__((unused)) static int mem_write(uint8_t dev, uint8_t cmd, uint8_t val)
{
    wait_idle();
    int r = send_command(dev, cmd);
    if (r)
        return fail(r);
    I2C1_DR = val;
    if ((r = wait_sr1(SR1_BTF)))
        return fail(r);
    I2C1_CR1 |= CR1_STOP;
    return 0;
}

/* With MASKED_STOP no interrupt may come between setting STOP and reading
 * byte N-1 (the erratum's workaround); without, one may. */
#if defined(MASKED_STOP)
#define MASK() __asm volatile("cpsid i" ::: "memory")
#define UNMASK() __asm volatile("cpsie i" ::: "memory")
#else
#define MASK() ((void)0)
#define UNMASK() ((void)0)
#endif

/* With POS_LEFT a read leaves POS as the last one left it (a two-byte read
 * sets it), the fault of a driver that never clears it. */
__attribute__((unused)) static int mem_read(uint8_t dev, uint8_t cmd, uint8_t *buf, int n)
{
    wait_idle();
#if defined(POS_LEFT)
    I2C1_CR1 |= CR1_ACK;
#else
    I2C1_CR1 = (I2C1_CR1 | CR1_ACK) & ~CR1_POS;
#endif
    int r = send_command(dev, cmd);
    if (r)
        return fail(r);
    if ((r = address(dev | 1)))
        return fail(r);
    if (n == 1) {
        I2C1_CR1 &= ~CR1_ACK;
        (void)I2C1_SR1;
        (void)I2C1_SR2;
        I2C1_CR1 |= CR1_STOP;
        if ((r = wait_sr1(SR1_RXNE)))
            return r;
        buf[0] = (uint8_t)I2C1_DR;
    } else if (n == 2) {
        I2C1_CR1 = (I2C1_CR1 & ~CR1_ACK) | CR1_POS;
        (void)I2C1_SR1;
        (void)I2C1_SR2;
        if ((r = wait_sr1(SR1_BTF)))
            return fail(r);
        MASK();
        I2C1_CR1 |= CR1_STOP;
        buf[0] = (uint8_t)I2C1_DR;
        UNMASK();
        buf[1] = (uint8_t)I2C1_DR;
    } else {
        (void)I2C1_SR1;
        (void)I2C1_SR2;
        while (n > 3) {
            if ((r = wait_sr1(SR1_RXNE)))
                return fail(r);
            *buf++ = (uint8_t)I2C1_DR;
            n--;
        }
        if ((r = wait_sr1(SR1_BTF)))
            return fail(r);
        I2C1_CR1 &= ~CR1_ACK;
        *buf++ = (uint8_t)I2C1_DR;
        if ((r = wait_sr1(SR1_BTF)))
            return fail(r);
        MASK();
        I2C1_CR1 |= CR1_STOP;
        *buf++ = (uint8_t)I2C1_DR;
        UNMASK();
        *buf++ = (uint8_t)I2C1_DR;
    }
    return 0;
}

__attribute__((unused)) static void delay_ms(uint32_t ms)
{
    const uint32_t t0 = HAL_GetTick();
    while (HAL_GetTick() - t0 < ms + 1) {}
}

static void clocks_and_console(void)
{
    SYST_RVR = 8000 - 1; /* 1 ms on the 8 MHz HSI until the PLL runs */
    SYST_CVR = 0;
    SYST_CSR = 7;

    RCC_CR |= 1u << 16; /* HSEON */
    uint32_t t0 = HAL_GetTick();
    while (!(RCC_CR & (1u << 17)) && HAL_GetTick() - t0 < 100) {}
    FLASH_ACR = (1u << 4) | 2; /* prefetch, two wait states */
    RCC_CFGR = (1u << 16) | (7u << 18) | (4u << 8); /* PLL from HSE x9, APB1 /2 */
    RCC_CR |= 1u << 24; /* PLLON */
    while (!(RCC_CR & (1u << 25))) {}
    RCC_CFGR |= 2; /* SYSCLK from PLL */
    while (((RCC_CFGR >> 2) & 3) != 2) {}
    SYST_RVR = 72000 - 1;
    SYST_CVR = 0;

    RCC_APB2ENR |= (1u << 0) | (1u << 2) | (1u << 3); /* AFIO, GPIOA, GPIOB */
    RCC_APB1ENR |= (1u << 21) | (1u << 17);           /* I2C1, USART2 */
    AFIO_MAPR = (AFIO_MAPR & ~(7u << 24)) | (2u << 24) | (1u << 1);
    GPIOA_CRL = (GPIOA_CRL & ~0xF00u) | 0xB00u;       /* PA2 AF push-pull */
    USART2_BRR = 0x138; /* 36 MHz / 312 */
    USART2_CR1 = (1u << 13) | (1u << 3);
}

#define PINS_AF_OD   0xFFu /* PB8, PB9 alternate-function open drain, 50 MHz */
#define PINS_GPIO_OD 0x77u /* PB8, PB9 general-purpose open drain, 50 MHz */
#define SCL (1u << 8)
#define SDA (1u << 9)

static void pins(uint32_t config) { GPIOB_CRH = (GPIOB_CRH & ~0xFFu) | config; }

static void i2c_init(void)
{
    I2C1_CR2 = 36;
    I2C1_CCR = 180;
    I2C1_TRISE = 37;
    I2C1_CR1 = CR1_PE;
}

__attribute__((unused)) static void report(void)
{
    puts_("BUSY ");
    putdec((I2C1_SR2 >> 1) & 1);
    puts_(" SCL ");
    putdec((GPIOB_IDR >> 8) & 1);
    puts_(" SDA ");
    putdec((GPIOB_IDR >> 9) & 1);
    puts_("\r\n");
}

#if defined(BUS_CHECK)

#if defined(RECOVER)
static void line(uint32_t pin, int high) { GPIOB_BSRR = high ? pin : pin << 16; }

/* A few microseconds: SCL at well under 100 kHz. */
static void half_clock(void) { for (volatile int i = 0; i < 100; ++i) {} }

/* Drives a line and reads it back, as the erratum asks; 0 if it did not follow. */
static int drive(uint32_t pin, int high)
{
    line(pin, high);
    half_clock();
    return !!(GPIOB_IDR & pin) == high;
}

/* The sensor may be mid-byte: clock SCL until it lets SDA go (at most
 * nine times), then the analog filter erratum's sequence, which also makes
 * the START and STOP that end the sensor's transfer. */
static int recover(void)
{
    int ok = 1;
    I2C1_CR1 &= ~CR1_PE;
    line(SCL | SDA, 1);
    pins(PINS_GPIO_OD);
    for (int i = 0; i < 9 && !(GPIOB_IDR & SDA); ++i) {
        drive(SCL, 0);
        drive(SCL, 1);
    }
    ok &= (GPIOB_IDR & (SCL | SDA)) == (SCL | SDA);
    ok &= drive(SDA, 0);
    ok &= drive(SCL, 0);
    ok &= drive(SCL, 1);
    ok &= drive(SDA, 1);
    pins(PINS_AF_OD);
    I2C1_CR1 |= CR1_SWRST;
    I2C1_CR1 &= ~CR1_SWRST;
    return ok;
}
#endif

int main(void)
{
    clocks_and_console();
    puts_("bus\r\n");
    report();
#if defined(RECOVER)
    puts_(recover() ? "recovered\r\n" : "recovery failed\r\n");
#else
    pins(PINS_AF_OD);
#endif
    i2c_init();
    report();
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint8_t id = 0;
        const int r = mem_read(0x52, 0xB2, &id, 1);
        puts_("ID ");
        puthex(id, 2);
        if (r) {
            puts_(" fail ");
            putdec((uint32_t)-r);
        }
        puts_("\r\n");
    }
    report();
    puts_("done\r\n");
    for (;;) {}
}
#elif defined(WRITE_NO_STOP)
/* Register writes under the device layer's name (the bench counts
 * measurement cycles by it) that never set STOP: the first leaves the
 * master holding the bus, SCL stretched, and the next waits for BUSY to
 * clear, which it never does. */
__attribute__((noinline, used)) void I2C_Write_Byte(uint8_t cmd, uint8_t value)
{
    while (I2C1_SR2 & SR2_BUSY) {}
    if (send_command(0x52, cmd) == 0) {
        I2C1_DR = value;
        (void)wait_sr1(SR1_BTF);
    }
}

int main(void)
{
    clocks_and_console();
    pins(PINS_AF_OD);
    i2c_init();
    puts_("write\r\n");
    for (;;) {
        I2C_Write_Byte(0xA0, 0x93);
        delay_ms(100);
    }
}
#elif defined(POS_LEFT)
/* A one-byte read straight after a two-byte read, POS still set: the
 * master ACKs the only byte, so the sensor goes on to its next register
 * (0x02 after CONTROL, which reads 0x00) and drives that byte's first bit
 * onto SDA when the STOP should go out. */
int main(void)
{
    clocks_and_console();
    pins(PINS_AF_OD);
    i2c_init();
    puts_("pos\r\n");
    uint8_t b[2] = {0};
    mem_read(0x52, 0xB4, b, 2);
    puts_("POS ");
    putdec((I2C1_CR1 >> 11) & 1);
    puts_("\r\n");
    const int r = mem_read(0x52, 0xA1, b, 1);
    puts_("CONTROL ");
    puthex(b[0], 2);
    if (r) {
        puts_(" fail ");
        putdec((uint32_t)-r);
    }
    puts_("\r\n");
    delay_ms(1);
    report();
    puts_("done\r\n");
    for (;;) {}
}
#else
int main(void)
{
    clocks_and_console();
    pins(PINS_AF_OD);
    i2c_init();

    puts_("probe\r\n");
    uint8_t b[4] = {0};
    int r = mem_read(0x52, 0xB2, b, 1);
    puts_("ID ");
    puthex(b[0], 2);
    puts_(r ? " fail\r\n" : "\r\n");
    mem_write(0x52, 0xA0, 0x03); /* power on, ADC on */
    delay_ms(300);
    mem_read(0x52, 0xB4, b, 2);
    puts_("C0 ");
    puthex(b[0] | b[1] << 8, 4);
    mem_read(0x52, 0xB6, b, 2);
    puts_(" C1 ");
    puthex(b[0] | b[1] << 8, 4);
    puts_("\r\n");
    mem_read(0x52, 0xB4, b, 3);
    puts_("R3 ");
    puthex(b[0], 2);
    puthex(b[1], 2);
    puthex(b[2], 2);
    puts_("\r\n");
    mem_read(0x52, 0xA0, b, 4);
    puts_("R4 ");
    for (int i = 0; i < 4; ++i)
        puthex(b[i], 2);
    puts_("\r\n");
    r = mem_write(0x60, 0x00, 0x00); /* nobody at 0x30 */
    puts_("NACK ");
    putch(r == -1 ? 'y' : 'n');
    puts_("\r\n");
    uint32_t a = HAL_GetTick();
    delay_ms(100);
    puts_("T ");
    putdec(HAL_GetTick() - a);
    puts_("\r\nPA9 ");
    putdec((GPIOA_IDR >> 9) & 1);
    puts_("\r\ndone\r\n");
    for (;;) {}
}
#endif
