#include "src/rm/flash.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/media_placement.h"
#include "src/rm/render_manager.h"
#include "src/rm/save_copy.h"
#include "src/zel/controls/flash_player.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace rm {

namespace {

/// A source naming a local file by path: the text after the colon is the file URL.
constexpr std::wstring_view local_file_prefix = L":file://";

/// Copies at most length characters of the text (no terminator added); the text's full length.
long copy_text(const std::wstring& text, wchar_t* buffer, unsigned length)
{
    const std::size_t count = std::min<std::size_t>(text.size(), length);
    if (buffer && count > 0)
        std::memcpy(buffer, text.data(), count * sizeof(wchar_t));
    return static_cast<long>(text.size());
}

}

rmFlash::rmFlash(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmFlash::~rmFlash()
{
    release_player();
}

void rmFlash::release_player()
{
    m_scripting.set_control(nullptr);
    if (!m_player)
        return;
    // The player may outlive this object for a moment: no listener may reach it any more.
    m_player->reg_fs_command_listener(nullptr, nullptr);
    m_player->destroy();
    m_player.reset();
}

void rmFlash::report_no_decoder()
{
    if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
        scene_manager->report_event(L"no_flash_decoder", nullptr);
}

void* rmFlash::get_extension(int key)
{
    return key == flash_extension_key ? static_cast<rmIFlash*>(this) : nullptr;
}

bool rmFlash::load()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name)
        return false;
    const std::wstring reference = name;
    const MediaPlacement placement = read_media_placement(media);

    release_player();
    // The page's budget holds the player's window at its size.
    if (!recount_control(this, placement.width, placement.height))
        return false;
    m_player = m_maker ? m_maker() : zel::create_flashplayer();
    if (!m_player) {
        report_no_decoder();
        return false;
    }
    m_scripting.set_control(m_player.get());
    m_player->set_name(reference);
    m_player->reg_state_listener(this, nullptr);
    m_player->reg_progress_listener(this, nullptr);
    m_player->reg_fs_command_listener(this, reinterpret_cast<void*>(&on_fs_command));
    if (!m_player->create(placement.x, placement.y, placement.width, placement.height)) {
        release_player();
        report_no_decoder();
        return false;
    }

    const bool fed = answer_or(false, "rmFlash load_movie", [&] {
        if (reference.starts_with(local_file_prefix)) {
            m_player->load_movie(0, reference.substr(1));
            return true;
        }
        res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
        res::resIResource* found = nullptr;
        if (!resources || resources->get_resource(reference.c_str(), &found, 0) != S_OK || !found)
            return false;
        const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
        std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
        if (!stream)
            return false;
        m_player->load_movie(0, stream);
        return true;
    });
    if (!fed)
        return false;

    put_facet_at_depth(m_player, placement.depth);
    m_player->set_visible(placement.visible);
    m_player->set_alpha(placement.alpha);

    const std::pair<long, long> size = m_player->get_size();
    if (size != std::make_pair(placement.width, placement.height))
        m_size.report(media, size.first, size.second);

    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (playback) {
        run_logged("rmFlash load", [&] {
            const long frames = m_player->get_total_frames();
            playback->set_frame_count(frames);
            const long duration = m_player->get_duration();
            playback->set_duration(duration);
            const long frame = playback->requested_frame();
            if (frame > 0)
                m_player->goto_frame(std::min(frame, frames));
            else
                playback->set_current_frame(0);
            const long time = static_cast<long>(playback->requested_time());
            if (time > 0)
                m_player->set_position(std::min(time, duration));
            else
                playback->set_time(0);
            if (duration != 0)
                playback->set_frame_rate(static_cast<long>(static_cast<std::int64_t>(frames) * 1000 / duration));
            if (!playback->playing())
                m_player->stop();
        });
    }
    return true;
}

bool rmFlash::save(const wchar_t*)
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    return name && *name && save_resource_copy(name);
}

void rmFlash::update(std::uint64_t)
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!m_player || !playback)
        return;
    run_logged("rmFlash update", [&] {
        const long position = m_player->get_position();
        if (position != static_cast<long>(playback->requested_time()))
            playback->set_time(position);
        const long frame = m_player->current_frame();
        if (frame != playback->requested_frame()) {
            playback->set_current_frame(frame);
            playback->frame_changed();
            if (frame >= 1 && m_player->get_total_frames() == frame + 1)
                playback->last_frame_reached();
        }
    });
}

