#pragma once

// A face-expression pack (mouth shapes, blinks, moods) loaded from a pack file;
// characters show its expressions through their face controllers.

#include "yarro3d/core/motion.h"
#include "yarro3d/core/plugin_holder.h"

#include <cstdint>

namespace yarro3d {

struct _FACEExpression;
struct _FACEExpressionsPack;

/// A visemes object as the host sees it: nothing beyond the base pair.
class KAV_EXPORT ivisemes : public ibase {
protected:
    ~ivisemes() = default;
};

class KAV_EXPORT visemes : public plugin_holder, public ivisemes, public iloadable {
public:
    visemes() = default;
    ~visemes() override;

    void release() override;
    /// ibase, iloadable, ivisemes.
    bool query_interface(const _Y3DGUID* iid, void** out) override;
    /// Reads the pack through the current engine's resource library; true when
    /// it holds at least one expression (a pack without any is kept).
    bool load(const char* name) override;

    /// The expression for index -1 (the pack's base entry) to count - 1; null
    /// outside, or without a pack.
    _FACEExpression* get_expression(int index) const;
    int32_t get_count() const { return m_count; }
    /// The pack's table, null until loaded.
    const _FACEExpressionsPack* get_pack() const { return m_pack; }

    iloadable* as_iloadable() { return this; }
    ivisemes* as_ivisemes() { return this; }

private:
    void free_pack();

    int32_t m_count = 0;
    _FACEExpressionsPack* m_pack = nullptr;
};

} // namespace yarro3d
