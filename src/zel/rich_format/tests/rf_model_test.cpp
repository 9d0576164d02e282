/*
 * Builds small cell trees by hand and checks what the model answers about them: text, parentage,
 * lookup, hit tests, line queries, joins, styles, units and copying. No layout is run: where
 * geometry matters, a test writes positions, sizes and line references straight into the cells, so
 * the expected numbers follow from those in the test. The helpers append to a parent, so the order
 * of calls is document order. The copying tests go through the system clipboard, which is shared
 * with the whole session, and overwrite what it holds.
 */
#include "src/zel/clipboard.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"

#include "platform/win32/windows.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zel::rf {
namespace {

std::shared_ptr<WordCell> word(const std::shared_ptr<ContainerCell>& parent, const wchar_t* text)
{
    auto cell = std::make_shared<WordCell>(text);
    add_child(parent, cell);
    return cell;
}

std::shared_ptr<ContainerCell> paragraph(const std::shared_ptr<ContainerCell>& parent)
{
    auto cell = std::make_shared<ContainerCell>();
    add_child(parent, cell);
    return cell;
}

// Gives a cell the geometry a layout would have given it. The position is relative to the parent,
// so a word at y 0 in a paragraph at y 10 covers y from 10 in the document.
void place(Cell& cell, long x, long y, long width, long height)
{
    cell.set_position(x, y);
    cell.width = width;
    cell.height = height;
}

TEST(RichDocument, StartsWithItsTwoMarkersAndNoText)
{
    auto document = DocumentCell::create();
    // A new document is not childless: the font marker comes first and the colour marker last, and
    // neither adds to the text. Words added later follow both.
    ASSERT_EQ(document->children().size(), 2u);
    EXPECT_EQ(document->children().front(), document->get_default_font());
    EXPECT_EQ(document->children().back(), document->get_default_colour());
    EXPECT_EQ(document->get_default_font()->get_parent(), document);
    EXPECT_EQ(document->get_default_font()->font.face, L"Arial");
    EXPECT_EQ(argb(*document->get_default_colour()->colour), 0xFF000000u);
    EXPECT_EQ(document->get_text(), L"");
    EXPECT_EQ(document->line_count(), 0);
    EXPECT_EQ(document->laid_out_width(), -1);
}

TEST(RichDocument, TextOfNestedParagraphs)
{
    auto document = DocumentCell::create();
    auto first = paragraph(document);
    word(first, L"a ");
    auto outer = paragraph(document);
    word(outer, L"b");
    auto inner = paragraph(outer);
    word(inner, L"c ");
    word(inner, L"d");
    // Each paragraph puts its line break after its children and nothing before them. So "b" runs
    // straight into "c d", and two breaks end the text: the inner paragraph's, then the outer's.
    EXPECT_EQ(document->get_text(), L"a \r\nbc d\r\n\r\n");
    EXPECT_EQ(first->get_text(), L"a \r\n");
}

TEST(RichDocument, AddChildMovesACellAndRefusesCycles)
{
    auto document = DocumentCell::create();
    auto a = paragraph(document);
    auto b = paragraph(document);
    auto w = word(a, L"moved");
    // The word already has a parent, so adding it elsewhere must also take it out of the old one;
    // otherwise its text would appear twice.
    add_child(b, w);
    EXPECT_TRUE(a->is_empty());
    EXPECT_EQ(w->get_parent(), b);
    // The leading break is that of the emptied paragraph, which still stands before the other.
    EXPECT_EQ(document->get_text(), L"\r\nmoved\r\n");

    auto inner = paragraph(b);
    // Either call would make a cell its own ancestor, and a walk down the children would then
    // never end. Both are refused and the tree stays as it was.
    add_child(inner, b);
    add_child(b, b);
    EXPECT_EQ(b->get_parent(), document);
    EXPECT_EQ(inner->get_parent(), b);
    // A null parent does not detach the cell, and a null child is ignored.
    add_child(nullptr, w);
    add_child(a, nullptr);
    EXPECT_EQ(w->get_parent(), b);
}

TEST(RichDocument, FindGivesTheFirstAnchorOfThatExactName)
{
    auto document = DocumentCell::create();
    auto p = paragraph(document);
    word(p, L"x");
    auto first = std::make_shared<AnchorCell>(L"Top");
    add_child(p, first);
    auto second = std::make_shared<AnchorCell>(L"Top");
    add_child(paragraph(document), second);
    auto tagged = word(p, L"y");
    tagged->id = L"w1";

    // The name must match in case as well, an empty name finds no anchor, and an unknown kind
    // gives null even for a name that exists.
    const struct {
        int kind;
        const wchar_t* name;
        Cell* expected;
    } cases[] = {
        { find_anchor, L"Top", first.get() },
        { find_anchor, L"top", nullptr },
        { find_anchor, L"", nullptr },
        { find_id, L"w1", tagged.get() },
        { find_root, L"", document.get() },
        { 7, L"Top", nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind));
        EXPECT_EQ(document->find(c.kind, c.name), c.expected);
    }
    EXPECT_EQ(AnchorCell(nullptr).name, L"");
    // A word outside any document has no root to give.
    EXPECT_EQ(WordCell(L"alone").get_root(), nullptr);
}

