// Home Assistant's discovery documents for one monitor: one device document
// with its three entities (components), and the clean-up of the per-entity
// documents earlier versions of the bridge published.
#pragma once

#include "topics.h"

#include <string>
#include <string_view>
#include <vector>

namespace bridge {

// Who made the documents: Home Assistant shows it, and names it in its log
// when documents conflict.
struct Origin {
    std::string_view sw_version;
    std::string_view support_url; // empty: left out (Home Assistant takes only http(s))
};

struct Document {
    std::string topic, payload;
    bool retain = true;
};

// What to publish, in this order. `first`: the first connection of this
// process, which also hands the entities of the per-entity documents over to
// the device document and then clears those topics, so that an upgrade
// leaves no entity behind; later ones (a reconnect, Home Assistant's
// announcement) send the device document alone.
std::vector<Document> discovery_documents(const Names &names, const Origin &origin, bool first);

// <D>/device/<ID>/config
std::string device_topic(const Names &names);

// The per-entity topics earlier versions used: illuminance, INT line, chip id.
std::vector<std::string> entity_topics(const Names &names);

// Home Assistant's entity ids follow the ids in the documents only in lower
// case, with every run of other characters one '_': the id as it puts it.
std::string entity_slug(std::string_view text);

} // namespace bridge
