// Layout and drawing of a 1 MB rich-text document on zel's Direct3D 8 device
// with real fonts. RichTextLayout: the document's layout against the device
// measuring every word once with the same font switches. RichTextDraw: one
// 800 x 600 page from the middle drawn into a render-target texture against
// drawing the same visible words with render_text at their laid-out positions,
// timed in the submitting thread's CPU (the device's rasteriser works on its
// own). Every case starts and ends with the device's queue drained, outside its
// timing, so that what one case queued does not weigh on the next.

#include "platform/d3d8/d3d8.h"
#include "platform/win32/windows.h"
#include "src/zel/font.h"
#include "src/zel/render_device.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_parser.h"
#include "src/zel/rich_format/rf_table.h"
#include "src/zel/texture.h"
#include "src/zel/zel_api.h"
#include "src/zel/zel_context.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zel::rf;

constexpr long k_width = 800;
constexpr long k_height = 600;
constexpr std::size_t k_text = 1024 * 1024;

const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

LRESULT window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    return DefWindowProcW(window, message, wparam, lparam);
}

struct Stage {
    HWND window = nullptr;
    std::shared_ptr<zel::RenderDevice> device;

    Stage()
    {
        WNDCLASSEXW wc {};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = window_proc;
        wc.lpszClassName = L"richTextBench";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"rich text", WS_OVERLAPPEDWINDOW, 0, 0, k_width, k_height,
            nullptr, nullptr, nullptr, nullptr);
        device = ZEL_createDevice(L"Direct3D8", &zel::zelContext::instance());
        zel::DeviceMode mode {};
        mode.width = k_width;
        mode.height = k_height;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        mode.window = window;
        if (!window || !device || !device->init() || !device->set_display(window, mode)) {
            device.reset();
            return;
        }
        zel::mat4 projection;
        projection.m[0] = 2.0f / k_width;
        projection.m[5] = -2.0f / k_height;
        projection.m[12] = -1.0f;
        projection.m[13] = 1.0f;
        device->set_projection_mat(projection);
    }

    /// Waits until everything queued so far is drawn: a read-back goes through the whole queue.
    void finish()
    {
        auto* d3d = static_cast<IDirect3DDevice8*>(device->get_device());
        IDirect3DSurface8* back = nullptr;
        if (!d3d || FAILED(d3d->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back)) || !back)
            return;
        D3DLOCKED_RECT locked {};
        const RECT one { 0, 0, 1, 1 };
        if (SUCCEEDED(back->LockRect(&locked, &one, D3DLOCK_READONLY)))
            back->UnlockRect();
        back->Release();
    }
};

double thread_seconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/// One frame per iteration, its time the submitting thread's CPU time; the queue drained before and after.
template <typename Frame>
void run_frames(benchmark::State& state, Stage& s, Frame& frame)
{
    frame();
    s.finish();
    for (auto _ : state) {
        const double start = thread_seconds();
        frame();
        state.SetIterationTime(thread_seconds() - start);
    }
    s.finish();
}

Stage& stage()
{
    static Stage s;
    return s;
}

