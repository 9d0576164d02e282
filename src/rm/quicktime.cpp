#include "src/rm/quicktime.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/media_placement.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "src/zel/controls/media_quicktime_player.h"

#include <algorithm>
#include <any>
#include <string>

namespace rm {

rmQuickTime::rmQuickTime(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmQuickTime::~rmQuickTime()
{
    release_player();
}

void rmQuickTime::release_player()
{
    if (!m_player)
        return;
    // The player may outlive this object for a moment: it must not call the listener any more.
    m_player->advise(nullptr);
    m_player->destroy();
    m_player.reset();
}

plix::plixIQuickTimeSink* rmQuickTime::sink()
{
    return media ? static_cast<plix::plixIQuickTimeSink*>(media->object_by_key(quicktime_extension_key)) : nullptr;
}

void rmQuickTime::report_view(plix::plixIQuickTimeSink& sink)
{
    sink.pan(m_player->pan_angle());
    sink.tilt(m_player->tilt_angle());
    sink.field_of_view(m_player->field_of_view());
}

void* rmQuickTime::get_extension(int key)
{
    return key == quicktime_extension_key ? static_cast<rmIQuickTime*>(this) : nullptr;
}

bool rmQuickTime::load()
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    if (!name || !*name) {
        if (m_player)
            m_player->close_movie();
        return false;
    }
    const std::wstring reference = name;
    const MediaPlacement placement = read_media_placement(media);

    if (!m_player) {
        std::shared_ptr<zel::QuickTimePlayer> player = m_maker ? m_maker() : zel::create_quicktime_player();
        if (!player) {
            if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
                scene_manager->report_event(L"no_quicktime_decoder", nullptr);
            return false;
        }
        player->advise(&m_listener);
        // A player without its window is not kept: the next load tries again.
        if (!player->create(placement.x, placement.y, placement.width, placement.height)) {
            player->advise(nullptr);
            return false;
        }
        m_player = std::move(player);
    }

    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    res::resIResource* found = nullptr;
    if (!resources || resources->get_resource(reference.c_str(), &found, 0) != S_OK || !found)
        return false;
    const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    std::shared_ptr<kav::Stream> stream = read_once(resource->get_shared_stream());
    if (!stream || !m_player->open_movie(stream)) {
        // A player exists, but no back end reads this file.
        if (stream)
            if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
                scene_manager->report_event(L"no_quicktime_decoder", nullptr);
        return false;
    }
    apply_playback();

    put_facet_at_depth(m_player, placement.depth);
    m_player->set_visible(placement.visible);
    m_player->set_alpha(placement.alpha);

    const std::pair<long, long> size = m_player->get_size();
    if (size != std::make_pair(placement.width, placement.height))
        m_size.report(media, size.first, size.second);

    if (plix::plixIQuickTimeSink* quicktime = sink()) {
        quicktime->node(m_player->get_node_id());
        report_view(*quicktime);
    }
    return true;
}

std::shared_ptr<kav::Stream> rmQuickTime::read_once(std::shared_ptr<kav::Stream> stream)
{
    if (!stream)
        return nullptr;
    // The player reads here and there in the movie, and a packaged entry goes
    // back by inflating itself again from its first byte: its bytes are taken
    // once, from start to end, into memory or, past the size a movie may take
    // there, into a file.
    if (stream->size() <= zel::MediaQuickTimePlayer::max_movie_file)
        return kav::create_memory_stream(*stream);
    kav::TmpFile copy;
    if (!copy.create(std::move(stream)))
        return nullptr;
    std::shared_ptr<kav::Stream> file = kav::create_file_stream(static_cast<const std::wstring&>(copy), true);
    // The file goes when the next movie's copy is made, or with this object.
    m_movie_file = std::move(copy);
    return file;
}

void rmQuickTime::apply_playback()
{
    constexpr float full_volume = 256.0f;
    if (plix::plixIPlayback* playback = media ? media->playback() : nullptr)
        m_player->set_loop(playback->loop());
    if (const auto* volume = media ? static_cast<const std::any*>(media->named_value("volume")) : nullptr) {
        if (const int* percent = std::any_cast<int>(volume))
            m_player->volume(static_cast<float>(std::clamp(*percent, 0, 100)) * full_volume / 100.0f);
    }
    if (const auto* rate = media ? static_cast<const std::any*>(media->named_value("rate")) : nullptr) {
        if (const double* value = std::any_cast<double>(rate))
            m_player->set_rate(static_cast<float>(*value));
    }
}

bool rmQuickTime::save(const wchar_t*)
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    return name && *name && save_resource_copy(name);
}

