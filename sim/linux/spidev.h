// The SPI device behind /dev/spidev0.0 on the Linux bench: the kernel's
// spidev requests on one device and the far end that answers on MISO.
//
// The preload library owns the descriptors, the faults and the
// trace; this module only plays the requests on an open descriptor, reading
// and writing the caller's memory as the kernel's copy_from/to_user would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace luxbench_spi {

// The controller's limits, as a device tree and a driver would fix them.
struct Settings {
    bool refuse_lsb_first = false;       // no SPI_LSB_FIRST in its mode bits
    uint32_t max_speed_hz = 0;           // a clock above this is refused (0: none)
    std::vector<uint32_t> refused_hz;    // clocks it refuses outright
    uint8_t fixed_bits = 0;              // the only word size it has (0: 1 to 32)
};

// What the far end clocks back, one byte for each byte sent.
struct Answer {
    enum Kind { echo, zero, list } kind = echo;
    std::vector<uint8_t> bytes; // list: answered in order across transfers, then 00
    size_t next = 0;
};

// Name of a spidev request ("WR_MODE", "MESSAGE(1)", ...), or "" for a
// request that is not one.
std::string request_name(unsigned long request);

// The spidev initial clock: the Raspberry Pi's device tree gives 125 MHz.
constexpr uint32_t INITIAL_SPEED_HZ = 125000000;
// spidev's bounce buffer: a message may not move more than this.
constexpr size_t BUFSIZ_BYTES = 4096;

class Device {
public:
    void configure(const Settings &settings);
    void set_answer(const Answer &answer) { answer_ = answer; }

    // One request on an open descriptor called `who` in the trace. With
    // `fail` a message request fails with EIO after its checks, as a
    // controller error would. Returns the request's result, or -1 with
    // *error set; appends the trace lines.
    long ioctl(unsigned long request, unsigned long arg, bool fail, const std::string &who,
               std::vector<std::string> *trace, int *error);

private:
    long message(unsigned long request, const void *arg, bool fail, const std::string &who,
                 std::vector<std::string> *trace, int *error);
    uint8_t answer(uint8_t sent);

    Settings settings_;
    Answer answer_;
    uint32_t mode_ = 0; // the user mode bits of the device
    uint8_t bits_ = 8;
    uint32_t speed_hz_ = INITIAL_SPEED_HZ;
};

} // namespace luxbench_spi
