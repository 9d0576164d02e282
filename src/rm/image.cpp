#include "src/rm/image.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/plix_scene_manager.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/render_manager.h"
#include "src/rm/rm_log.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/zel/facet.h"
#include "src/zel/il/bitmap_image.h"
#include "src/zel/il/image_decoder.h"
#include "src/zel/layer.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/texture.h"
#include "src/zel/zel_context.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

namespace rm {

namespace {

constexpr long argb_pixels = 0x10000009;

/// A facet that carries the name of what it shows.
class NamedFacet : public zel::Facet {
public:
    explicit NamedFacet(const std::wstring& name) { _name = name; }
};

/// The media's placement as one record; what a media object without a
/// placement shows: at (0, 0), depth 0, visible, opaque, sized by the picture.
struct Placement {
    long x = 0;
    long y = 0;
    long depth = 0;
    int alpha = 100;
    bool visible = true;
    long width = 0;
    long height = 0;
};

int alpha_percent(double opacity)
{
    return static_cast<int>(opacity * 100.0);
}

Placement read_placement(plix::plixIMediaObject* media)
{
    Placement placement;
    plix::plixIPlacement* source = media ? media->placement() : nullptr;
    if (!source)
        return placement;
    source->top_left(&placement.x, &placement.y);
    placement.depth = source->depth();
    placement.alpha = alpha_percent(source->opacity());
    placement.visible = source->visible();
    source->size(&placement.width, &placement.height);
    return placement;
}

zel::RenderMng* render_manager()
{
    return zel::zelContext::instance().render_manager;
}

}

rmImage::rmImage(plix::plixIMediaObject* media) : rmVisibleObject(media) { }

std::shared_ptr<zel::Facet> rmImage::make_facet(const std::wstring& name)
{
    return std::make_shared<NamedFacet>(name);
}

rmImage::~rmImage() = default;

std::wstring rmImage::source_name() const
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* name = source ? source->name() : nullptr;
    return name ? std::wstring(name) : std::wstring();
}

void rmImage::report_size(long width, long height)
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!placement)
        return;
    m_reporting_size = true;
    placement->set_size(width, height);
    m_reporting_size = false;
}

void rmImage::put_on_layer(long depth)
{
    if (zel::RenderMng* manager = render_manager())
        manager->get_layer(depth, true)->put_facet(m_facet);
}

bool rmImage::count_picture(const zel::ImageDecoder* decoder)
{
    auto* manager = dynamic_cast<rmRenderManager*>(render_manager());
    if (!manager)
        return true;
    if (!decoder)
        return manager->recount_picture(this, 0, 0, 0, 0);
    const zel::decoder_param& picture = decoder->description();
    return manager->recount_picture(this, picture.width, picture.height, picture.type, picture.frames);
}

std::shared_ptr<zel::BitmapImage> rmImage::decode(const std::wstring& name)
{
    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    res::resIResource* found = nullptr;
    if (!resources || resources->get_resource(name.c_str(), &found, 0) != S_OK || !found)
        return nullptr;
    const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
    std::shared_ptr<kav::Stream> stream = resource->get_shared_stream();
    if (!stream)
        return nullptr;
    try {
        std::shared_ptr<zel::ImageDecoder> decoder = zel::ImageDecoder::create(stream, nullptr);
        if (!decoder) {
            if (plix::plixISceneManager* scene_manager = kav::kavContext::instance().scene_manager)
                scene_manager->report_event(L"no_image_decoder", stream->name().c_str(), nullptr);
            return nullptr;
        }
        if (!count_picture(decoder.get()))
            return nullptr;
        auto picture = std::dynamic_pointer_cast<zel::BitmapImage>(decoder->decode_frame());
        if (!picture) {
            count_picture(nullptr);
            return nullptr;
        }
        // The frames decoded count, where the header left their count open.
        if (!count_picture(decoder.get()))
            return nullptr;
        return picture;
    } catch (const std::exception& e) {
        // A picture the decoder takes but cannot read shows nothing, as one without a decoder.
        rm_log("Error: can`t decode image %s: %s\n", kav::to_utf8(name).c_str(), e.what());
        count_picture(nullptr);
        return nullptr;
    }
}

bool rmImage::load()
{
    const bool first = !m_facet;
    m_facet.reset();
    count_picture(nullptr);
    const std::wstring name = source_name();
    m_native_size = { 0, 0 };
    std::shared_ptr<zel::BitmapImage> picture;
    if (!name.empty())
        picture = decode(name);
    if (picture)
        m_native_size = { picture->width(), picture->height() };

    Placement placement = read_placement(media);
    // A size taken from the previous picture gives way to the new picture's.
    if (!first && placement.width > 0 && placement.height > 0 && !m_size_given && !name.empty())
        placement.width = placement.height = 0;

    m_facet = make_facet(name);
    m_facet->set_topleft(placement.x, placement.y);
    if (picture)
        m_facet->put_image(picture, true);
    else
        m_facet->refresh_texture(nullptr);
    m_facet->set_alpha(placement.alpha);
    m_facet->set_visible(placement.visible);
    if (picture) {
        if (placement.width > 0 || placement.height > 0)
            m_size_given = true;
        if (placement.width == 0)
            placement.width = picture->width();
        if (placement.height == 0)
            placement.height = picture->height();
    }
    report_size(placement.width, placement.height);
    put_on_layer(placement.depth);
    collect_plugins();
    attach_plugins();
    if (plix::plixISource* source = media ? media->source() : nullptr)
        source->set_loaded(false);
    return true;
}

bool rmImage::save(const wchar_t*)
{
    const std::wstring name = source_name();
    return !name.empty() && save_resource_copy(name.c_str());
}