/// Builds the document through the reader base: paragraphs with bold, italic
/// and font changes, list items, links, and one-level tables holding a fifth of the text.
class Generator : public Parser {
public:
    bool parse() override
    {
        m_document = DocumentCell::create();
        open_container(m_document);
        unsigned seed = 7;
        auto next = [&] {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) & 0xFFFF;
        };
        const wchar_t* words[] = { L"light", L"lens", L"prism", L"refraction", L"wave", L"colour", L"mirror",
            L"focus", L"angle", L"spectrum", L"a", L"of", L"the", L"photon" };
        std::size_t produced = 0;
        auto sentence = [&](int count) {
            std::wstring text;
            for (int i = 0; i < count; ++i) {
                text += words[next() % 14];
                text += L' ';
            }
            produced += text.size();
            add_text(text.c_str(), static_cast<long>(text.size()));
        };
        auto font = [&](const wchar_t* face, zel::unit weight, long style) {
            add_child(current(), std::make_shared<FontCell>(zel::logical_font(zel::unit(12, zel::unit_points), face,
                weight, style)));
        };
        const zel::logical_font base(zel::unit(12, zel::unit_points), L"DejaVu Sans", zel::logical_font::fw_normal, 0);
        int block = 0;
        while (produced < k_text) {
            ++block;
            if (block % 5 == 0) {
                auto table = std::make_shared<TableCell>(2, 2, zel::unit(0, zel::unit_number));
                open_container(table);
                for (int r = 0; r < 3; ++r) {
                    table->add_row();
                    for (int c = 0; c < 3; ++c) {
                        auto cell = std::make_shared<TableCellCell>();
                        table->add_cell(cell);
                        open_container(cell);
                        sentence(8);
                        close_container();
                    }
                }
                table->complete_rows();
                close_container();
                continue;
            }
            open_paragraph();
            if (block % 7 == 0)
                current()->set_margins(zel::unit(20, zel::unit_pixels), ContainerCell::margin_left);
            sentence(12);
            font(L"DejaVu Sans", zel::logical_font::fw_bold, 0);
            sentence(3);
            font(L"DejaVu Serif", zel::logical_font::fw_normal, zel::logical_font::italic);
            sentence(4);
            add_child(current(), std::make_shared<FontCell>(base));
            current_link = std::make_shared<LinkInfo>(L"page.htm", nullptr);
            sentence(2);
            current_link.reset();
            sentence(20);
            close_container();
        }
        return true;
    }
};

std::shared_ptr<DocumentCell> make_document()
{
    Generator generator;
    generator.run();
    return generator.get_document();
}

DocumentCell& document()
{
    static std::shared_ptr<DocumentCell> d = make_document();
    return *d;
}

/// Walks the cells in document order with the font marker each word is measured with.
void walk(Cell& cell, const std::function<void(Cell&)>& visit)
{
    visit(cell);
    if (auto* container = dynamic_cast<ContainerCell*>(&cell)) {
        for (const auto& child : container->children())
            walk(*child, visit);
    }
}

/// Lays the document out in every iteration, at two widths in turn, so that
/// every container and table lays out again each time.
void lay_out(benchmark::State& state, DocumentCell& d)
{
    Stage& s = stage();
    if (!s.device) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    long width = k_width;
    d.layout(width, *s.device);
    s.finish();
    for (auto _ : state) {
        width = width == k_width ? k_width - 1 : k_width;
        d.layout(width, *s.device);
    }
}

/// Measures every word of the document once per iteration, with the font
/// switches in the order layout meets them; each distinct font is made once,
/// as the layout does within one run.
void measure_words(benchmark::State& state, DocumentCell& d)
{
    Stage& s = stage();
    if (!s.device) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    struct step {
        std::shared_ptr<zel::Font> font;
        const word_text* word;
    };
    std::vector<std::pair<const zel::logical_font*, std::shared_ptr<zel::Font>>> fonts;
    auto font_for = [&](const zel::logical_font& description) {
        for (const auto& [made_for, font] : fonts) {
            if (made_for->face == description.face && made_for->weight.value == description.weight.value
                && made_for->style == description.style && made_for->size.value == description.size.value)
                return font;
        }
        fonts.emplace_back(&description, s.device->create_font(description));
        return fonts.back().second;
    };
    std::vector<step> steps;
    walk(d, [&](Cell& cell) {
        if (auto* marker = dynamic_cast<FontCell*>(&cell))
            steps.push_back({ font_for(marker->reference ? d.get_default_font()->font : marker->font), nullptr });
        else if (auto* word = dynamic_cast<WordCell*>(&cell))
            steps.push_back({ nullptr, &word->text });
    });
    s.finish();
    for (auto _ : state) {
        for (const step& st : steps) {
            if (st.font) {
                s.device->select_font(st.font);
                continue;
            }
            benchmark::DoNotOptimize(
                s.device->calc_text(st.word->c_str(), static_cast<long>(st.word->size()), nullptr));
        }
    }
}

