// The GPIO chips the simulated machine can show in /sys/class/gpio, as the
// Raspberry Pi kernels register them, and where the sensor's INT line is
// wired in each: header GPIO 4. Pure data, shared by the settings' grammar
// (which names are valid) and the machine.
#pragma once

#include <errno.h>

#include <array>
#include <string_view>

namespace luxbench_gpio {

struct Chip {
    const char *label;
    int base;  // the first line's number, in sysfs numbering when the layout has it
    int ngpio;
    int n = 0; // the chip's device number: chip<N>, /dev/gpiochip<N>
    // An odd tree: the base file's text in place of the number (nullptr: the
    // kernel's "%d\n"), or the errno its open fails with (0: it opens).
    const char *base_text = nullptr;
    int base_error = 0;
};

struct Layout {
    const char *name;
    const char *what; // for the runner's --help
    std::array<Chip, 5> chips; // the first `count` are there
    int count;
    int int_line; // sysfs number of the line wired to the sensor's INT
    // The legacy numbering: /sys/class/gpio/export, unexport and
    // gpiochip<base>/ (label, base, ngpio), lines as gpio<number>/. Kernels
    // built without CONFIG_GPIO_SYSFS_LEGACY have none of it.
    bool legacy = true;
    // The per-chip folders chip<N>/ (label, ngpio, export, unexport), whose
    // export takes a line's offset on the chip and makes chip<N>/gpio<offset>/.
    bool per_chip = false;
};

// The sysfs numbers since Linux 6.6 start at 512; before, the SoC's chip sat
// at 0. The Pi 5's header is on RP1, registered after the SoC's four
// gpio-brcmstb chips; the Raspberry Pi device tree makes RP1 gpiochip0 and
// the others 10 to 13. Without the legacy numbering the bases are still
// there inside the kernel, only no longer shown; the class folder lists
// its entries in kernfs's order, not by number.
inline constexpr std::array<Layout, 12> LAYOUTS = {{
    {"flat", "an older kernel: pinctrl-bcm2711 at base 0 (GPIO 4 is 4)",
     {{{"pinctrl-bcm2711", 0, 58}, {"raspberrypi-exp-gpio", 504, 8}}}, 2, 4},
    {"pi4", "a Pi 4 on 6.6: pinctrl-bcm2711 at 512, the expander at 570 (GPIO 4 is 516)",
     {{{"pinctrl-bcm2711", 512, 58}, {"raspberrypi-exp-gpio", 570, 8}}}, 2, 516},
    {"pi5", "a Pi 5 on 6.6: four gpio-brcmstb chips, pinctrl-rp1 at 571 (GPIO 4 is 575)",
     {{{"gpio-brcmstb@107d508500", 512, 32},
       {"gpio-brcmstb@107d508520", 544, 4},
       {"gpio-brcmstb@107d517c00", 548, 17},
       {"gpio-brcmstb@107d517c20", 565, 6},
       {"pinctrl-rp1", 571, 54}}}, 5, 575},
    {"pi5-6.1", "a Pi 5 on 6.1: pinctrl-rp1 at 399 (GPIO 4 is 403)",
     {{{"pinctrl-rp1", 399, 54},
       {"gpio-brcmstb@107d508500", 453, 32},
       {"gpio-brcmstb@107d508520", 485, 4},
       {"gpio-brcmstb@107d517c00", 489, 17},
       {"gpio-brcmstb@107d517c20", 506, 6}}}, 5, 403},
    {"none", "a board without a Pi chip: one gpio-sim chip at 0 (INT on its line 4)",
     {{{"gpio-sim.0-node0", 0, 32}}}, 1, 4},
    {"pi4-nolegacy",
     "a Pi 4 without the legacy numbering: chip0 pinctrl-bcm2711, chip1 the expander "
     "(GPIO 4 is chip0/gpio4)",
     {{{"pinctrl-bcm2711", 512, 58, 0}, {"raspberrypi-exp-gpio", 570, 8, 1}}}, 2, 516, false,
     true},
    {"pi5-nolegacy",
     "a Pi 5 without the legacy numbering: chip10-13 gpio-brcmstb, chip0 pinctrl-rp1 "
     "(GPIO 4 is chip0/gpio4)",
     {{{"gpio-brcmstb@107d508500", 512, 32, 10},
       {"gpio-brcmstb@107d508520", 544, 4, 11},
       {"gpio-brcmstb@107d517c00", 548, 17, 12},
       {"gpio-brcmstb@107d517c20", 565, 6, 13},
       {"pinctrl-rp1", 571, 54, 0}}}, 5, 575, false, true},
    {"none-nolegacy",
     "a board without a Pi chip and without the legacy numbering: chip0 gpio-sim",
     {{{"gpio-sim.0-node0", 512, 32, 0}}}, 1, 516, false, true},
    {"long-base", "pi4, its base file \"00000000000512\" (GPIO 4 is 516)",
     {{{"pinctrl-bcm2711", 512, 58, 0, "00000000000512\n"}, {"raspberrypi-exp-gpio", 570, 8}}}, 2,
     516},
    {"unreadable-base", "pi4, its base file unreadable (EACCES)",
     {{{"pinctrl-bcm2711", 512, 58, 0, nullptr, EACCES},
       {"raspberrypi-exp-gpio", 570, 8}}}, 2, 516},
    {"overlong-base", "pi4, its base file 30 digits long",
     {{{"pinctrl-bcm2711", 512, 58, 0, "000000000000000000000000000512\n"},
       {"raspberrypi-exp-gpio", 570, 8}}}, 2, 516},
    {"no-lines", "pi5, pinctrl-rp1 with ngpio 0",
     {{{"gpio-brcmstb@107d508500", 512, 32}, {"pinctrl-rp1", 571, 0}}}, 2, 575},
}};

// The layout of that name, or nullptr. The first is the default.
inline const Layout *find_layout(std::string_view name)
{
    if (name.empty())
        return &LAYOUTS[0];
    for (const Layout &l : LAYOUTS)
        if (name == l.name)
            return &l;
    return nullptr;
}

} // namespace luxbench_gpio
