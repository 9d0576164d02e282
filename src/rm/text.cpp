#include "src/rm/text.h"

#include "src/interfaces/plix_media_object.h"
#include "src/interfaces/res_interfaces.h"
#include "src/context.h"
#include "src/rm/render_manager.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/zel/font.h"
#include "src/zel/layer.h"
#include "src/zel/render_mng.h"
#include "src/zel/rich_format/rf_facet.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/zel_context.h"

#include <bit>
#include <cwchar>
#include <string>
#include <string_view>

namespace rm {

namespace {

/// The width a document is laid out at when the media gives none.
constexpr long unbounded_width = 32767;

constexpr std::wstring_view declaration = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
constexpr std::wstring_view plain_head = L"<html><head><body><pre>";
constexpr std::wstring_view plain_foot = L"</pre></body></head></html>";

void put_utf16le(std::string& bytes, std::wstring_view text)
{
    // Units lie in memory in little-endian order on the hosts we build for.
    static_assert(std::endian::native == std::endian::little);
    const std::u16string units = kav::to_utf16(text);
    bytes.append(reinterpret_cast<const char*>(units.data()), 2 * units.size());
}

/// The text with '&', '<' and '>' written as character references, so that
/// markup reads it as it stands.
std::wstring escaped(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size());
    for (const wchar_t c : text) {
        switch (c) {
        case L'&':
            out += L"&amp;";
            break;
        case L'<':
            out += L"&lt;";
            break;
        case L'>':
            out += L"&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::shared_ptr<kav::Stream> stream_of(const std::string& bytes)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->reserve(bytes.size());
    if (!bytes.empty())
        stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return stream;
}

/// Changes the style as the record asks; modes outside the listed ones leave their part alone.
void apply_record(const plix::plixTextStyle& record, zel::rf::Style& style)
{
    zel::logical_font& font = style.font;
    if (record.face && *record.face) {
        font.face = kav::from_utf8(record.face);
        font.mask |= zel::logical_font::has_face;
    }
    switch (record.size_mode) {
    case 0:
        if (record.size_value != -1) {
            font.size = zel::unit(record.size_value, zel::unit_pixels);
            font.mask |= zel::logical_font::has_size;
        }
        break;
    case 1:
        font.size = zel::unit(record.size_value, zel::unit_points);
        font.mask |= zel::logical_font::has_size;
        break;
    case 2:
        font.size = zel::unit(record.size_value, zel::unit_pixels);
        font.mask |= zel::logical_font::has_size;
        break;
    default:
        break;
    }
    if (record.weight_mode == 1) {
        font.weight = zel::unit(record.size_value, zel::unit_points);
        font.mask |= zel::logical_font::has_weight;
    } else if (record.weight_mode == 2) {
        font.weight = zel::logical_font::fw_bold;
        font.mask |= zel::logical_font::has_weight;
    }
    if (record.italic_mode == 1) {
        font.style &= ~static_cast<long>(zel::logical_font::italic);
        font.mask |= zel::logical_font::has_style;
    } else if (record.italic_mode == 2) {
        font.style |= zel::logical_font::italic;
        font.mask |= zel::logical_font::has_style;
    }
    switch (record.spacing_mode) {
    case 1:
        style.format.line_height = zel::unit(record.spacing_value, zel::unit_points);
        break;
    case 2:
        style.format.line_height = zel::unit(record.spacing_value, zel::unit_pixels);
        break;
    case 3:
        style.format.line_height = zel::unit(record.spacing_value, zel::unit_percent);
        break;
    default:
        break;
    }
    if (record.alignment >= zel::rf::align_left && record.alignment <= zel::rf::align_justify)
        style.format.alignment = static_cast<std::int32_t>(record.alignment);
    if (record.colour_set)
        style.set_text_colour(255, record.red, record.green, record.blue);
}

/// A copy of the facet's style to change, or the default one when it has none.
std::shared_ptr<zel::rf::Style> style_to_change(const zel::rfFacet& facet)
{
    const std::shared_ptr<zel::rf::Style> current = facet.get_style();
    return current ? std::make_shared<zel::rf::Style>(*current) : zel::rf::create_default_style();
}

zel::RenderMng* render_manager()
{
    return zel::zelContext::instance().render_manager;
}

}

rmText::rmText(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmText::~rmText() = default;

bool rmText::load()
{
    if (!m_facet) {
        const wchar_t* name = media ? media->text_property("name") : nullptr;
        m_facet = std::make_shared<zel::rfFacet>(name);
        update_style();
        update_background();
    }
    plix::plixIText* text = media ? media->text() : nullptr;
    plix::plixISource* source = media ? media->source() : nullptr;
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    m_facet->slice_tail(text ? text->tail() : nullptr);

    if (placement) {
        long x = 0, y = 0, width = 0, height = 0;
        placement->top_left(&x, &y);
        placement->size(&width, &height);
        const long depth = placement->depth();
        m_facet->set_size(width, height);
        m_facet->set_alpha(static_cast<int>(placement->opacity() * 100.0));
        m_facet->set_topleft(x, y);
        m_facet->set_visible(placement->visible());
        // A later load moves the facet rather than putting it on a layer a second time.
        if (zel::RenderMng* manager = render_manager()) {
            if (m_on_layer)
                manager->set_facet_depth(m_facet, depth);
            else
                manager->get_layer(depth, true)->put_facet(m_facet);
            m_on_layer = true;
        }
    }

    bool from_source = false;
    const wchar_t* name = source ? source->name() : nullptr;
    res::resIResourceManager* resources = kav::kavContext::instance().resource_manager;
    res::resIResource* found = nullptr;
    if (name && *name && resources && resources->get_resource(name, &found, 0) == S_OK && found) {
        const std::shared_ptr<res::resIResource> resource(found, [](res::resIResource* r) { r->release(); });
        if (std::shared_ptr<kav::Stream> stream = resource->get_shared_stream(); stream && m_facet->open(stream)) {
            lay_out();
            from_source = true;
        }
    }
    if (!from_source)
        update_text();
    return true;
}

bool rmText::save(const wchar_t* name)
{
    plix::plixISource* source = media ? media->source() : nullptr;
    const wchar_t* source_name = source ? source->name() : nullptr;
    if (source_name && *source_name)
        return save_resource_copy(source_name);
    plix::plixIText* text = media ? media->text() : nullptr;
    const wchar_t* words = text ? text->text() : nullptr;
    if (!words || !*words)
        return false;
    std::string bytes = "\xFF\xFE";
    put_utf16le(bytes, words);
    return save_stream_copy(stream_of(bytes), name);
}

void rmText::update_text()
{
    if (!m_facet)
        return;
    plix::plixIText* text = media ? media->text() : nullptr;
    const wchar_t* words = text ? text->text() : nullptr;
    const std::wstring_view content = words ? std::wstring_view(words) : std::wstring_view();
    std::string bytes;
    if (!content.empty()) {
        if (text->is_plain()) {
            const std::wstring shown = escaped(content);
            bytes.reserve(2 * (declaration.size() + plain_head.size() + shown.size() + plain_foot.size()));
            put_utf16le(bytes, declaration);
            put_utf16le(bytes, plain_head);
            put_utf16le(bytes, shown);
            put_utf16le(bytes, plain_foot);
        } else {
            // The byte-order mark tells the reader the text is UTF-16 whatever it starts with.
            bytes.reserve(2 * content.size() + 2);
            bytes = "\xFF\xFE";
            put_utf16le(bytes, content);
        }
    }
    m_facet->open(stream_of(bytes));
    lay_out();
}

void rmText::update_style()
{
    plix::plixIText* text = media ? media->text() : nullptr;
    const plix::plixTextStyle* record = text ? text->style(0) : nullptr;
    if (!record || !m_facet)
        return;
    const std::shared_ptr<zel::rf::Style> style = style_to_change(*m_facet);
    apply_record(*record, *style);
    m_facet->set_style(style);
    lay_out();
}

void rmText::update_background()
{
    plix::plixIText* text = media ? media->text() : nullptr;
    if (!text || !m_facet)
        return;
    std::uint8_t colour[4] {};
    text->background(colour);
    const std::shared_ptr<zel::rf::Style> style = style_to_change(*m_facet);
    style->set_background(colour[3], colour[0], colour[1], colour[2]);
    m_facet->set_style(style);
}

void rmText::lay_out()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_facet || !placement)
        return;
    long width = 0, height = 0;
    placement->size(&width, &height);
    // The facet's surfaces take its size, which the page's budget must hold;
    // a text that would grow past it keeps no height, and so makes no surface
    // and draws nothing.
    const long facet_width = width == 0 ? unbounded_width : width;
    long facet_height = height;
    auto* manager = dynamic_cast<rmRenderManager*>(render_manager());
    if (manager && !manager->recount_text(this, facet_width, facet_height))
        facet_height = 0;
    m_facet->set_size(facet_width, facet_height);
    m_facet->update(0);