TEST(RichDocument, HitTestModes)
{
    auto document = DocumentCell::create();
    auto p = paragraph(document);
    place(*p, 0, 10, 200, 20);
    auto a = word(p, L"a ");
    place(*a, 0, 0, 50, 20);
    auto b = word(p, L"b");
    place(*b, 60, 0, 50, 20);
    auto q = paragraph(document);
    place(*q, 0, 40, 200, 20);
    auto c = word(q, L"c");
    place(*c, 0, 0, 50, 20);

    // Points are in document coordinates. For (70, 29) the paragraph at y 10 leaves (70, 19),
    // which lies in the second word's 60 to 110 by 0 to 20. A mode of 0 finds nothing even over a
    // word.
    const struct {
        long x, y;
        int mode;
        Cell* expected;
    } cases[] = {
        { 10, 15, hit_inside, a.get() },
        { 70, 29, hit_inside, b.get() },
        { 55, 15, hit_inside, nullptr },   // in the paragraph, between words
        { 300, 15, hit_inside, nullptr },  // outside every child
        { 55, 15, hit_after, b.get() },    // the next word on the row
        { 150, 15, hit_after, c.get() },   // right of the row: the next paragraph
        { 150, 45, hit_after, nullptr },   // right of the last row
        { 55, 15, hit_before, a.get() },   // the word before the point
        { 150, 15, hit_before, b.get() },
        { 5, 35, hit_before, b.get() },    // between the paragraphs
        { 5, 5, hit_before, document->get_default_colour().get() }, // zero-size markers lie before every point
        { 10, 15, 0, nullptr },
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.x) + "," + std::to_string(k.y) + " mode " + std::to_string(k.mode));
        EXPECT_EQ(document->hit_test(k.x, k.y, k.mode), k.expected);
    }
}

TEST(RichDocument, LineQueries)
{
    auto document = DocumentCell::create();
    auto anchor = std::make_shared<AnchorCell>(L"here");
    add_child(document, anchor);
    // With no lines recorded, a line query falls back to the document itself, and the index
    // queries give -1.
    EXPECT_EQ(document->get_line(5), document.get());
    EXPECT_EQ(document->line_of(anchor.get()), -1);
    EXPECT_EQ(document->line_at(10), -1);

    document->height = 100;
    std::shared_ptr<WordCell> lines[3];
    for (int i = 0; i < 3; ++i) {
        lines[i] = word(paragraph(document), L"w");
        lines[i]->get_parent()->set_position(0, 30 * i);
        lines[i]->set_position(0, 5);
        lines[i]->descent = 4;
        // The line references are plain pointers and own nothing; the tree keeps the words alive.
        // The line count is a separate field, set below to agree with them.
        document->context().line_refs.push_back(lines[i].get());
    }
    document->context().lines = 3;
    // Line tops are 5, 35 and 65.
    EXPECT_EQ(document->get_line(-2), lines[0].get());
    // Indexes outside the range are clamped: -2 gives the first line and 9 the last.
    EXPECT_EQ(document->get_line(1), lines[1].get());
    EXPECT_EQ(document->get_line(9), lines[2].get());
    EXPECT_EQ(document->line_of(nullptr), -1);

    const struct {
        long top;
        int line_of;
    } tops[] = { { 0, 0 }, { 34, 0 }, { 35, 1 }, { 64, 1 }, { 65, 2 }, { 500, 2 } };
    for (const auto& t : tops) {
        SCOPED_TRACE(t.top);
        anchor->set_position(0, t.top);
        EXPECT_EQ(document->line_of(anchor.get()), t.line_of);
    }
    EXPECT_EQ(document->line_at(4), 0);
    EXPECT_EQ(document->line_at(5), 1);
    EXPECT_EQ(document->line_at(64), 2);
    EXPECT_EQ(document->line_at(65), 2);
    // 100 - 40 - 4 = 56: the first line below it is line 2.
    EXPECT_EQ(document->scroll_limit(40), 2);
    // 100 - 90 - 4 = 6, just past the first top of 5, so the next line, at 35, is the answer.
    EXPECT_EQ(document->scroll_limit(90), 1);
}

