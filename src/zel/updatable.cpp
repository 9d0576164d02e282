#include "src/zel/updatable.h"

#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

namespace zel {

/// Forwards the render manager's calls to its owner, which holds it as its
/// only strong reference.
class update_proxy : public Updatable {
public:
    explicit update_proxy(Updatable* owner) : m_owner(owner) { }
    void update(std::uint64_t time) override { m_owner->update(time); }

private:
    Updatable* m_owner;
};

Updatable::~Updatable()
{
    m_proxy.reset();
}

void Updatable::update(std::uint64_t)
{
}

void Updatable::start_update()
{
    m_proxy = std::make_shared<update_proxy>(this);
    if (RenderMng* manager = zelContext::instance().render_manager)
        manager->add_updatable(m_proxy);
}

void Updatable::stop_update()
{
    m_proxy.reset();
}

}