void rmQuickTime::update(std::uint64_t)
{
    if (!m_player)
        return;
    if (plix::plixIQuickTimeSink* quicktime = sink())
        report_view(*quicktime);
}

void rmQuickTime::on_topleft_change()
{
    follow_topleft(media, m_player.get());
}

void rmQuickTime::on_size_change()
{
    if (!m_player)
        return;
    const std::optional<std::pair<long, long>> size = m_size.wanted(media, [this] { return get_native_size(); });
    if (size && m_player->get_size() != *size)
        m_player->set_size(size->first, size->second);
}

void rmQuickTime::on_depth_change()
{
    follow_depth(media, m_player);
}

void rmQuickTime::on_visible_change()
{
    follow_visible(media, m_player.get());
}

void rmQuickTime::on_alpha_change()
{
    follow_alpha(media, m_player.get());
}

std::pair<long, long> rmQuickTime::get_native_size()
{
    return m_player ? m_player->get_native_size() : std::pair<long, long> { 0, 0 };
}

long rmQuickTime::hit_test(long x, long y)
{
    return facet_hit_test(m_player.get(), x, y);
}

bool rmQuickTime::copy_to_clipboard()
{
    return m_player && m_player->copy_to_clipboard();
}

zel::Facet* rmQuickTime::get_facet()
{
    return m_player.get();
}

void rmQuickTime::on_play_state_change()
{
    plix::plixIPlayback* playback = media ? media->playback() : nullptr;
    if (!playback || !m_player)
        return;
    if (playback->playing())
        m_player->play();
    else
        m_player->stop();
}

void rmQuickTime::element_reserved4()
{
    if (m_player)
        m_player->release_mouse(false);
}

void rmQuickTime::element_reserved5()
{
    if (m_player)
        m_player->release_mouse(true);
}

bool rmQuickTime::link_at(long, long, void* sink)
{
    const long hot_spot = m_hot_spot.load();
    if (hot_spot == 0)
        return false;
    if (sink) {
        const std::wstring link = L"qt://hotSpot=" + std::to_wstring(hot_spot);
        static_cast<rmILinkSink*>(sink)->link(link.c_str());
    }
    return true;
}

long rmQuickTime::set_node(long node_id)
{
    if (!m_player)
        return -1;
    m_player->set_node_id(node_id);
    return node();
}

long rmQuickTime::node()
{
    return m_player ? m_player->get_node_id() : -1;
}

double rmQuickTime::pan()
{
    return m_player ? m_player->pan_angle() : 0.0;
}

double rmQuickTime::set_pan(double angle)
{
    return m_player ? m_player->pan_angle(angle) : 0.0;
}

double rmQuickTime::tilt()
{
    return m_player ? m_player->tilt_angle() : 0.0;
}

double rmQuickTime::set_tilt(double angle)
{
    return m_player ? m_player->tilt_angle(angle) : 0.0;
}

double rmQuickTime::field_of_view()
{
    return m_player ? m_player->field_of_view() : 1.0;
}

double rmQuickTime::set_field_of_view(double angle)
{
    return m_player ? m_player->field_of_view(angle) : 1.0;
}

bool rmQuickTime::Listener::on_leaving_node(long node)
{
    if (plix::plixIQuickTimeSink* quicktime = m_owner.sink())
        quicktime->leaving_node(node);
    return true;
}

bool rmQuickTime::Listener::on_entering_node(long node)
{
    if (plix::plixIQuickTimeSink* quicktime = m_owner.sink())
        quicktime->node_entered(node);
    return true;
}

bool rmQuickTime::Listener::on_trigger_hotspot(long hot_spot)
{
    if (plix::plixIQuickTimeSink* quicktime = m_owner.sink())
        quicktime->hot_spot_triggered(hot_spot);
    return true;
}

void rmQuickTime::Listener::on_over_hotspot(long hot_spot, long flags)
{
    plix::plixIQuickTimeSink* quicktime = m_owner.sink();
    if (!quicktime)
        return;
    if (flags == 0) {
        m_owner.m_hot_spot = hot_spot;
        quicktime->hot_spot_entered(hot_spot);
    } else if (flags == 2) {
        m_owner.m_hot_spot = 0;
        quicktime->hot_spot_left(hot_spot);
    }
}

}
