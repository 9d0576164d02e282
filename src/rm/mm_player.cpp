#include "src/rm/mm_player.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "src/rtl/trace.h"
#include "src/zel/facet.h"
#include "src/zel/mm_player.h"
#include "src/zel/render_mng.h"
#include "src/zel/zel_context.h"

#include <any>
#include <cstdint>

namespace rm {

namespace {

/// The source named in the trace lines of a volume that is no number.
constexpr const char* trace_source = "src\\rm\\rmMMPlayer";
constexpr long set_value_line = 148;
constexpr long load_line = 233;

/// Takes the volume from the value; a value of another kind (or none, as on
/// most media) writes the trace line of a failed cast and leaves the player as
/// it is. Nothing is thrown for it: the line is the same, and every load of a
/// media object without a volume comes this way.
void set_volume(zel::MMPlayer& player, const std::any& value, long line)
{
    if (const int* volume = std::any_cast<int>(&value))
        player.volum(static_cast<short>(*volume));
    else
        kav::trace_catch(std::bad_any_cast().what(), trace_source, line);
}

}

rmMMPlayer::rmMMPlayer(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmMMPlayer::~rmMMPlayer()
{
    if (m_player)
        m_player->close();
}

rmIVisual* rmMMPlayer::get_visual()
{
    return m_player && m_player->is_video_present() ? this : nullptr;
}

rmIElement* rmMMPlayer::get_element()
{
    return m_player && m_player->is_video_present() ? this : nullptr;
}

bool rmMMPlayer::load()
{
    if (!m_player) {
        m_player = std::make_shared<zel::MMPlayer>();
        m_player->volum(75);
        if (zel::RenderMng* manager = zel::zelContext::instance().render_manager)
            manager->add_updatable(m_player);
    } else {
        m_player->close();
    }
    m_was_playing = false;
    m_end_count = end_frames;

    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    if (!name || !*name || !resources)
        return false;
    res::resIResource* found = nullptr;
    if (resources->get_resource(name, &found, 0) != S_OK || !found)
        return false;
    const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
    if (!stream)
        return false;
    const std::wstring stream_name = stream->name();
    stream = kav::create_memory_stream(*stream);

    long x = 0, y = 0, width = -1, height = -1, depth = 0;
    int alpha = 100;
    bool visible = true;
    plix::plixIPlacement* placement = media->placement();
    if (placement) {
        placement->top_left(&x, &y);
        placement->size(&width, &height);
        depth = placement->depth();
        alpha = static_cast<int>(placement->opacity() * 100.0);
        visible = placement->visible();
    }
    m_size_given = width > 0 || height > 0;

    if (const auto* volume = static_cast<const std::any*>(media->named_value("volume")))
        set_volume(*m_player, *volume, load_line);
    else
        set_volume(*m_player, std::any(), load_line);

    if (m_video_off)
        m_player->disable_video(true);
    if (m_audio_off)
        m_player->disable_audio(true);

    if (!m_player->open(std::move(stream), -1, -1)) {
        if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
            scene_manager->report_event(L"no_stream_decoder", stream_name.c_str(), nullptr);
        return false;
    }

    // A video left unshown keeps its facets off the layers.
    if (placement && m_player->is_video_present()) {
        m_player->set_topleft(x, y, -1);
        m_player->set_depth(depth, -1);
        if (std::shared_ptr<zel::Facet> facet = m_player->get_facet(0)) {
            facet->set_alpha(alpha);
            facet->set_visible(visible);
        }
        const std::pair<long, long> native = m_player->get_native_size(-1);
        if (std::make_pair(width, height) != native) {
            if (width < 1)
                width = native.first;
            if (height < 1)
                height = native.second;
            m_player->set_size(width, height, -1);
            m_reporting_size = true;
            placement->set_size(width, height);
            m_reporting_size = false;
        }
    }

    if (plix::plixIPlayback* playback = media->playback()) {
        const long duration = static_cast<long>(static_cast<std::int32_t>(m_player->duration(-1)));
        const long frames = static_cast<long>(static_cast<std::int32_t>(m_player->frames()));
        playback->set_duration(duration);
        playback->set_frame_count(frames);
        playback->set_time(duration == -1 ? -1 : 0);
        playback->set_current_frame(frames == -1 ? -1 : 0);
        if (frames != -1 && duration != 0)
            playback->set_frame_rate(static_cast<std::int32_t>(frames) * 1000 / static_cast<std::int32_t>(duration));
        if (playback->playing())
            m_player->play();
        m_was_playing = m_player->is_play();
    }
    return true;
}

bool rmMMPlayer::save(const wchar_t*)
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    return name && *name && save_resource_copy(name);
}

void rmMMPlayer::update(std::uint64_t)
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!m_player || !playback)
        return;
    if (m_player->is_play() && playback->playing()) {
        const long time = static_cast<long>(playback->requested_time());
        const long frame = playback->requested_frame();
        const long position = static_cast<long>(static_cast<std::int32_t>(m_player->position(-1)));
        if (time != position)
            playback->set_time(position);
        const long at_frame = static_cast<long>(static_cast<std::int32_t>(m_player->position_frames(-1)));
        if (frame != at_frame) {
            playback->set_current_frame(at_frame);
            playback->frame_changed();
        }
        m_was_playing = true;
        // The end counts once the position has stayed at or past the length
        // for two frames in a row; each object keeps its own count.
        if (static_cast<std::uint64_t>(static_cast<std::int64_t>(position)) < m_player->duration(-1)) {
            m_end_count = end_frames;
        } else {
            playback->set_time(position - 1);
            --m_end_count;
        }
        if (m_end_count <= 0) {
            m_end_count = end_frames;
            playback->last_frame_reached();
            if (!playback->playing()) {
                m_player->pause();
                m_was_playing = false;
            }
            playback->set_time(static_cast<long>(static_cast<std::int32_t>(m_player->position(-1))));
        }
    } else if (m_was_playing && !m_player->is_play()) {
        // The player stopped by itself.
        playback->last_frame_reached();
        m_was_playing = false;
    }
}