    plix::plixIText* text = media->text();
    const zel::scroll_info axis = m_facet->vertical().get_scroll_info();
    if (text)
        text->set_scroll_range(axis.page, axis.maximum);

    m_facet->use_slice_tail(false);
    const long document_width = m_facet->get_media_width();
    const long document_height = m_facet->get_media_height();
    long reported_width = width;
    long reported_height = height;
    if (width == 0 && height == 0) {
        reported_width = document_width;
        reported_height = document_height;
    } else if (width == 0) {
        reported_width = document_width;
    } else if (width > 0 && (height == 0 || (text && text->height_follows()))) {
        reported_height = document_height;
    } else if (const wchar_t* tail = text ? text->tail() : nullptr; tail && *tail) {
        // A box of fixed size: the tail shows where it cuts the document off.
        m_facet->slice_tail(tail);
        m_facet->use_slice_tail(true);
    }
    if (reported_width == width && reported_height == height)
        return;
    if (text)
        text->set_document_size(document_width, document_height);
    placement->set_size(reported_width, reported_height);
}

void rmText::on_topleft_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_facet || !placement)
        return;
    long x = 0, y = 0;
    placement->top_left(&x, &y);
    m_facet->set_topleft(x, y);
}

void rmText::on_size_change()
{
    lay_out();
}

