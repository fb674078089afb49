#include "TSL2591.h"

#include <stdint.h>
#include <stdio.h>

UBYTE TSL2591_Gain;
UBYTE TSL2591_Time;
UBYTE TSL2591_Start_Gain = TSL2591_GAIN_25X;
UBYTE TSL2591_Auto_Gain;

namespace {

constexpr UWORD TSL2591_MAX_COUNTS_100MS = 0x8FFF;
constexpr UWORD TSL2591_MAX_COUNTS       = 0xFFFF;

constexpr double again_of(UBYTE gain)
{
    switch (gain) {
    case TSL2591_GAIN_25X:   return 25.0;
    case TSL2591_GAIN_428X:  return 428.0;
    case TSL2591_GAIN_9876X: return 9876.0;
    default:                 return 1.0;
    }
}
static_assert(again_of(TSL2591_GAIN_1X) == 1.0 && again_of(TSL2591_GAIN_9876X) == 9876.0);

// The factors as integers, for comparing counts across gains exactly.
constexpr uint32_t gain_factor[4] = {1, 25, 428, 9876};

constexpr UWORD max_counts_of(UBYTE time)
{
    return time == TSL2591_TIME_100MS ? TSL2591_MAX_COUNTS_100MS : TSL2591_MAX_COUNTS;
}

// Whether the next gain up would read both channels below full scale over
// the headroom: counts scale with the gain's factor.
bool room_for_next_gain(UWORD ch0, UWORD ch1, UWORD max_counts)
{
    const uint32_t gain = (TSL2591_Gain & TSL2591_AGAIN_MASK) >> 4;
    if (gain == 3)
        return false;
    const uint32_t brightest = ch0 > ch1 ? ch0 : ch1;
    return brightest * gain_factor[gain + 1] * TSL2591_GAIN_UP_HEADROOM < max_counts * gain_factor[gain];
}
static_assert(0xFFFFull * 9876 * TSL2591_GAIN_UP_HEADROOM < 0x100000000ull, "fits 32 bits");

constexpr UWORD atime_of(UBYTE time) { return UWORD(100 * time + 100); }

constexpr double counts_per_lux(UBYTE time, UBYTE gain)
{
    return (atime_of(time) * again_of(gain)) / TSL2591_LUX_DIVISOR;
}

// The threshold registers hold 16 bits: a sum outside that range is pinned
// to the nearest end (or below `top`) so the window never wraps around.
constexpr UWORD clamp_word(int32_t v, UWORD top = 0xFFFF)
{
    return v < 0 ? UWORD(0) : v > top ? top : UWORD(v);
}
static_assert(clamp_word(-1) == 0 && clamp_word(65536) == 0xFFFF && clamp_word(529) == 529);
static_assert(clamp_word(0xFFFF, 0xFFFE) == 0xFFFE);

void wait_integration()
{
    // One 100 ms step longer than the integration, so a fresh result has latched.
    for (UBYTE i = 0; i < TSL2591_Time + 2; i++)
        DEV_Delay_ms(100);
}

UBYTE TSL2591_Read_Byte(UBYTE Addr)
{
    return UBYTE(I2C_Read_Byte(UBYTE(Addr | TSL2591_CMD_NORMAL)));
}

UWORD TSL2591_Read_Word(UBYTE Addr)
{
    return UWORD(I2C_Read_Word(UBYTE(Addr | TSL2591_CMD_NORMAL)));
}

void TSL2591_Write_Byte(UBYTE Addr, UBYTE Value)
{
    I2C_Write_Byte(UBYTE(Addr | TSL2591_CMD_NORMAL), Value);
}

void write_thresholds(UWORD low, UWORD high)
{
    TSL2591_Write_Byte(TSL2591_REG_WINDOW_LOW_LSB, UBYTE(low & 0xFF));
    TSL2591_Write_Byte(TSL2591_REG_WINDOW_LOW_MSB, UBYTE(low >> 8));
    TSL2591_Write_Byte(TSL2591_REG_WINDOW_HIGH_LSB, UBYTE(high & 0xFF));
    TSL2591_Write_Byte(TSL2591_REG_WINDOW_HIGH_MSB, UBYTE(high >> 8));

    // The no-persist pair always spans the full range.
    TSL2591_Write_Byte(TSL2591_REG_NOPERSIST_LOW_LSB, 0x00);
    TSL2591_Write_Byte(TSL2591_REG_NOPERSIST_LOW_MSB, 0x00);
    TSL2591_Write_Byte(TSL2591_REG_NOPERSIST_HIGH_LSB, 0xFF);
    TSL2591_Write_Byte(TSL2591_REG_NOPERSIST_HIGH_MSB, 0xFF);
}

} // namespace

