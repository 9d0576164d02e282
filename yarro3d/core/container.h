#pragma once

#include "yarro3d/core/plugin_holder.h"

#include <optional>
#include <set>

namespace yarro3d {

/// The plain container: members ordered by address, each at most once, with a
/// cursor for get_first and get_next. Members survive the container.
class KAV_EXPORT container : public plugin_holder, public isimple_container {
public:
    container() = default;
    ~container() override;

    void add(icontained_object* member) override;
    void remove(icontained_object* member) override;
    icontained_object* get_first() override;
    /// The member after the cursor; at the end null, again and again.
    icontained_object* get_next() override;

    /// Takes every member out of the container. Members are only unlinked,
    /// never destroyed: whoever created them still owns them.
    void clear();

private:
    std::set<icontained_object*> m_members;
    std::optional<icontained_object*> m_cursor;
};

} // namespace yarro3d