void rmText::on_depth_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (!m_facet || !placement)
        return;
    if (zel::RenderMng* manager = render_manager()) {
        manager->set_facet_depth(m_facet, placement->depth());
        m_on_layer = true;
    }
}

void rmText::on_visible_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (m_facet && placement)
        m_facet->set_visible(placement->visible());
}

void rmText::on_alpha_change()
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    if (m_facet && placement)
        m_facet->set_alpha(static_cast<int>(placement->opacity() * 100.0));
}

std::pair<long, long> rmText::get_native_size()
{
    if (!m_facet)
        return { 0, 0 };
    return { m_facet->get_media_width(), m_facet->get_media_height() };
}

bool rmText::copy_to_clipboard()
{
    return m_facet && m_facet->copy_to_clipboard();
}

zel::Facet* rmText::get_facet()
{
    return m_facet.get();
}

void rmText::click()
{
    if (!m_facet || !media)
        return;
    const long x = media->int_property("xMouse");
    const long y = media->int_property("yMouse");
    m_facet->on_click(x, y);
}

bool rmText::link_at(long x, long y, void* sink)
{
    const wchar_t* target = m_facet ? m_facet->get_link(x, y) : nullptr;
    if (!target)
        return false;
    if (sink)
        static_cast<rmILinkSink*>(sink)->link(target);
    return true;
}

long rmText::scroll_y()
{
    return m_facet ? m_facet->vertical().get_scroll_info().position : 0;
}

void rmText::set_scroll_y(long position)
{
    if (m_facet)
        m_facet->vertical().do_scroll(zel::scroll_info::set_position, position);
}

long rmText::scroll_x()
{
    return m_facet ? m_facet->horizontal().get_scroll_info().position : 0;
}

void rmText::scroll_to(long position)
{
    set_scroll_y(position);
}

bool rmText::page_down()
{
    if (m_facet)
        m_facet->vertical().do_scroll(zel::scroll_info::page_down, 1);
    return true;
}

bool rmText::page_up()
{
    if (m_facet)
        m_facet->vertical().do_scroll(zel::scroll_info::page_up, 1);
    return true;
}

bool rmText::goto_anchor(const wchar_t* name)
{
    return m_facet && m_facet->goto_anchor(name);
}

}