void rmFlash::on_topleft_change()
{
    follow_topleft(media, m_player.get());
}

void rmFlash::on_size_change()
{
    if (!m_player)
        return;
    const std::optional<std::pair<long, long>> size = m_size.wanted(media, [this] { return get_native_size(); });
    if (size && m_player->get_size() != *size && recount_control(this, size->first, size->second))
        m_player->set_size(size->first, size->second);
}

void rmFlash::on_depth_change()
{
    follow_depth(media, m_player);
}

void rmFlash::on_visible_change()
{
    follow_visible(media, m_player.get());
}

void rmFlash::on_alpha_change()
{
    follow_alpha(media, m_player.get());
}

std::pair<long, long> rmFlash::get_native_size()
{
    if (!m_player)
        return { 0, 0 };
    return answer_or(std::pair<long, long> { 0, 0 }, "rmFlash get_native_size",
        [&] { return m_player->get_native_size(); });
}

long rmFlash::hit_test(long x, long y)
{
    return facet_hit_test(m_player.get(), x, y);
}

bool rmFlash::copy_to_clipboard()
{
    return m_player && m_player->copy_to_clipboard();
}

zel::Facet* rmFlash::get_facet()
{
    return m_player.get();
}

void rmFlash::on_play_state_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback || !m_player)
        return;
    run_logged("rmFlash play state", [&] {
        if (playback->playing())
            m_player->play();
        else
            m_player->stop();
    });
}

long rmFlash::on_seek_frame()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback)
        return 0;
    if (!m_player)
        return -1;
    run_logged("rmFlash goto_frame", [&] { m_player->goto_frame(playback->requested_frame()); });
    return 0;
}

long rmFlash::on_seek_time()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback)
        return 0;
    if (!m_player)
        return -1;
    run_logged("rmFlash set_position",
        [&] { m_player->set_position(static_cast<long>(playback->requested_time())); });
    return 0;
}

void rmFlash::on_loop_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (playback && m_player)
        run_logged("rmFlash put_loop", [&] { m_player->put_loop(playback->loop()); });
}

long rmFlash::focus()
{
    if (!m_player)
        return -1;
    run_logged("rmFlash set_focus", [&] { m_player->set_focus(); });
    return 0;
}

void rmFlash::set_variable(const wchar_t* name, const wchar_t* value)
{
    if (m_player)
        run_logged("rmFlash set_variable",
            [&] { m_player->set_variable(name ? name : L"", value ? value : L""); });
}

long rmFlash::scale_mode()
{
    return m_player ? answer_or(0L, "rmFlash get_scale_mode", [&] { return long { m_player->get_scale_mode() }; })
                    : 0;
}

void rmFlash::set_scale_mode(long mode)
{
    if (m_player)
        run_logged("rmFlash put_scale_mode", [&] { m_player->put_scale_mode(static_cast<int>(mode)); });
}

long rmFlash::window_mode()
{
    return m_player ? answer_or(0L, "rmFlash get_window_mode", [&] { return long { m_player->get_window_mode() }; })
                    : 0;
}

void rmFlash::set_window_mode(long mode)
{
    if (m_player)
        run_logged("rmFlash put_window_mode", [&] { m_player->put_window_mode(static_cast<int>(mode)); });
}

long rmFlash::get_variable(const wchar_t* name, wchar_t* buffer, unsigned length)
{
    if (!m_player)
        return 0;
    return answer_or(0L, "rmFlash get_variable",
        [&] { return copy_text(m_player->get_variable(name ? name : L""), buffer, length); });
}

long rmFlash::call_function(const wchar_t* request, wchar_t* buffer, unsigned length)
{
    if (!m_player)
        return 0;
    return answer_or(0L, "rmFlash call_function",
        [&] { return copy_text(m_player->call_function(request ? request : L""), buffer, length); });
}

void rmFlash::on_fs_command(void* context, const wchar_t* command, const wchar_t* arguments)
{
    auto* self = static_cast<rmFlash*>(context);
    auto* sink = self->media ? static_cast<plix::plixIFlashSink*>(self->media->object_by_key(flash_extension_key))
                             : nullptr;
    if (sink)
        sink->fs_command(command, arguments);
}

}