void RichTextLayout_kavelin(benchmark::State& state)
{
    lay_out(state, document());
}

void RichTextLayout_baseline(benchmark::State& state)
{
    measure_words(state, document());
}

std::shared_ptr<zel::Texture> page_texture()
{
    static std::shared_ptr<zel::Texture> texture = zel::zelContext::instance().texture_manager->create(L"page",
        k_width, k_height, zel::pixel_a8r8g8b8, zel::texture_2d, 1, 1, 1.0f, 1);
    return texture;
}

long middle(const DocumentCell& d)
{
    return d.height / 2;
}

void RichTextDraw_kavelin(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.device || !page_texture()) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    DocumentCell& d = document();
    d.layout(k_width, *s.device);
    const long top = middle(d);
    auto frame = [&] {
        s.device->begin_frame(false, 0, 0, 0, 0);
        if (s.device->begin_scene()) {
            s.device->begin_2D_mode();
            {
                zel::render_target redirect(*s.device, page_texture(), 0, 0);
                d.render(*s.device, 0, -top, 0, k_height);
            }
            s.device->end_scene();
        }
        s.device->end_frame();
    };
    run_frames(state, s, frame);
}

void RichTextDraw_baseline(benchmark::State& state)
{
    Stage& s = stage();
    if (!s.device || !page_texture()) {
        state.SkipWithError("no Direct3D 8 device");
        return;
    }
    DocumentCell& d = document();
    d.layout(k_width, *s.device);
    const long top = middle(d);
    // The visible words at their positions, with the font in force for each.
    struct shown {
        std::shared_ptr<zel::Font> font;
        const word_text* text;
        long x, y;
    };
    std::vector<shown> words;
    std::shared_ptr<zel::Font> font = s.device->create_font(document().get_default_font()->font);
    walk(d, [&](Cell& cell) {
        if (auto* marker = dynamic_cast<FontCell*>(&cell)) {
            if (!marker->reference)
                font = s.device->create_font(marker->font);
            return;
        }
        auto* word = dynamic_cast<WordCell*>(&cell);
        if (!word)
            return;
        const auto [x, y] = word->absolute_position();
        if (y - top >= 0 && y - top + word->height <= k_height)
            words.push_back({ font, &word->text, x, y - top });
    });
    auto frame = [&] {
        s.device->begin_frame(false, 0, 0, 0, 0);
        if (s.device->begin_scene()) {
            s.device->begin_2D_mode();
            {
                zel::render_target redirect(*s.device, page_texture(), 0, 0);
                // The blending a page of rich text is drawn with.
                s.device->set_state(zel::RenderDevice::state_alpha_blend, 1);
                s.device->set_state(zel::RenderDevice::state_alpha_mask, 1);
                for (const shown& w : words)
                    s.device->render_text(w.text->c_str(), static_cast<long>(w.text->size()), w.x, w.y, nullptr, w.font);
                s.device->set_state(zel::RenderDevice::state_alpha_blend, 0);
                s.device->set_state(zel::RenderDevice::state_alpha_mask, 0);
            }
            s.device->end_scene();
        }
        s.device->end_frame();
    };
    run_frames(state, s, frame);
}

}

BENCHMARK(RichTextLayout_kavelin)->Name("RichTextLayout/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(RichTextLayout_baseline)->Name("RichTextLayout/baseline")->Unit(benchmark::kMillisecond);
// A fixed number of frames: timed in CPU, a run would otherwise last as many
// frames as make half a second of it, however long the rasteriser takes with each.
constexpr int k_frames = 100;
BENCHMARK(RichTextDraw_kavelin)->Name("RichTextDraw/kavelin")->UseManualTime()->Iterations(k_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(RichTextDraw_baseline)->Name("RichTextDraw/baseline")->UseManualTime()->Iterations(k_frames)->Unit(benchmark::kMillisecond);
