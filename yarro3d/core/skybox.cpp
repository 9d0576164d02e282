/*
 * Keeps a box centred on the scene camera, so that moving the camera brings no side of it nearer.
 * advance stores the eye as the object's position, while draw reads the eye again and builds its
 * own world matrix from it.
 */
#include "yarro3d/core/skybox.h"

#include "yarro3d/cal3d/model.h"
#include "yarro3d/core/camera.h"
#include "yarro3d/core/engine.h"
#include "yarro3d/core/scene.h"
#include "yarro3d/render/renderer.h"

namespace yarro3d {

namespace {

icamera* scene_camera(iscene* s)
{
    return s ? s->get_camera() : nullptr;
}

} // namespace

skybox::skybox()
{
    m_flags = object_flag::background | object_flag::moved;
}

void skybox::advance(float)
{
    if (icamera* camera = scene_camera(m_scene))
        set_position(camera->get_eye());
}

int skybox::draw()
{
    icamera* camera = scene_camera(m_scene);
    renderer* r = get_renderer();
    if (!camera || !r || !m_loaded)
        return 0;
    // An identity matrix with the eye as translation: rotation or scale set on the object has no
    // effect here.
    D3DMATRIX world {};
    world._11 = world._22 = world._33 = world._44 = 1.0f;
    const CalVector eye = camera->get_eye();
    world._41 = eye.x;
    world._42 = eye.y;
    world._43 = eye.z;
    r->set_transform(D3DTS_WORLD, &world);
    if (sstatistic* statistic = get_statistic(); statistic && m_model)
        statistic->faces += m_model->getFaceCount();
    apply_blend_states();
    apply_lights();
    r->set_z_enable(2);
    // beginRendering serves as a test and is closed again before draw_submeshes. Both ways out set
    // the depth mode back to 1 for later objects.
    model_renderer* cal_renderer = m_model ? m_model->getRenderer() : nullptr;
    if (!cal_renderer || !cal_renderer->beginRendering()) {
        r->set_z_enable(1);
        return 0;
    }
    cal_renderer->endRendering();
    draw_submeshes();
    r->set_z_enable(1);
    return 1;
}

int skybox::intersect(const _box3d&, const CalVector&, float*, CalVector&, CalVector&)
{
    return no_hit;
}

} // namespace yarro3d
