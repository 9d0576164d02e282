#include "scormproxy/server_store.h"

#include <stdexcept>

namespace Scorm {

// This build has neither the learner-record server store nor server
// discovery: connecting fails and leaves the current store in place, and a
// search reports its failure.

std::unique_ptr<Backend> makeServerBackend(const std::wstring&, int, const std::wstring&)
{
    throw std::runtime_error("Learner-record server store is not available");
}

std::vector<ServerAddress> Backend::findServers(int)
{
    const char* const text = "Learner-record server discovery is not available";
    recordError(1, L"Learner-record server discovery is not available");
    throw std::runtime_error(text);
}

}