void rmMMPlayer::set_value(const std::string& name, const std::any& value)
{
    if (name == "volume" && m_player)
        set_volume(*m_player, value, set_value_line);
}

std::any rmMMPlayer::get_value(const std::string& name)
{
    if (name != "volume")
        return {};
    return std::any(m_player ? static_cast<int>(m_player->volum()) : 0);
}

void rmMMPlayer::on_topleft_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_player || !placement)
        return;
    long x = 0, y = 0;
    placement->top_left(&x, &y);
    m_player->set_topleft(x, y, -1);
}

void rmMMPlayer::on_size_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_player || !placement)
        return;
    long width = 0, height = 0;
    placement->size(&width, &height);
    if (!m_reporting_size && (width == 0 || height == 0)) {
        const std::pair<long, long> native = get_native_size();
        if (width == 0)
            width = native.first;
        if (height == 0)
            height = native.second;
        m_reporting_size = true;
        placement->set_size(width, height);
        m_reporting_size = false;
    }
    const std::shared_ptr<zel::Facet> facet = m_player->get_facet(0);
    if (facet && facet->get_size() != std::make_pair(width, height))
        m_player->set_size(width, height, -1);
    if (!m_reporting_size)
        m_size_given = width > 0 || height > 0;
}

void rmMMPlayer::on_depth_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (m_player && placement && m_player->is_video_present())
        m_player->set_depth(placement->depth(), -1);
}

void rmMMPlayer::on_visible_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_player || !placement)
        return;
    const bool visible = placement->visible();
    for (unsigned index = 0; std::shared_ptr<zel::Facet> facet = m_player->get_facet(index); ++index)
        facet->set_visible(visible);
}

void rmMMPlayer::on_alpha_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_player || !placement)
        return;
    const int alpha = static_cast<int>(placement->opacity() * 100.0);
    for (unsigned index = 0; std::shared_ptr<zel::Facet> facet = m_player->get_facet(index); ++index)
        facet->set_alpha(alpha);
}

std::pair<long, long> rmMMPlayer::get_native_size()
{
    return m_player ? m_player->get_native_size(-1) : std::pair<long, long>(0, 0);
}

void rmMMPlayer::crop(long x, long y, long width, long height)
{
    if (!m_player || width == 0 || height == 0)
        return;
    const std::shared_ptr<zel::Facet> facet = m_player->get_facet(0);
    if (!facet)
        return;
    facet->crop(x, y, width, height);
    if (plix::plixIPlacement* placement = media ? media->placement() : nullptr) {
        m_reporting_size = true;
        placement->set_size(width, height);
        m_reporting_size = false;
    }
}

long rmMMPlayer::hit_test(long x, long y)
{
    const std::shared_ptr<zel::Facet> facet = m_player ? m_player->get_facet(0) : nullptr;
    if (!facet)
        return -1;
    return facet->test_alpha(x, y) <= 10 ? 0 : -1;
}

bool rmMMPlayer::copy_to_clipboard()
{
    const std::shared_ptr<zel::Facet> facet = m_player ? m_player->get_facet(0) : nullptr;
    return facet && facet->copy_to_clipboard();
}

zel::Facet* rmMMPlayer::get_facet()
{
    return m_player ? m_player->get_facet(0).get() : nullptr;
}

void rmMMPlayer::on_play_state_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback || !m_player)
        return;
    if (playback->playing())
        m_player->play();
    else
        m_player->pause();
    m_was_playing = m_player->is_play();
}

long rmMMPlayer::on_seek_frame()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback || !m_player)
        return 0;
    const long frame = playback->requested_frame();
    if (frame != -1)
        m_player->seek_frames(static_cast<std::uint64_t>(frame), -1);
    return 0;
}

long rmMMPlayer::on_seek_time()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback || !m_player)
        return 0;
    const long time = static_cast<long>(playback->requested_time());
    if (time != -1)
        m_player->seek(static_cast<std::uint64_t>(time), -1);
    return 0;
}

}
