#pragma once

// A scene manager for tests and benchmarks that does nothing: each operation
// returns at once and each composition is empty. Fakes derive from it and
// override only the operations they watch.

#include "src/interfaces/plix_scene_manager.h"

#include <cstdint>

namespace plix_test {

class QuietSceneManager : public plix::plixISceneManager {
public:
    void load_document(const wchar_t*) override { }
    void reserved1() override { }
    void module_opened() override { }
    void reserved3() override { }
    void reserved4() override { }
    void set_state(int) override { }
    void update(std::uint64_t, int*) override { }
    plix::plixIMediaObject* get_composition_a() override { return nullptr; }
    plix::plixIMediaObject* get_composition_b() override { return nullptr; }
    void reserved9() override { }
    void reserved10() override { }
    void reserved11() override { }
    void reserved12() override { }
    void reserved13() override { }
    plix::plixIMediaObject* get_composition_c() override { return nullptr; }
    void on_activate() override { }
    void on_deactivate() override { }
    void report_event(const wchar_t*, ...) override { }
    void report_resource_event(const wchar_t*, ...) override { }
    void module_opening() override { }

protected:
    ~QuietSceneManager() = default;
};

}
