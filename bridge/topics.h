// The topics of one monitor: its own under the topic prefix, and Home
// Assistant's under the discovery prefix.
#pragma once

#include <string>

namespace bridge {

struct Names {
    std::string topic_prefix, discovery_prefix, id;

    std::string status() const { return topic_prefix + "/" + id + "/status"; }
    std::string state() const { return topic_prefix + "/" + id + "/state"; }
    std::string chip() const { return topic_prefix + "/" + id + "/chip_id"; }
    // Home Assistant's own availability, "online" when it (re)starts.
    std::string assistant_status() const { return discovery_prefix + "/status"; }
};

} // namespace bridge