TEST(RichDocument, JoinCheck)
{
    auto document = DocumentCell::create();
    auto p = paragraph(document);
    auto q = paragraph(document);
    // A break is refused in one case only: both words share a parent, the previous one has no
    // trailing space and the word itself ends in one. Changing any of the three allows the break
    // again.
    const struct {
        const wchar_t* previous;
        bool same_parent;
        const wchar_t* word;
        bool breaks;
    } cases[] = {
        { L"half", true, L"way ", false },
        { L"half ", true, L"way ", true },
        { L"half", true, L"way", true },
        { L"half", false, L"way ", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::wstring(c.previous) + L"|" + c.word);
        auto previous = word(p, c.previous);
        auto next = word(c.same_parent ? p : q, c.word);
        next->join_check(previous.get());
        EXPECT_EQ(next->can_break_before(), c.breaks);
    }
    auto alone = word(p, L"x ");
    alone->join_check(nullptr);
    EXPECT_TRUE(alone->can_break_before());
}

TEST(RichStyle, CopiesAreIndependentAndTheDefaultStaysUntouched)
{
    Style fresh;
    EXPECT_FALSE(fresh.has_text_colour());
    EXPECT_FALSE(fresh.has_background());
    EXPECT_EQ(fresh.format.line_height.kind, unit_factor);
    // Alpha 0 still counts as a colour that was set: the flag decides, not the value.
    fresh.set_text_colour(0, 1, 2, 3);
    EXPECT_TRUE(fresh.has_text_colour());

    ASSERT_TRUE(default_style);
    EXPECT_EQ(default_style->font.face, L"Arial");
    EXPECT_EQ(default_style->font.mask, 0xFu);
    EXPECT_EQ(default_style->font.size.value, 12);
    EXPECT_EQ(default_style->font.size.kind, unit_points);
    EXPECT_EQ(default_style->format.line_height.kind, unit_percent);
    EXPECT_EQ(default_style->flags, Style::text_colour_set);

    auto one = DocumentCell::create();
    auto two = DocumentCell::create();
    // Each document holds its own copy of the default style. Were it shared, the edits below would
    // reach the other document and the global default, and so every document created later.
    ASSERT_NE(one->get_style(L"default"), two->get_style(L"default"));
    one->get_style(L"default")->font.face = L"Courier";
    one->get_style(L"default")->set_background(255, 1, 1, 1);
    EXPECT_EQ(two->get_style(L"default")->font.face, L"Arial");
    EXPECT_EQ(default_style->font.face, L"Arial");
    EXPECT_FALSE(default_style->has_background());
    EXPECT_EQ(one->get_style(L"missing"), nullptr);
}

