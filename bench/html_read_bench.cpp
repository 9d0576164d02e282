// Reading a 1 MB HTML document with tables, lists, links and font changes into
// rich-text cells, against libxml2 parsing the same bytes into its tree alone.
#include "src/rtl/stream.h"
#include "src/zel/html/html_parser.h"
#include "src/zel/rich_format/rf_document.h"

#include <libxml/HTMLparser.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

constexpr std::size_t k_size = 1024 * 1024;

// One entry is spelled as UTF-8 bytes outside ASCII, so the text needs the charset that
// make_document() declares.
const char* const k_words[] = { "Linse", "Brechung", "Licht", "Spiegel", "Welle", "Prisma", "Farbe", "Winkel",
    "Strahl", "\xD0\xBE\xD0\xBF\xD1\x82\xD0\xB8\xD0\xBA\xD0\xB0", "Focus", "Bild" };

// Returns count words, each followed by a space. The seed is passed by reference and moves on with
// each word, so later calls continue the sequence instead of repeating it.
std::string sentence(unsigned& seed, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps by definition. The index comes from the upper bits, as the low
        // bits of such a generator repeat quickly. From seed 7 the new seed is 3429651764, its
        // upper half 52332, and 52332 % 12 = 0 picks the first word.
        seed = seed * 1103515245u + 12345u;
        text += k_words[(seed >> 16) % std::size(k_words)];
        text += ' ';
    }
    return text;
}

std::string make_document()
{
    unsigned seed = 7;
    std::string html = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                       "<title>Optik</title></head><body bgcolor=\"#FFFFF0\" text=\"#000020\">";
    // The size is tested between parts only, so the last part is always whole and the document
    // ends somewhat above k_size.
    for (int part = 0; html.size() < k_size; ++part) {
        html += "<h2>" + sentence(seed, 3) + "</h2>";
        html += "<p align=justify>" + sentence(seed, 12) + "<b>" + sentence(seed, 3) + "</b>" + sentence(seed, 8)
            + "<i>" + sentence(seed, 2) + "</i><font size=\"+1\" color=\"#800000\">" + sentence(seed, 4) + "</font>"
            + sentence(seed, 6) + "<a href=\"#part" + std::to_string(part) + "\">" + sentence(seed, 2) + "</a>"
            + sentence(seed, 10) + "</p>";
        // The list items have no end tags, which HTML allows; a parser must close each at the next
        // item or at the end of the list.
        html += "<ul><li>" + sentence(seed, 6) + "<li>" + sentence(seed, 5) + "</ul><ol type=\"i\"><li>"
            + sentence(seed, 4) + "<li>" + sentence(seed, 7) + "</ol>";
        html += "<p>" + sentence(seed, 20) + "<sub>2</sub>" + sentence(seed, 9) + "<br>" + sentence(seed, 14) + "</p>";
        html += "<table border=1 cellpadding=3 width=\"80%\"><tr><td bgcolor=\"#E0E0FF\">" + sentence(seed, 6)
            + "</td><td>" + sentence(seed, 8) + "</td></tr><tr><td>" + sentence(seed, 5) + "</td><td width=120>"
            + sentence(seed, 9) + "</td></tr></table>";
    }
    return html + "</body></html>";
}

// Built at the first call and then kept, so both benchmarks read the same bytes.
const std::string& document()
{
    static const std::string html = make_document();
    return html;
}

void HtmlRead_kavelin(benchmark::State& state)
{
    std::shared_ptr<kav::Stream> stream = kav::create_memory_stream(0);
    stream->write(document().data(), document().size());
    for (auto _ : state) {
        // The stream is filled once before the loop; each pass rewinds it and makes a new parser,
        // so no pass starts from the state of an earlier one.
        stream->rseek(0, kav::seek_begin);
        zel::html::HTMLParser parser;
        parser.set_source(stream);
        // A failed read ends the program, so it can't show up as a fast result.
        if (!parser.run() || !parser.get_document())
            std::abort();
        benchmark::DoNotOptimize(parser.get_document().get());
    }
}

void HtmlRead_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        htmlDocPtr dom = htmlReadMemory(document().data(), static_cast<int>(document().size()), "", nullptr, 0);
        if (!dom)
            std::abort();
        benchmark::DoNotOptimize(dom);
        // Freeing the tree is part of the timed pass, and keeps memory from growing with the
        // number of passes.
        xmlFreeDoc(dom);
    }
}

}

BENCHMARK(HtmlRead_kavelin)->Name("HtmlRead/kavelin")->Unit(benchmark::kMillisecond);
BENCHMARK(HtmlRead_baseline)->Name("HtmlRead/baseline")->Unit(benchmark::kMillisecond);
