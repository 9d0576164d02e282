#pragma once

#include "scormproxy/backend.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Scorm {

/// Where a server search sends its request and where it waits for answers.
struct DiscoveryEndpoints {
    /// IPv4 address in dotted form.
    std::string broadcastAddress = "255.255.255.255";
    uint16_t requestPort = 11815;
    uint16_t answerPort = 11816;
};

/// The endpoints that Backend::findServers uses; the fixed ones unless a test
/// points them elsewhere.
KAV_EXPORT DiscoveryEndpoints& discoveryEndpoints();

/// Broadcasts one request and collects the answers that arrive within
/// timeoutSeconds, in the order received. Every answer uses up at least one
/// second, so at most timeoutSeconds servers are reported. Throws
/// std::runtime_error naming the failed step.
KAV_EXPORT std::vector<ServerAddress> discoverServers(int timeoutSeconds, const DiscoveryEndpoints& endpoints);

/// The port an answer announces: decimal digits after optional white space;
/// anything after them is ignored. False when the text starts otherwise or
/// the number does not fit 16 bits.
KAV_EXPORT bool portFromAnswer(std::string_view answer, uint16_t& port);

}
