// luxmon-mqtt: publishes the readings on luxmon's or Solvane's console to an
// MQTT broker, with Home Assistant's discovery documents.
#include "options.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    bridge::Options options;
    auto parsed = bridge::parse_options(args, host, options);
    if (!parsed.ok) {
        std::fprintf(stderr, "luxmon-mqtt: %s\n", parsed.error.c_str());
        return 2;
    }
    if (parsed.help) {
        std::fputs(bridge::usage_text, stdout);
        return 0;
    }
    std::fprintf(stderr, "luxmon-mqtt: not ready yet\n");
    return 1;
}
