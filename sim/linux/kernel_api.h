// The interface of the Linux bench's preload library, a stand-in for the
// kernel under an unmodified luxmon: its environment, its trace and its
// in-process calls.
//
// libluxbench_kernel.so interposes the C library's file calls and plays
// the i2c-dev character device /dev/i2c-1 (backed by the simulated TSL2591),
// the spidev character device /dev/spidev0.0 (a far end that answers
// configured bytes, see spidev.h) and the sysfs GPIO files of the sensor's
// INT line. Loaded with LD_PRELOAD (see the luxbench runner) it configures
// itself from the environment:
//
//   LUXBENCH_SCENARIO  light scenario: a built-in name or a scenario file
//                      (default "steady")
//   LUXBENCH_TRACE     file that receives one line per bus transaction and
//                      per device-file event (format below)
//   LUXBENCH_TRACE_FD  an open descriptor the trace goes to instead (the
//                      runner's, checked and truncated; LUXBENCH_TRACE then
//                      only names it); inherited by what the program starts
//   LUXBENCH_FAULTS    comma-separated faults:
//       nodev            /dev/i2c-1 is missing: open fails with ENOENT
//       bind-busy        I2C_SLAVE is refused with EBUSY (a kernel driver
//                        holds the address)
//       eio[@R]          transfers in R fail with EIO (default: all)
//       enxio[@R]        transfers in R fail with ENXIO
//       nogpio           no /sys/class/gpio: every GPIO file gives ENOENT
//       exported         the INT line is already exported when the run starts
//       claimed          a kernel driver holds the INT line (as the 1-Wire
//                        overlay does GPIO 4): its export is refused with
//                        EBUSY and its files never appear
//       vanish@R         the sensor stops answering during R
//       delay=US         every transfer takes US microseconds longer
//       spi-nodev        /dev/spidev0.0 is missing: open fails with ENOENT
//       spi-no-lsb       the SPI controller has no SPI_LSB_FIRST: a mode
//                        with bit 3 is refused with EINVAL
//       spi-max-hz=HZ    SPI_IOC_WR_MAX_SPEED_HZ above HZ is refused (EINVAL)
//       spi-refuse-hz=HZ SPI_IOC_WR_MAX_SPEED_HZ of exactly HZ is refused
//                        (EINVAL; repeatable)
//       spi-bits=N       the controller has only N-bit words: any other word
//                        size is refused (EINVAL) and N is what it reports
//       spi-eio[@R]      SPI message requests in R fail with EIO (default:
//                        all); a point N counts message requests
//       value-eio[@R]    reads of the INT line's value file in R fail with
//                        EIO (default: all); a point N counts those reads
//       udev-late=MS     a program that is not root: udev hands a newly
//                        exported line's direction and value files to the
//                        gpio group MS ms after the export; until then they
//                        are root's (0644) and opening one for writing gives
//                        EACCES
//   LUXBENCH_GPIO_LAYOUT the GPIO chips in /sys/class/gpio (gpiochipN with
//                      label, base, ngpio) and the sysfs number of the INT
//                      line, header GPIO 4 (gpio_layouts.h): flat (default;
//                      an older kernel, base 0: line 4), pi4 (516), pi5
//                      (575), pi5-6.1 (403), none (no Pi chip: line 4);
//                      without the legacy numbering (only chipN/ with
//                      label, ngpio, export, unexport; lines as
//                      chipN/gpio<offset>/): pi4-nolegacy, pi5-nolegacy
//                      (both chip0/gpio4), none-nolegacy; odd chip folders:
//                      long-base, overlong-base, unreadable-base, no-lines.
//                      Lines no chip has cannot be exported (EINVAL); the
//                      chip directories' reads are not traced
//   LUXBENCH_SPI_ANSWER  what the SPI far end clocks back for each byte sent:
//                      "echo" (default), "zero", or hex bytes ("AA BB CC")
//                      answered in order across transfers, then 00
//   LUXBENCH_SIGINT    comma-separated instants at which the process sends
//                      itself SIGINT (each once; repeats add instants):
//       cycles=N         after N complete measurement cycles, at the first
//                        transfer of the next one (N=0: right after start-up)
//       transfer=N       inside the Nth transfer, after its bus traffic
//       print=N          inside the Nth write(2) to fd 1 or 2, wherever it
//                        comes from (stdio included: trapped with seccomp)
//       register         right after a SIGINT handler is registered
//       time=MS          MS milliseconds after the library was loaded
//       after-register=MS  MS milliseconds after the SIGINT handler was
//                        registered
//   LUXBENCH_SIGNAL    the signal those instants send: INT (default) or TERM;
//                      register and after-register then follow that
//                      signal's handler, and the trace names it
//
// R is a range FROM-TO, FROM- (open end) or a single point; a point is a
// transfer index N (1-based, every read or write on an i2c descriptor; for
// spi-eio every SPI message request) or a time Nms since the library was
// loaded. Times are CLOCK_MONOTONIC and real:
// the program really sleeps. options.h holds the grammar, the limits of the
// numbers and the rules for repeats.
//
//   LUXBENCH_KERNEL_ID the runner's handshake: "device:inode" of the library
//                      file it checked; another file that loads ends the
//                      process with status 3 before the program's code runs
//
// A bad setting ends the process with status 125 as the library loads, and
// so does a trace write that fails later.
//
// Under a wrapper (env, nice, stdbuf, timeout) the library loads in every
// process through LD_PRELOAD, and each load starts the trace afresh: a
// wrapper that execs leaves nothing, but one that forks and waits
// (timeout) writes an EXIT line of its own after the program's, and gets
// the time=MS instants too (timeout passes SIGINT on to the program).
//
// Trace lines: "[seconds.micros] event". Events:
//   O /dev/i2c-1 dN | O /dev/i2c-1 ENOENT   open, dN numbers the opens (of
//   O /dev/spidev0.0 dN                     both devices, in one series)
//   S dN 29 | S dN 29 EBUSY                 I2C_SLAVE bind
//   C dN                                    close
//   W A0 93 [NACK ENXIO|NACK EREMOTEIO|FAULT EIO|FAULT ENXIO]
//   R B4 2 -> 34 12 | R B4 2 NACK ENXIO | R B4 2 FAULT EIO
//       a read shows the command byte of the write just before it
//   W EFAULT                                a write from a buffer the program
//                                           cannot read: nothing on the bus
//   R B4 2 -> 34 12 EFAULT                  a read into a buffer it cannot
//                                           write: the bus read happened
//   (a read or write over 8192 bytes is cut to 8192, as i2c-dev does; bad
//   pointers anywhere, I2C_FUNCS's included, give -1 and EFAULT)
//   G export "4" [EBUSY|EINVAL]             GPIO file writes ...
//   G gpio4/direction "in"
//   G gpio4/value -> "1\n"                  ... and reads
//   G gpio4/value EFAULT                    a read into a bad buffer
//   G open gpio4/value ENOENT               failed GPIO opens
//   WR_MODE dN 08 [EINVAL]                  spidev requests with their
//   WR_BITS_PER_WORD dN 8                   argument or the value returned
//   RD_BITS_PER_WORD dN -> 8
//   WR_MAX_SPEED_HZ dN 2000000 [EINVAL]
//   RD_MAX_SPEED_HZ dN -> 2000000
//   MESSAGE dN len=3 speed_hz=2000000 delay_usecs=0 bits_per_word=8 [01 02 03] -> [AA BB CC]
//       one transfer record: its fields (cs_change, tx_nbits, rx_nbits,
//       word_delay_usecs and pad only when not 0), the bytes sent, the
//       bytes received; "[A5] FAULT EIO" or "[..] EINVAL" when it fails
//   WR_MODE fdN ENOTTY                      a spidev request on a descriptor
//                                           that is no spidev (fdN, or dN)
//   SIGINT <why> | SIGTERM <why>            a self-sent SIGINT (or SIGTERM)
//   EXIT open dN... | EXIT open none        at process exit: i2c and spidev
//                                           descriptors still open
#pragma once

#include <string>
#include <vector>

#define LUXBENCH_EXPORT __attribute__((visibility("default")))

namespace luxbench {

// In-process use (tests linking the library): resets the simulated machine
// (sensor, exported lines, counters, open device files forgotten) with the
// same settings as the environment variables. Returns false and sets
// *error on a bad setting.
LUXBENCH_EXPORT bool reset(const std::string &scenario, const std::string &faults,
                           const std::string &sigint, std::string *error);

// Trace lines recorded since the last reset or take, without timestamps.
LUXBENCH_EXPORT std::vector<std::string> take_log();

// What the SPI far end answers from now on (as LUXBENCH_SPI_ANSWER). A
// reset brings back "echo". Returns false and sets *error on a bad setting.
LUXBENCH_EXPORT bool spi_answer(const std::string &answer_text, std::string *error);

// The GPIO chips the machine shows from now on (as LUXBENCH_GPIO_LAYOUT),
// every line unexported. A reset brings back the default, flat. Returns
// false and sets *error on an unknown name.
LUXBENCH_EXPORT bool gpio_layout(const std::string &name, std::string *error);

LUXBENCH_EXPORT bool line_exported(int line);

} // namespace luxbench