long rmImage::get_value(const char* name, short* out, void*)
{
    if (!m_facet || !name)
        return 0;
    long value = 0;
    if (std::strcmp(name, "MEDIAWIDTH") == 0)
        value = m_native_size.first;
    else if (std::strcmp(name, "MEDIAHEIGHT") == 0)
        value = m_native_size.second;
    else
        return 0;
    if (out)
        *out = static_cast<short>(value);
    return value;
}

void* rmImage::get_pointer(const char* name)
{
    if (!m_facet || !name || std::strcmp(name, "LPDIRECT3DTEXTURE8") != 0)
        return nullptr;
    std::shared_ptr<zel::Texture> texture = m_facet->get_texture();
    return texture ? texture->native_handle() : nullptr;
}

void rmImage::on_topleft_change()
{
    if (!m_facet)
        return;
    const Placement placement = read_placement(media);
    m_facet->set_topleft(placement.x, placement.y);
}

void rmImage::on_size_change()
{
    if (!m_facet)
        return;
    Placement placement = read_placement(media);
    long width = placement.width;
    long height = placement.height;
    if (!m_reporting_size && (width == 0 || height == 0)) {
        if (width == 0)
            width = m_native_size.first;
        if (height == 0)
            height = m_native_size.second;
        report_size(width, height);
    }
    if (m_facet->get_size() != std::make_pair(width, height))
        m_facet->set_size(width, height);
    if (!m_reporting_size)
        m_size_given = width > 0 || height > 0;
}

void rmImage::on_depth_change()
{
    if (!m_facet)
        return;
    if (zel::RenderMng* manager = render_manager())
        manager->set_facet_depth(m_facet, read_placement(media).depth);
}

void rmImage::on_visible_change()
{
    if (m_facet)
        m_facet->set_visible(read_placement(media).visible);
}

void rmImage::on_alpha_change()
{
    if (m_facet)
        m_facet->set_alpha(read_placement(media).alpha);
}

std::pair<long, long> rmImage::get_native_size()
{
    return m_facet ? m_native_size : std::make_pair(0L, 0L);
}

void rmImage::crop(long x, long y, long width, long height)
{
    if (!m_facet || width == 0 || height == 0)
        return;
    m_facet->crop(x, y, width, height);
    report_size(width, height);
}

kav::Rect rmImage::get_crop_rect()
{
    kav::Rect rect(0, 0, 0, 0);
    if (m_facet)
        m_facet->crop_rect(rect);
    return rect;
}

long rmImage::hit_test(long x, long y)
{
    if (!m_facet)
        return -1;
    return m_facet->test_alpha(x, y) <= 10 ? 0 : -1;
}

bool rmImage::copy_to_clipboard()
{
    return m_facet && m_facet->copy_to_clipboard();
}

void rmImage::snapshot(plix::plixIMediaObject** listed, long left, long top, long right, long bottom)
{
    if (!m_facet)
        return;
    std::vector<plix::plixIMediaObject*> visible;
    for (plix::plixIMediaObject** item = listed; item && *item; ++item) {
        plix::plixIPlacement* placement = (*item)->placement();
        if (placement && placement->visible())
            visible.push_back(*item);
    }
    kav::Rect area(left, top, right, bottom);
    if (area.is_null()) {
        for (plix::plixIMediaObject* item : visible) {
            const Placement placement = read_placement(item);
            const kav::Rect own(placement.x, placement.y, placement.x + placement.width,
                placement.y + placement.height);
            kav::Rect both;
            both.union_rect(area, own);
            area = both;
        }
    }
    // Deepest first, as the screen draws them, so that the front facet covers the deeper one.
    std::vector<zel::Facet*> facets;
    for (plix::plixIMediaObject* item : visible) {
        rmIRenderObject* object = item->render_object;
        rmIVisual* visual = object ? object->get_visual() : nullptr;
        zel::Facet* facet = visual ? visual->get_facet() : nullptr;
        if (!facet)
            continue;
        auto place = std::find_if(facets.begin(), facets.end(), [&](zel::Facet* listed_facet) {
            return listed_facet->is_deep(*facet);
        });
        facets.insert(place, facet);
    }

    zel::RenderMng* manager = render_manager();
    std::shared_ptr<zel::RenderDevice> device = manager ? manager->get_device() : nullptr;
    std::shared_ptr<zel::TextureManager> textures = zel::zelContext::instance().texture_manager;
    if (!device || !textures)
        return;
    const kav::Rect screen = device->get_device_rect();
    if (screen.empty())
        return;
    kav::Rect clipped;
    clipped.intersect(area, screen);
    area = clipped;
    if (area.empty())
        return;
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (facets.empty()) {
        if (placement)
            placement->set_size(area.width(), area.height());
        m_facet->refresh_texture(nullptr);
        m_native_size = { area.width(), area.height() };
        return;
    }
    std::shared_ptr<zel::Texture> drawn = textures->create(L"Snapshot texture", screen.width(), screen.height(),
        argb_pixels, zel::texture_2d, 1, 1, 1.0f, 1);
    if (!drawn)
        return;
    {
        zel::render_target target(*device, drawn, 0, 0);
        device->begin_frame(false, 0, 0, 0, 0);
        device->set_state(zel::RenderDevice::state_alpha_blend, 1);
        device->set_state(zel::RenderDevice::state_alpha_mask, 1);
        for (zel::Facet* facet : facets)
            facet->render(*device);
    }
    std::shared_ptr<zel::Texture> picture = textures->create(L"image snapshot texture", area.width(), area.height(),
        argb_pixels, zel::texture_2d, 0, 1, 1.0f, 1);
    if (picture) {
        picture->copy_from(drawn, &area, nullptr);
        if (placement)
            placement->set_size(area.width(), area.height());
        m_facet->put_texture(picture, true);
    }
    m_native_size = { area.width(), area.height() };
}

}
