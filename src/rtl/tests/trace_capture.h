#pragma once

#include "src/tests/test_folder.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kav::testing {

/// Points the debugger output at a fresh file in the test's folder and reads it back.
class TraceCapture {
public:
    TraceCapture()
        : m_path((kav::testing::test_folder() / ("trace-" + std::to_string(++s_count) + ".log")).string())
    {
        setenv("KAV_TRACE", m_path.c_str(), 1);
    }
    ~TraceCapture() { setenv("KAV_TRACE", "", 1); }

    std::string text() const
    {
        std::ifstream in(m_path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    static inline int s_count = 0;
    std::string m_path;
};

}
