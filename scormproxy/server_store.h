#pragma once

#include "scormproxy/backend.h"

#include <memory>
#include <string>

namespace Scorm {

/// The store that talks to a learner-record server; throws when it cannot be made.
std::unique_ptr<Backend> makeServerBackend(const std::wstring& host, int port, const std::wstring& path);

}
