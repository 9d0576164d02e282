#include "src/rm/edit_control.h"

#include "src/interfaces/plix_media_object.h"
#include "src/rm/media_placement.h"
#include "src/rm/render_manager.h"
#include "src/rm/save_copy.h"
#include "src/rtl/stream.h"
#include "src/rtl/unicode.h"
#include "src/zel/controls/edit_control.h"
#include "src/zel/font.h"

#include <cstdint>
#include <string>

namespace rm {

namespace {

void* as_listener(auto function)
{
    return reinterpret_cast<void*>(function);
}

/// The edit style bits of the record's alignment; 0 for an alignment the field keeps.
unsigned long alignment_style(long alignment)
{
    switch (alignment) {
    case 1: // left
    case 4: // justify: a field cannot justify, it stays left
        return 1;
    case 2: // right
        return 2;
    case 3: // centre
        return 4;
    default:
        return 0;
    }
}

zel::logical_font font_of(const plix::plixTextStyle& record)
{
    zel::logical_font font;
    if (record.face && *record.face)
        font.face = kav::from_utf8(record.face);
    if (record.size_mode == 2)
        font.size = zel::unit(record.size_value, zel::unit_pixels);
    else if (record.size_mode == 1)
        font.size = zel::unit(record.size_value, zel::unit_points);
    if (record.weight_mode == 1)
        font.weight = zel::unit(record.size_value, zel::unit_points);
    else if (record.weight_mode == 2)
        font.weight = zel::logical_font::fw_bold;
    if (record.italic_mode == 1)
        font.style = 0;
    else if (record.italic_mode == 2)
        font.style = zel::logical_font::italic;
    return font;
}

/// The field's paper takes the background of the media's text sub-object; one
/// of alpha 0 is none, and the field keeps the paper it has.
void apply_background(plix::plixIMediaObject* media, zel::EditControl& control)
{
    plix::plixIText* text = media ? media->text() : nullptr;
    if (!text)
        return;
    std::uint8_t colour[4] {};
    text->background(colour);
    if (colour[3] != 0)
        control.set_bkg_color(colour[3], colour[0], colour[1], colour[2]);
}

}

rmEditControl::rmEditControl(plix::plixIMediaObject* media) : rmRenderObject(media) { }

rmEditControl::~rmEditControl()
{
    release_control();
}

void rmEditControl::release_control()
{
    if (!m_control)
        return;
    // The field may outlive this object for a moment: no listener may reach it any more.
    m_control->reg_key_down_listener(nullptr, nullptr);
    m_control->destroy();
    m_control.reset();
}

bool rmEditControl::load()
{
    if (plix::plixISource* source = media ? media->source() : nullptr) {
        const wchar_t* name = source->name();
        if (!name || !*name)
            return false;
    }
    const MediaPlacement placement = read_media_placement(media);

    release_control();
    if (!recount_control(this, placement.width, placement.height))
        return false;
    m_control = zel::create_edit_control();
    if (!m_control)
        return false;
    m_control->reg_key_down_listener(this, as_listener(&on_key_down));
    m_control->reg_set_focus_listener(this, as_listener(&on_set_focus));
    m_control->reg_kill_focus_listener(this, as_listener(&on_kill_focus));
    update_style();
    if (!m_control->create(placement.x, placement.y, placement.width, placement.height)) {
        release_control();
        return false;
    }
    update_text();
    m_control->set_visible(placement.visible);
    put_facet_at_depth(m_control, placement.depth);
    // The line height is known only once the window exists, so a field that
    // follows one line reports it here too.
    plix::plixIEdit* edit = media ? media->edit() : nullptr;
    if (placement.present && (placement.height == 0 || (edit && edit->one_line())))
        report_one_line(placement.width);
    return true;
}

void rmEditControl::report_one_line(long width)
{
    plix::plixIPlacement* placement = media ? media->placement() : nullptr;
    const long height = m_control ? m_control->get_line_height() : 0;
    // Before the window exists the height is unknown: nothing is reported.
    if (placement && height > 0)
        placement->set_size(width, height);
}

bool rmEditControl::save(const wchar_t*)
{
    plix::plixIText* text = media ? media->text() : nullptr;
    const wchar_t* words = text ? text->text() : nullptr;
    if (!words || !*words)
        return false;
    const std::u16string units = kav::to_utf16(words);
    std::string bytes = "\xFF\xFE";
    bytes.reserve(2 + 2 * units.size());
    for (const char16_t unit : units) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(bytes.data(), bytes.size());
    stream->rseek(0, kav::seek_begin);
    return save_stream_copy(stream, nullptr);
}

void rmEditControl::update_text()
{
    if (m_updating_text)
        return;
    m_updating_text = true;
    auto* value = media ? static_cast<plix::plixIEditValue*>(media->object_by_key(1)) : nullptr;
    if (m_control && value)
        m_control->set_text(value->text());
    m_updating_text = false;
}

void rmEditControl::update_style()
{
    if (!m_control)
        return;
    apply_background(media, *m_control);
    plix::plixIEdit* edit = media ? media->edit() : nullptr;
    const plix::plixTextStyle* record = edit ? edit->style(0) : nullptr;
    if (!record)
        return;
    m_control->set_font(font_of(*record));
    if (const unsigned long style = alignment_style(record->alignment))
        m_control->set_style(style);
    if (record->colour_set)
        m_control->set_txt_color(255, record->red, record->green, record->blue);
    if (edit->one_line()) {
        const MediaPlacement placement = read_media_placement(media);
        report_one_line(placement.width);
    }
}

const wchar_t* rmEditControl::text()
{
    return m_control ? m_control->get_text() : L"";
}

void rmEditControl::on_topleft_change()
{
    follow_topleft(media, m_control.get());
}

void rmEditControl::on_size_change()
{
    const MediaPlacement placement = read_media_placement(media);
    if (!m_control || !placement.present)
        return;
    if (placement.height != 0) {
        // The page's budget holds the field's window at its size.
        if (recount_control(this, placement.width, placement.height))
            m_control->set_size(placement.width, placement.height);
    }
    else
        report_one_line(placement.width);
}

void rmEditControl::on_depth_change()
{
    follow_depth(media, m_control);
}

void rmEditControl::on_visible_change()
{
    follow_visible(media, m_control.get());
}

void rmEditControl::on_alpha_change()
{
    follow_alpha(media, m_control.get());
}

std::pair<long, long> rmEditControl::get_native_size()
{
    return m_control ? m_control->get_size() : std::pair<long, long> { 0, 0 };
}

long rmEditControl::hit_test(long x, long y)
{
    return facet_hit_test(m_control.get(), x, y);
}

bool rmEditControl::copy_to_clipboard()
{
    return m_control && m_control->copy_to_clipboard();
}

zel::Facet* rmEditControl::get_facet()
{
    return m_control.get();
}

long rmEditControl::focus()
{
    if (!m_control)
        return -1;
    m_control->set_focus();
    return 0;
}

void rmEditControl::on_key_down(void* context, int key)
{
    auto* self = static_cast<rmEditControl*>(context);
    if (plix::plixIEdit* edit = self->media ? self->media->edit() : nullptr)
        edit->key_pressed(key);
}

void rmEditControl::on_set_focus(void* context)
{
    auto* self = static_cast<rmEditControl*>(context);
    if (plix::plixIFocusSink* sink = self->media ? self->media->focus_sink() : nullptr)
        sink->focus_gained();
}

void rmEditControl::on_kill_focus(void* context)
{
    auto* self = static_cast<rmEditControl*>(context);
    if (plix::plixIFocusSink* sink = self->media ? self->media->focus_sink() : nullptr)
        sink->focus_lost();
}

}