TEST(RichStyle, SetStyleReachesTheMarkersOnlyUnderDefault)
{
    auto document = DocumentCell::create();
    auto styled = std::make_shared<Style>();
    styled->font.face = L"Verdana";
    styled->set_text_colour(255, 10, 20, 30);
    document->set_style(L"a.link", styled);
    EXPECT_EQ(document->get_default_font()->font.face, L"Arial");
    EXPECT_EQ(argb(*document->get_default_colour()->colour), 0xFF000000u);

    document->set_style(L"default", styled);
    EXPECT_EQ(document->get_default_font()->font.face, L"Verdana");
    // Alpha 255 and 10, 20, 30 in hexadecimal are FF, 0A, 14 and 1E.
    EXPECT_EQ(argb(*document->get_default_colour()->colour), 0xFF0A141Eu);

    // This style has no text colour set, so the colour marker keeps the one from the style before,
    // while the font marker takes the new face.
    auto plain = std::make_shared<Style>();
    plain->font.face = L"Georgia";
    document->set_style(L"default", plain);
    EXPECT_EQ(document->get_default_font()->font.face, L"Georgia");
    EXPECT_EQ(argb(*document->get_default_colour()->colour), 0xFF0A141Eu);
    // The document keeps the very object it was given, not a copy.
    EXPECT_EQ(document->get_style(L"default"), plain);
}

TEST(RichUnit, ScalingAndNegationKeepTheKind)
{
    const unit size(12, unit_points);
    const unit scaled = size * 1.5;
    EXPECT_DOUBLE_EQ(scaled.value, 18);
    EXPECT_EQ(scaled.kind, unit_points);
    const unit negated = -unit(3.5, unit_font_height);
    EXPECT_DOUBLE_EQ(negated.value, -3.5);
    EXPECT_EQ(negated.kind, unit_font_height);
}

TEST(RichDocument, CopiesItsTextToTheClipboard)
{
    auto document = DocumentCell::create();
    auto first = paragraph(document);
    word(first, L"Linsen ");
    word(first, L"und");
    word(paragraph(document), L"Licht");

    // A guard made with false starts closed. Copying opens the clipboard for itself and closes it
    // again, leaving the guard as it was found.
    Clipboard closed(false);
    ASSERT_TRUE(document->copy_to_clipboard(closed));
    EXPECT_FALSE(closed);
    std::wstring text;
    ASSERT_TRUE(Clipboard(false).get(text));
    EXPECT_EQ(text, L"Linsen und\r\nLicht\r\n");

    // This guard is open from the start, so copying must leave it open for its owner.
    Clipboard open;
    ASSERT_TRUE(open);
    word(paragraph(document), L"more");
    ASSERT_TRUE(document->copy_to_clipboard(open));
    EXPECT_TRUE(open);
    // The text is read back through another guard, which has to open the clipboard itself, so this
    // one lets go first.
    open.close();
    ASSERT_TRUE(Clipboard(false).get(text));
    EXPECT_EQ(text, L"Linsen und\r\nLicht\r\nmore\r\n");
}

TEST(RichDocument, CopyFailsWhileAnotherThreadHoldsTheClipboard)
{
    auto document = DocumentCell::create();
    word(paragraph(document), L"kept");
    // Known text put there beforehand shows that a failed copy neither empties nor replaces the
    // contents.
    ASSERT_TRUE(Clipboard(false).paste(L"before"));

    std::promise<void> opened;
    std::promise<void> release;
    // The clipboard is opened and closed on the same thread, as Windows requires. Until the join,
    // use no check that returns from the test: destroying a thread not yet joined ends the whole
    // program.
    std::thread holder([&] {
        OpenClipboard(nullptr);
        opened.set_value();
        // The time limit keeps the clipboard from being held for good should the release never
        // come.
        release.get_future().wait_for(std::chrono::seconds(30));
        CloseClipboard();
    });
    // Without this wait the copy could run before the other thread has the clipboard, and succeed.
    opened.get_future().wait();
    Clipboard guard(false);
    EXPECT_FALSE(document->copy_to_clipboard(guard));
    EXPECT_FALSE(guard);
    release.set_value();
    // Once the thread has ended, the clipboard is closed again, and the guard whose copy failed
    // can still be used to read it.
    holder.join();
    std::wstring text;
    ASSERT_TRUE(guard.get(text));
    EXPECT_EQ(text, L"before");
}

}
}
