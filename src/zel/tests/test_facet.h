/*
 * Gives tests a facet whose calls can be read back as text: drawing, notifications and freeing
 * each append a line to a log that several facets may share, so the order of the lines is the
 * order of the calls. Depth changes are only counted, in the facet itself. The log guards its
 * lines with a mutex, so a test may take them while another thread draws.
 */
#pragma once

// A facet for tests: drawing appends its name to a shared log, and it can be
// told to throw.

#include "src/zel/events.h"
#include "src/zel/facet.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace zel::test {

class Log {
public:
    void add(std::string line)
    {
        std::lock_guard lock(m_lock);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> take()
    {
        std::lock_guard lock(m_lock);
        // Taking also empties the log, so each call gives just the lines added since the one
        // before.
        return std::exchange(m_lines, {});
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

class TestFacet : public Facet {
public:
    TestFacet(std::shared_ptr<Log> log, std::string name) : m_log(std::move(log)), m_name(std::move(name)) { }

    void render(RenderDevice&) override
    {
        // Both throws come before the log line, so a drawing that fails leaves no name behind.
        if (throws_std)
            throw std::runtime_error("facet " + m_name + " fails");
        if (throws_other)
            throw 42;
        m_log->add(m_name);
    }
    void on_notification(const notification_event* event) override
    {
        m_log->add(m_name + " notified " + std::to_string(event->param));
    }
    void free_resources() override { m_log->add(m_name + " freed"); }
    void on_depth_change() override { ++depth_changes; }

    bool throws_std = false;
    bool throws_other = false;
    int depth_changes = 0;

private:
    std::shared_ptr<Log> m_log;
    std::string m_name;
};

}
