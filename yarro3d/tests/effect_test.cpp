// Material files read into effects.

#include "yarro3d/render/effect.h"
#include "yarro3d/render/file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace yarro3d;

namespace {

// Copies the text into a malloc block and hands it to a memory_file through attach_buffer; nothing
// here frees the block afterwards. The extra byte keeps the request above zero for an empty text.
// It is neither set nor counted in the size passed on, so a reader must go by the length and not
// look for a terminator.
std::unique_ptr<memory_file> file_with(const std::string& text)
{
    auto f = std::make_unique<memory_file>();
    void* block = std::malloc(text.size() + 1);
    std::memcpy(block, text.data(), text.size());
    f->attach_buffer(block, static_cast<int>(text.size()));
    return f;
}

// Reads one text into a new effect. The file is destroyed when this returns while the effect lives
// on, so the tests look at the effect after its source buffer has gone out of use. The expectation
// holds for malformed texts too: read_material reports success for every text passed here.
std::unique_ptr<effect> read(const std::string& text)
{
    auto e = std::make_unique<effect>();
    auto f = file_with(text);
    EXPECT_TRUE(e->read_material(f.get()));
    return e;
}

// Builds the smallest material with one render state outside any pass. Key and value go in
// unescaped, so neither may contain a double quote.
std::string render_entry(const std::string& key, const std::string& value)
{
    return "<m><renderstates><s state=\"" + key + "\" value=\"" + value + "\"/></renderstates></m>";
}

TEST(MaterialFileTest, RenderStateTable)
{
    // The state is written as a plain number, so the table checks the value stored for Direct3D
    // and not merely the use of the right constant.
    struct Case {
        const char* key;
        const char* value;
        uint32_t state;
        uint32_t expected;
    };
    // An unrecognised value doesn't always drop the entry. A cull value that matches no name gives
    // 1, the same as "none"; a switch such as zenable gives 0 for "yes"; and an unknown srcblend
    // is still stored, with the value 0.
    std::vector<Case> cases = {
        { "cull", "none", 22, 1 },
        { "cull", "cw", 22, 2 },
        { "cull", "ccw", 22, 3 },
        { "cull", "CW", 22, 1 }, // values are not lower-cased
        { "CULL", "ccw", 22, 3 }, // keys are
        { "alpharef", "128", 24, 128 },
        { "alphatestenable", "true", 15, 1 },
        { "lighting", "false", 137, 0 },
        { "speculars", "true", 29, 1 },
        { "zenable", "yes", 7, 0 },
        { "zwriteenable", "true", 14, 1 },
        { "alphablend", "true", 27, 1 },
        { "fillmode", "point", 8, 1 },
        { "fillmode", "wireframe", 8, 2 },
        { "fillmode", "solid", 8, 3 },
        { "shading", "flat", 9, 1 },
        { "shading", "gourand", 9, 2 },
        { "shading", "phong", 9, 3 },
        { "srcblend", "nonsense", 19, 0 },
    };
    // The order matters, because the expected value is the index plus one: "lessequal" is at index
    // 3 and must give 4, which is D3DCMP_LESSEQUAL.
    const char* compare[] = { "never", "less", "equal", "lessequal", "greater", "notequal", "greaterequal", "always" };
    for (uint32_t i = 0; i < 8; ++i) {
        cases.push_back({ "alphafunc", compare[i], 25, i + 1 });
        cases.push_back({ "zfunc", compare[i], 23, i + 1 });
    }
    // These follow the D3DBLEND numbering, which also starts at one: "srcalpha" is at index 4 and
    // must give 5. Inserting a name in the middle would shift every expectation after it.
    const char* blends[] = { "zero", "one", "srccolor", "invsrccolor", "srcalpha", "invsrcalpha", "destalpha",
        "invdestalpha", "destcolor", "invdestcolor", "srcalphasat", "bothsrcalpha", "bothinvsrcalpha" };
    for (uint32_t i = 0; i < 13; ++i) {
        cases.push_back({ "srcblend", blends[i], 19, i + 1 });
        cases.push_back({ "destblend", blends[i], 20, i + 1 });
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const auto e = read(render_entry(c.key, c.value));
        // A fatal check, because the lines below index the first entry and would read past the end
        // of an empty vector.
        ASSERT_EQ(e->render_states.size(), 1u);
        EXPECT_EQ(e->render_states[0].state, c.state);
        EXPECT_EQ(e->render_states[0].value, c.expected);
        EXPECT_EQ(e->loaded, 1u);
        EXPECT_EQ(e->has_passes, 0);
    }
    // Unknown keys, and values outside the closed tables, add nothing.
    for (const auto& [key, value] : { std::pair { "fog", "true" }, std::pair { "zfunc", "sometimes" },
             std::pair { "alphafunc", "" }, std::pair { "fillmode", "dots" }, std::pair { "shading", "gouraud" } }) {
        // These keys and values leave no entry at all, unlike srcblend above, where an unknown
        // name is stored as 0. The shading table knows "gourand", so "gouraud" counts as unknown.
        SCOPED_TRACE(std::string(key) + "=" + value);
        EXPECT_TRUE(read(render_entry(key, value))->render_states.empty());
    }
}

TEST(MaterialFileTest, StageStateTable)
{
    // Operations are numbered from one, as in D3DTEXTUREOP, so "modulate" at index 3 gives 4. The
    // arguments below are numbered from zero, as in the D3DTA values, so "texture" at index 2
    // gives 2.
    const char* operations[] = { "disable", "selectarg1", "selectarg2", "modulate", "modulate2x", "modulate4x", "add",
        "addsigned", "addsigned2x", "subtract", "addsmooth" };
    const char* arguments[] = { "diffuse", "current", "texture", "tfactor", "specular", "temp" };
    // All entries go into one text, and the checks find them by position, so the reader must keep
    // document order and the pieces must be appended in the order they are checked.
    std::string text = "<m><stagestates>";
    for (const char* op : operations)
        text += std::string("<s stage=\"1\" state=\"colorop\" value=\"") + op + "\"/>";
    // The key is in capitals here to show that stage state keys are matched without regard to
    // case.
    for (const char* arg : arguments)
        text += std::string("<s stage=\"2\" state=\"ALPHAARG2\" value=\"") + arg + "\"/>";
    // Seven more entries, of which five are kept: texcoordindex is not a known key here, and stage
    // 9 is refused. Both stand last, so the positions of the five before them don't depend on how
    // they are dropped.
    text += "<s stage=\"0\" state=\"alphaop\" value=\"MODULATE\"/>"
            "<s stage=\"0\" state=\"colorarg1\" value=\"mask\"/>"
            "<s stage=\"0\" state=\"colorarg2\" value=\"bogus\"/>"
            "<s stage=\"0\" state=\"alphaarg1\" value=\"texture\"/>"
            "<s stage=\"0\" state=\"colorop\" value=\"blend\"/>"
            "<s stage=\"0\" state=\"texcoordindex\" value=\"1\"/>"
            "<s stage=\"9\" state=\"colorop\" value=\"add\"/>"
            "</stagestates></m>";
    const auto e = read(text);
    const size_t ops = std::size(operations);
    const size_t args = std::size(arguments);
    // 11 operations, 6 arguments and 5 of the mixed entries make 22. The check is fatal because
    // everything below indexes into the vector.
    ASSERT_EQ(e->stage_states.size(), ops + args + 5);
    for (uint32_t i = 0; i < ops; ++i)
        EXPECT_EQ(e->stage_states[i], (stage_state_entry { 1, D3DTSS_COLOROP, i + 1 })) << operations[i];
    for (uint32_t i = 0; i < args; ++i)
        EXPECT_EQ(e->stage_states[ops + i], (stage_state_entry { 2, D3DTSS_ALPHAARG2, i })) << arguments[i];
    const stage_state_entry* rest = &e->stage_states[ops + args];
    // The value was written "MODULATE", so stage state values are matched without regard to case,
    // while render state values are not.
    EXPECT_EQ(rest[0], (stage_state_entry { 0, D3DTSS_ALPHAOP, 4 }));
    EXPECT_EQ(rest[1], (stage_state_entry { 0, D3DTSS_COLORARG1, 15 }));
    // An unknown argument or operation is stored as 0xFFFFFFFF instead of being skipped, so code
    // that applies stage states can meet that value.
    EXPECT_EQ(rest[2], (stage_state_entry { 0, D3DTSS_COLORARG2, 0xFFFFFFFF }));
    EXPECT_EQ(rest[3], (stage_state_entry { 0, D3DTSS_ALPHAARG1, 2 }));
    EXPECT_EQ(rest[4], (stage_state_entry { 0, D3DTSS_COLOROP, 0xFFFFFFFF }));
}

TEST(MaterialFileTest, PassesAndSections)
{
    const auto two = read("<m><renderstates><s state=\"lighting\" value=\"true\"/></renderstates>"
                          "<pass><renderstates><s state=\"zenable\" value=\"true\"/></renderstates></pass>"
                          "<pass><stagestates><s stage=\"0\" state=\"colorop\" value=\"add\"/></stagestates></pass></m>");
    EXPECT_EQ(two->has_passes, 1);
    ASSERT_EQ(two->pass_count(), 2);
    // The lighting entry stands before the first pass and belongs to the effect itself; entries
    // inside a pass go to that pass alone.
    EXPECT_EQ(two->render_states.size(), 1u);
    EXPECT_EQ(two->m_passes[0]->render_states, (std::vector<render_state_entry> { { D3DRS_ZENABLE, 1 } }));
    EXPECT_EQ(two->m_passes[1]->stage_states, (std::vector<stage_state_entry> { { 0, D3DTSS_COLOROP, 7 } }));

    // A pass opened inside another drops the outer one's states.
    const auto nested = read("<m><pass><renderstates><s state=\"zenable\" value=\"true\"/></renderstates>"
                             "<pass><renderstates><s state=\"lighting\" value=\"true\"/></renderstates></pass></pass></m>");
    ASSERT_EQ(nested->pass_count(), 2);
    // The outer pass still takes up a slot, and the slot is null. Code that walks m_passes up to
    // pass_count must therefore check each pointer.
    EXPECT_EQ(nested->m_passes[0], nullptr);
    EXPECT_EQ(nested->m_passes[1]->render_states, (std::vector<render_state_entry> { { D3DRS_LIGHTING, 1 } }));

    // Entries count only inside an open section; section elements carry none.
    const auto outside = read("<m><s state=\"lighting\" value=\"true\"/>"
                              "<renderstates state=\"zenable\" value=\"true\"><s state=\"alphablend\" value=\"true\"/>"
                              "</renderstates><s state=\"cull\" value=\"none\"/></m>");
    // Four states are written and one survives: lighting comes before the section opens, cull
    // after it closes, and zenable sits on the section element itself.
    EXPECT_EQ(outside->render_states, (std::vector<render_state_entry> { { D3DRS_ALPHABLENDENABLE, 1 } }));
    EXPECT_EQ(outside->loaded, 1u);
}

TEST(MaterialFileTest, MalformedMarkupKeepsWhatWasRead)
{
    // The entries field is the number of render states that must survive: what was complete before
    // the damage is kept, and a tag cut off midway adds nothing.
    const struct {
        const char* name;
        // A std::string and not a char pointer, because the binary case holds a zero byte. Its
        // length of 20 is given by hand: 3 for the first tag, 3 odd bytes and 14 for the second
        // tag.
        std::string text;
        size_t entries;
    } cases[] = {
        { "empty", "", 0 },
        { "text only", "no markup here", 0 },
        { "cut inside a tag", "<m><renderstates><s state=\"lighting\" value=\"true\"/><s state=\"zen", 1 },
        { "mismatched close", "<m><renderstates><s state=\"lighting\" value=\"true\"/></m><s state=\"zenable\"/>", 1 },
        { "unclosed quote", "<m><renderstates><s state=\"lighting value=true/></renderstates></m>", 0 },
        { "binary", std::string("<m>\0\x01\xff<renderstates>", 20), 0 },
        { "deep nesting", std::string(100000, '<'), 0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = read(c.text);
        EXPECT_EQ(e->render_states.size(), c.entries);
        // Even an empty text sets loaded to 1, so the flag says that a read took place and not
        // that the markup was well formed.
        EXPECT_EQ(e->loaded, 1u);
    }
}

TEST(MaterialFileTest, EqualityAndAssignment)
{
    const std::string text = "<m><renderstates><s state=\"cull\" value=\"none\"/></renderstates>"
                             "<pass><renderstates><s state=\"zenable\" value=\"true\"/></renderstates></pass></m>";
    // Both are read from the same text separately, so equality has to come from comparing
    // contents.
    const auto a = read(text);
    const auto b = read(text);
    EXPECT_TRUE(a->equals(*b));
    effect copy;
    copy.assign(*a);
    EXPECT_TRUE(copy.equals(*a));
    // Assignment shares the pass object instead of copying it, so a change made through one
    // effect's pass shows in the other.
    EXPECT_EQ(copy.m_passes[0], a->m_passes[0]);
    // Differs from the first text just in the value inside the pass, 0 instead of 1, so equals has
    // to compare what the passes hold and not merely their number.
    const auto other = read("<m><renderstates><s state=\"cull\" value=\"none\"/></renderstates>"
                            "<pass><renderstates><s state=\"zenable\" value=\"false\"/></renderstates></pass></m>");
    EXPECT_FALSE(a->equals(*other));
    effect unloaded;
    EXPECT_FALSE(unloaded.equals(*a));
}

} // namespace