void TSL2591_Enable(void)
{
    TSL2591_Write_Byte(TSL2591_REG_ENABLE, TSL2591_ENABLE_MEASURE);
}

void TSL2591_Disable(void)
{
    TSL2591_Write_Byte(TSL2591_REG_ENABLE, TSL2591_DISABLE_ALL);
}

UBYTE TSL2591_Get_Gain(void)
{
    TSL2591_Gain = UBYTE(TSL2591_Read_Byte(TSL2591_REG_CONTROL) & TSL2591_AGAIN_MASK);
    return TSL2591_Gain;
}

void TSL2591_Set_Gain(UBYTE Gain)
{
    if (Gain != TSL2591_GAIN_1X && Gain != TSL2591_GAIN_25X &&
        Gain != TSL2591_GAIN_428X && Gain != TSL2591_GAIN_9876X) {
        printf("Gain Parameter Error\r\n");
        return;
    }
    // Keep the other fields as the sensor holds them, not as the cache does.
    UBYTE control = TSL2591_Read_Byte(TSL2591_REG_CONTROL);
    TSL2591_Write_Byte(TSL2591_REG_CONTROL, UBYTE((control & ~TSL2591_AGAIN_MASK) | Gain));
    TSL2591_Gain = Gain;
}

UBYTE TSL2591_Get_IntegralTime(void)
{
    TSL2591_Time = UBYTE(TSL2591_Read_Byte(TSL2591_REG_CONTROL) & TSL2591_ATIME_MASK);
    return TSL2591_Time;
}

void TSL2591_Set_IntegralTime(UBYTE Time)
{
    if (Time > TSL2591_TIME_600MS) {
        printf("Integral Time Parameter Error\r\n");
        return;
    }
    UBYTE control = TSL2591_Read_Byte(TSL2591_REG_CONTROL);
    TSL2591_Write_Byte(TSL2591_REG_CONTROL, UBYTE((control & ~TSL2591_ATIME_MASK) | Time));
    TSL2591_Time = Time;
}

UWORD TSL2591_Read_Channel0(void)
{
    return TSL2591_Read_Word(TSL2591_REG_CH0_DATA);
}

UWORD TSL2591_Read_Channel1(void)
{
    return TSL2591_Read_Word(TSL2591_REG_CH1_DATA);
}

UBYTE TSL2591_Init(void)
{
    DEV_I2C_Init(TSL2591_BUS_ADDRESS);
    UBYTE id = TSL2591_Read_Byte(TSL2591_REG_DEVICE_ID);
    printf("ID = 0x%X \r\n", id);

    TSL2591_Enable();
    TSL2591_Set_Gain(TSL2591_Start_Gain);
    TSL2591_Set_IntegralTime(TSL2591_TIME_200MS);
    TSL2591_Write_Byte(TSL2591_REG_PERSIST, TSL2591_PERSIST_ANY);
    TSL2591_Disable();
    return 0;
}

