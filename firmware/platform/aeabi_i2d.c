/*
 * __aeabi_i2d, the Arm run-time ABI's int-to-double conversion, on its own.
 *
 * libgcc keeps it in one object with double add and subtract, which nothing
 * in this firmware uses; linking this instead keeps about 800 bytes of soft
 * double code out of flash. Should double addition ever be needed, libgcc's
 * object comes in and the link fails on the duplicate name: then delete
 * this file.
 *
 * The conversion is exact: every 32-bit integer fits the 53-bit mantissa.
 * Plain C, so the host tests can check it against the native conversion.
 */
#include <stdint.h>

/* The run-time ABI fixes the name. */
double __aeabi_i2d(int32_t value);

double __aeabi_i2d(int32_t value)
{
    union {
        uint64_t bits;
        double d;
    } r = {0};
    if (value == 0)
        return r.d; /* +0.0 */

    uint64_t sign = 0;
    uint32_t magnitude = (uint32_t)value;
    if (value < 0) {
        sign = UINT64_C(1) << 63;
        magnitude = 0u - magnitude; /* also right for INT32_MIN */
    }
    const unsigned leading = (unsigned)__builtin_clz(magnitude);
    const uint64_t exponent = 1023u + 31u - leading;
    /* Top set bit to bit 52, where the implicit 1 sits, then drop it. */
    const uint64_t fraction =
        ((uint64_t)magnitude << (leading + 21u)) & ((UINT64_C(1) << 52) - 1u);
    r.bits = sign | (exponent << 52) | fraction;
    return r.d;
}
