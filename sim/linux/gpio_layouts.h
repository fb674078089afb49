// The GPIO chips the simulated machine can show in /sys/class/gpio, as the
// Raspberry Pi kernels register them, and where the sensor's INT line is
// wired in each: header GPIO 4. Pure data, shared by the settings' grammar
// (which names are valid) and the machine.
#pragma once

#include <array>
#include <string_view>

namespace luxbench_gpio {

struct Chip {
    const char *label;
    int base;
    int ngpio;
};

struct Layout {
    const char *name;
    const char *what; // for the runner's --help
    std::array<Chip, 5> chips; // the first `count` are there
    int count;
    int int_line; // sysfs number of the line wired to the sensor's INT
};

// The sysfs numbers since Linux 6.6 start at 512; before, the SoC's chip sat
// at 0. The Pi 5's header is on RP1, registered after the SoC's four
// gpio-brcmstb chips.
inline constexpr std::array<Layout, 5> LAYOUTS = {{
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
