/*
 * Draws small documents with a Direct3D 8 device into a texture and reads the pixels back, to see
 * that what layout computed really reaches the target. draw_document does the whole path: layout,
 * frame, scene, redirected rendering and reading back. The tests then probe single pixels or count
 * them by colour, with tolerances where glyph shapes matter.
 */
#include "src/zel/il/bitmap_image.h"
#include "src/zel/rich_format/rf_document.h"
#include "src/zel/rich_format/rf_style.h"
#include "src/zel/rich_format/rf_table.h"
#include "src/zel/tests/d3d8_fixture.h"

namespace zel::test {
namespace {

using namespace zel::rf;

/// Lays the document out at that width and draws it into a 64 x 64 texture cleared to black.
std::shared_ptr<BitmapImage> draw_document(RenderDevice& device, IDirect3DDevice8* d3d, DocumentCell& document,
    long width)
{
    std::shared_ptr<Texture> target = zelContext::instance().texture_manager->create(L"rt", 64, 64, 0x10000009,
        texture_2d, 1, 1, 1.0f, 1);
    // An ASSERT cannot be used in a function that returns a value, so a failure is recorded here
    // and the caller stops on the null image.
    EXPECT_TRUE(target);
    if (!target)
        return nullptr;
    device.set_view_mat(mat4());
    // Comes before rendering, which draws the cells at the positions and sizes set here.
    document.layout(width, device);
    EXPECT_TRUE(device.begin_frame(false, 0, 0, 0, 0));
    EXPECT_TRUE(device.begin_scene());
    device.begin_2D_mode();
    {
        // Lives only in this block, so its destructor runs before the scene is ended.
        render_target redirect(device, target, 0, 0);
        d3d->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 0, 0, 0), 1.0f, 0);
        document.render(device, 0, 0, 0, 64);
    }
    device.end_scene();
    device.end_frame();
    return target->read_image(0, 0, 64, 64);
}

// Four bytes a pixel, in the order blue, green, red, alpha. Neither coordinate is checked, so both
// must lie inside the image.
D3DCOLOR pixel(const BitmapImage& image, long x, long y)
{
    const std::uint8_t* p = image.pixmap(y) + x * 4;
    return D3DCOLOR_ARGB(p[3], p[2], p[1], p[0]);
}

// Alpha is masked out; otherwise the opaque black of the cleared texture would count as lit.
bool lit(D3DCOLOR c)
{
    return (c & 0xFFFFFF) != 0;
}

TEST_F(D3D8DeviceTest, ABackgroundBandAndColouredWordsDrawIntoATexture)
{
    auto document = DocumentCell::create();
    // A copy of the default style, so that only the background and font differ from it.
    auto style = std::make_shared<Style>(*document->get_style(L"default"));
    style->set_background(255, 255, 255, 255);
    style->font = logical_font(unit(14, unit_pixels), L"DejaVu Sans", logical_font::fw_bold, 0);
    document->set_style(L"default", style);
    // Stands in the document before the paragraph, and its colour is still in force for the words
    // inside.
    add_child(document, std::make_shared<ColourCell>(255, 0, 160, 0, ColourCell::sets_text));
    auto paragraph = std::make_shared<ContainerCell>();
    add_child(document, paragraph);
    add_child(paragraph, std::make_shared<WordCell>(L"WW"));

    std::shared_ptr<BitmapImage> image = draw_document(*device, d3d, *document, 40);
    ASSERT_TRUE(image);
    ASSERT_EQ(document->width, 40);
    // The band spans the document's width from the top to the bottom of the view.
    EXPECT_TRUE(lit(pixel(*image, 38, 60)));
    EXPECT_FALSE(lit(pixel(*image, 41, 60)));
    EXPECT_FALSE(lit(pixel(*image, 60, 2)));
    int green = 0;
    for (long y = 0; y < 20; ++y) {
        for (long x = 0; x < 40; ++x) {
            const D3DCOLOR c = pixel(*image, x, y);
            // Adds 1 for each clearly green pixel. The white band fails on red and blue, as do
            // glyph edges blended strongly with it, so only the body of the letters counts.
            green += ((c >> 8) & 0xFF) > 100 && ((c >> 16) & 0xFF) < 60 && (c & 0xFF) < 60;
        }
    }
    EXPECT_GT(green, 20);
}

TEST_F(D3D8DeviceTest, ABorderedTableDrawsItsEdges)
{
    auto document = DocumentCell::create();
    auto table = std::make_shared<TableCell>(2, 2, unit(40, unit_pixels));
    table->set_border_width(unit(3, unit_pixels));
    table->set_border_colour(std::make_shared<ColorT>(255, 255, 0, 0));
    table->set_height(unit(30, unit_pixels));
    add_child(document, table);
    table->add_row();
    auto cell = std::make_shared<TableCellCell>();
    // The cell is entered twice: add_cell puts it into the row, add_child makes it a child of the
    // table.
    table->add_cell(cell);
    add_child(table, cell);
    table->complete_rows();

    std::shared_ptr<BitmapImage> image = draw_document(*device, d3d, *document, 64);
    ASSERT_TRUE(image);
    ASSERT_EQ(table->width, 40);
    ASSERT_EQ(table->height, 30);
    // The probes are relative to the table's real place. Each lies one pixel inside an outer edge
    // of the 40 x 30 frame, for instance column 38 of 0 to 39, and so within the 3-pixel border.
    const auto [tx, ty] = table->absolute_position();
    for (auto [x, y] : { std::pair<long, long>(tx + 1, ty + 15), { tx + 38, ty + 15 }, { tx + 20, ty + 1 },
             { tx + 20, ty + 28 } })
        EXPECT_TRUE(lit(pixel(*image, x, y))) << x << ", " << y;
    // Inside the frame the cell's own one-pixel border, then nothing.
    EXPECT_FALSE(lit(pixel(*image, tx + 20, ty + 15)));
    EXPECT_FALSE(lit(pixel(*image, tx + 45, ty + 15)));
}

}
}
