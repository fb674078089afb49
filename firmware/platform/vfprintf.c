/*
 * The formatting engine under the C library's printf, cut down to the
 * conversions the firmware prints: %d, %u, %x, %X and %%, without flags,
 * width, precision or length. Anything else is written out
 * as it stands. picolibc's printf hands every call to vfprintf; this one
 * takes the place of its integer variant, which is five times the size.
 *
 * Each character goes to fputc as soon as it is formatted: no buffer.
 * Plain C, so the host tests can hold it against the host's printf; they
 * build it under another name (SOLVANE_VFPRINTF).
 */
#include <stdarg.h>
#include <stdio.h>

#ifndef SOLVANE_VFPRINTF
#define SOLVANE_VFPRINTF vfprintf
#endif

int SOLVANE_VFPRINTF(FILE *stream, const char *fmt, va_list ap);

int SOLVANE_VFPRINTF(FILE *stream, const char *fmt, va_list ap)
{
    int written = 0;
    char c;
    while ((c = *fmt++) != '\0') {
        if (c == '%' && *fmt != '\0') {
            c = *fmt++;
            if (c == 'd' || c == 'u' || c == 'x' || c == 'X') {
                unsigned value = va_arg(ap, unsigned);
                if (c == 'd' && (int)value < 0) {
                    (void)fputc('-', stream);
                    written++;
                    value = 0u - value; /* also right for INT_MIN */
                }
                const unsigned base = c == 'x' || c == 'X' ? 16u : 10u;
                char digits[10]; /* 4294967295: ten decimal digits */
                int n = 0;
                do {
                    const unsigned d = value % base;
                    digits[n++] = (char)(d < 10u ? '0' + d : (c == 'X' ? 'A' : 'a') + (d - 10u));
                    value /= base;
                } while (value != 0u);
                written += n;
                while (n > 0)
                    (void)fputc(digits[--n], stream);
                continue;
            }
            if (c != '%') { /* not one of ours: as it stands */
                (void)fputc('%', stream);
                written++;
            }
        }
        (void)fputc(c, stream);
        written++;
    }
    return written;
}
