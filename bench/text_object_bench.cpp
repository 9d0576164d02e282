// Loading and laying out a 200 KB HTML text through the text render object (the
// media's markup made into a UTF-16 stream, opened in its rich-text facet, laid
// out at the media's width of 640 and the size reported), against opening a
// stream of the same UTF-16 bytes in a rich-text facet and laying it out at that
// width directly. Both run on the render thread of a zel render manager over
// the Direct3D 8 device with real fonts; each iteration is timed there.
#include "outside/plix/testing/recording_media_object.h"
#include "platform/win32/windows.h"
#include "src/rm/text.h"
#include "src/rtl/stream.h"
#include "src/rtl/thread_of_control.h"
#include "src/rtl/unicode.h"
#include "src/zel/render_device.h"
#include "src/zel/render_mng.h"
#include "src/zel/rich_format/rf_facet.h"
#include "src/zel/zel_context.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr long k_width = 640;
constexpr long k_height = 480;
constexpr std::size_t k_text = 200 * 1024;

const bool headless = [] {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("EGL_PLATFORM", "surfaceless", 0);
    return true;
}();

/// Runs functions on its render loop's thread, between frames.
class Runner final : public zel::RenderMng {
public:
    Runner() : RenderMng(L"Direct3D8") { }
    bool change_mode(const zel::DeviceMode&) override { return false; }

    /// The seconds the function took on the render thread.
    double timed(const std::function<void()>& function)
    {
        std::promise<double> done;
        std::future<double> result = done.get_future();
        {
            std::lock_guard lock(m_lock);
            m_tasks.push_back([&] {
                const auto start = std::chrono::steady_clock::now();
                function();
                done.set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            });
        }
        post_message(std::shared_ptr<kav::kav_message>(new kav::kav_message(900, 0)));
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            std::abort();
        return result.get();
    }

protected:
    long dispatch_message(message_ptr message) override
    {
        if (message->id != 900)
            return RenderMng::dispatch_message(message);
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_lock);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
        return 0;
    }

private:
    std::mutex m_lock;
    std::vector<std::function<void()>> m_tasks;
};

std::shared_ptr<Runner> runner()
{
    static const std::shared_ptr<Runner> made = [] {
        auto manager = std::make_shared<Runner>();
        zel::DeviceMode mode {};
        mode.width = k_width;
        mode.height = k_height;
        mode.bits_per_pixel = 32;
        mode.frequency = 60;
        mode.windowed = 1;
        std::wcscpy(mode.driver, L"Direct3D8");
        manager->set_mode(mode);
        if (!manager->create_device(L"Direct3D8") || !manager->get_device()->set_display(nullptr, mode))
            std::abort();
        kav::ThreadOfControl::start(manager, true);
        manager->pause(false, false);
        return manager;
    }();
    return made;
}

/// Paragraphs of words with bold and italic runs and links, about 200 KB of text.
const std::wstring& html()
{
    static const std::wstring text = [] {
        std::wstring out = L"<html><head><title>bench</title></head><body>";
        const wchar_t* words[] = { L"light", L"lens", L"focus", L"image", L"ray", L"prism", L"mirror", L"angle" };
        for (unsigned n = 0; out.size() < k_text; ++n) {
            out += L"<p>";
            for (unsigned w = 0; w < 40; ++w) {
                const std::wstring word = words[(n * 7 + w * 3) % 8];
                if (w % 13 == 5)
                    out += L"<b>" + word + L"</b> ";
                else if (w % 17 == 3)
                    out += L"<i>" + word + L"</i> ";
                else if (w % 19 == 7)
                    out += L"<a href=\"#p" + std::to_wstring(n) + L"\">" + word + L"</a> ";
                else
                    out += word + L" ";
            }
            out += L"</p>";
        }
        return out + L"</body></html>";
    }();
    return text;
}

void TextObjectLayout_kavelin(benchmark::State& state)
{
    const std::shared_ptr<Runner> loop = runner();
    plix_test::TestPlacement placement;
    placement.width = k_width;
    plix_test::TestText text;
    text.words = html();
    text.plain = false;
    plix_test::RecordingMediaObject media(0x1304);
    media.placement_object = &placement;
    media.text_object = &text;
    std::unique_ptr<rm::rmText> object;
    loop->timed([&] { object = std::make_unique<rm::rmText>(&media); });
    for (auto _ : state) {
        // Each load lays out at the media's width again.
        placement.height = 0;
        state.SetIterationTime(loop->timed([&] { object->load(); }));
        if (placement.height < 1000)
            std::abort();
    }
    loop->timed([&] { object.reset(); });
}

void TextObjectLayout_baseline(benchmark::State& state)
{
    const std::shared_ptr<Runner> loop = runner();
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : kav::to_utf16(html())) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    std::shared_ptr<zel::rfFacet> facet;
    loop->timed([&] { facet = std::make_shared<zel::rfFacet>(); });
    long height = 0;
    for (auto _ : state) {
        state.SetIterationTime(loop->timed([&] {
            std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
            stream->write(bytes.data(), bytes.size());
            stream->rseek(0, kav::seek_begin);
            facet->open(stream);
            facet->set_size(k_width, 0);
            facet->update(0);
            height = facet->get_media_height();
        }));
        if (height < 1000)
            std::abort();
    }
    loop->timed([&] { facet.reset(); });
}

}

BENCHMARK(TextObjectLayout_kavelin)->Name("TextObjectLayout/kavelin")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TextObjectLayout_baseline)->Name("TextObjectLayout/baseline")->UseManualTime()->Unit(benchmark::kMillisecond);