UDOUBLE TSL2591_Read_Lux_Wide(void)
{
    TSL2591_Enable();
    wait_integration();

    // INT is active low: a high line means no interrupt pending.
    if (DEV_Sensor_INT_Read() == 1)
        printf("INT 0\r\n");
    else
        printf("INT 1\r\n");

    UWORD channel_0 = TSL2591_Read_Channel0();
    UWORD channel_1 = TSL2591_Read_Channel1();
    TSL2591_Disable();

    const UWORD max_counts = max_counts_of(TSL2591_Time);
    const unsigned limit = TSL2591_Auto_Gain ? TSL2591_REMEASURE_LIMIT : 1;
    bool overflow = false;
    for (unsigned remeasured = 0;; ++remeasured) {
        UBYTE gain;
        if (channel_0 >= max_counts || channel_1 >= max_counts) {
            // The step follows the gain the sensor holds, not the cache.
            UBYTE gain_t = TSL2591_Get_Gain();
            if (gain_t == TSL2591_GAIN_1X) {
                overflow = true;
                break;
            }
            // Out of re-measurements (light that rose during the cycle, or
            // a fixed-gain cycle past its one step): the counts stand as the
            // least light that saturates this gain.
            if (remeasured == limit)
                break;
            gain = UBYTE(((gain_t >> 4) - 1) << 4);
        } else if (TSL2591_Auto_Gain && remeasured < limit &&
                   room_for_next_gain(channel_0, channel_1, max_counts)) {
            gain = UBYTE(TSL2591_Gain + 0x10);
        } else {
            break;
        }
        TSL2591_Set_Gain(gain);

        // Integrate afresh at the new gain: counts are converted only with
        // the factor they were integrated at.
        TSL2591_Enable();
        wait_integration();
        channel_0 = TSL2591_Read_Channel0();
        channel_1 = TSL2591_Read_Channel1();
        TSL2591_Disable();
    }

    // The clear comes after every integration of the cycle, so none of them
    // leaves an interrupt from a window set for another gain; it is only
    // taken while the sensor is powered.
    TSL2591_Enable();
    TSL2591_Write_Byte(TSL2591_CMD_CLEAR_INTERRUPTS, TSL2591_CLEAR_INTERRUPTS_DATA);
    TSL2591_Disable();

    if (overflow) {
        // "/r/n" is this message's own text, not a mistyped escape: the
        // programs' output is fixed byte for byte, so it stays, and the
        // line goes on with whatever is printed next.
        printf("Numerical overflow!/r/n");
        return 0;
    }

    double Cpl = counts_per_lux(TSL2591_Time, TSL2591_Gain);
    int32_t difference = int32_t(channel_0) - 2 * int32_t(channel_1);
    int32_t lux1 = int32_t(double(difference) / Cpl);
    int32_t lux2 = 0;
    return UDOUBLE(lux1 > lux2 ? lux1 : lux2);
}

UWORD TSL2591_Read_Lux(void)
{
    UDOUBLE lux = TSL2591_Read_Lux_Wide();
    // A word cannot hold more; a very bright light must never read low.
    return lux > 0xFFFF ? UWORD(0xFFFF) : UWORD(lux);
}

void TSL2591_SET_LuxInterrupt(UWORD SET_LOW, UWORD SET_HIGH)
{
    double Cpl = counts_per_lux(TSL2591_Time, TSL2591_Gain);
    int32_t channel_1 = TSL2591_Read_Channel1();

    int32_t high = int32_t(SET_HIGH * Cpl) + 2 * channel_1 - 1;
    int32_t low = int32_t(SET_LOW * Cpl) + 2 * channel_1 + 1;

    // With automatic gain a window beyond this gain's reach ends below full
    // scale, so a saturated channel counts as outside it rather than on
    // its edge: INT then means the same at every gain.
    const UWORD top = TSL2591_Auto_Gain ? UWORD(max_counts_of(TSL2591_Time) - 1) : UWORD(0xFFFF);
    TSL2591_Enable();
    write_thresholds(clamp_word(low, top), clamp_word(high, top));
    TSL2591_Disable();
}

void TSL2591_SET_InterruptThreshold(UWORD Low, UWORD High)
{
    TSL2591_Enable();
    write_thresholds(Low, High);
    TSL2591_Disable();
}
