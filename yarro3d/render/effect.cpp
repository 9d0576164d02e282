/*
 * Turns material files into lists of Direct3D 8 render and texture stage states, and applies them
 * to a device. effect::load opens a file and read_material walks its elements, using the parse
 * functions to translate words into state numbers; the results go to the effect itself or to the
 * pass being read. Stage words can also be set directly through set_stage_operation.
 * effect_library stores one copy per distinct definition and hands out indices. An effect's state
 * block belongs to a renderer, so it is neither copied nor compared.
 */
#include "yarro3d/render/effect.h"

#include "yarro3d/core/accessors.h"
#include "yarro3d/core/resource_library.h"
#include "yarro3d/render/file.h"
#include "yarro3d/render/markup.h"
#include "yarro3d/render/renderer.h"
#include "yarro3d/render/texture_library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace yarro3d {

namespace {

// A material file is a few hundred bytes; reading stops here, as it does at a
// malformed construct.
constexpr int max_material_bytes = 1 << 20;

// Direct3D 8 has eight texture stages.
constexpr int stage_limit = 8;

// Pairs a word from a material file with the number Direct3D 8 uses for it.
struct Word {
    const char* text;
    uint32_t value;
};

// The match is exact and case matters. Without a match value is left untouched, so a default
// placed there beforehand survives.
bool look_up(const Word* table, size_t count, const char* text, uint32_t& value)
{
    for (size_t i = 0; i < count; ++i) {
        if (std::strcmp(table[i].text, text) == 0) {
            value = table[i].value;
            return true;
        }
    }
    return false;
}

template<size_t N>
bool look_up(const Word (&table)[N], const char* text, uint32_t& value)
{
    return look_up(table, N, text, value);
}

const Word compare_functions[] = { { "never", 1 }, { "less", 2 }, { "equal", 3 }, { "lessequal", 4 },
    { "greater", 5 }, { "notequal", 6 }, { "greaterequal", 7 }, { "always", 8 } };

const Word blend_factors[] = { { "zero", 1 }, { "one", 2 }, { "srccolor", 3 }, { "invsrccolor", 4 },
    { "srcalpha", 5 }, { "invsrcalpha", 6 }, { "destalpha", 7 }, { "invdestalpha", 8 }, { "destcolor", 9 },
    { "invdestcolor", 10 }, { "srcalphasat", 11 }, { "bothsrcalpha", 12 }, { "bothinvsrcalpha", 13 } };

const Word stage_operations[] = { { "disable", 1 }, { "selectarg1", 2 }, { "selectarg2", 3 }, { "modulate", 4 },
    { "modulate2x", 5 }, { "modulate4x", 6 }, { "add", 7 }, { "addsigned", 8 }, { "addsigned2x", 9 },
    { "subtract", 10 }, { "addsmooth", 11 } };

const Word stage_arguments[] = { { "diffuse", 0 }, { "current", 1 }, { "texture", 2 }, { "tfactor", 3 },
    { "specular", 4 }, { "temp", 5 }, { "mask", 15 } };

// Changes ASCII letters only, whatever the locale; null gives an empty string.
std::string lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

/// The file's bytes for the markup reader, at most max_material_bytes of them.
class BoundedFileStream final : public markup_stream {
public:
    // The file is borrowed; effect::load closes it after reading.
    explicit BoundedFileStream(ifile* file)
        : m_file(file)
    {
    }

    void write(const void*, int, int* written) override
    {
        if (written)
            *written = 0;
    }

    void read(void* buffer, int n, int* count) override
    {
        // Once the budget is spent the reader gets 0 bytes, as at the end of a file. With 1048000
        // bytes already read, a request for 4096 is cut to 576.
        const int wanted = std::min(n, max_material_bytes - m_read);
        const int got = wanted > 0 ? m_file->read(buffer, wanted) : 0;
        // A negative result from the file counts as nothing read, so it cannot enlarge the budget.
        m_read += std::max(got, 0);
        if (count)
            *count = std::max(got, 0);
    }

private:
    ifile* m_file;
    int m_read = 0;
};

// Looks only at the diffuse alpha. No material (-1), no library or an unknown index all count as
// opaque.
bool is_translucent(int material)
{
    if (material == -1)
        return false;
    texture_library* textures = current_texture_library();
    const D3DMATERIAL8* m = textures ? textures->get_material(material) : nullptr;
    return m && m->Diffuse.a != 1.0f;
}

// Compares passes by content and in order, not by pointer. Entries may be null, and two nulls at
// the same index match.
bool same_passes(const std::vector<std::shared_ptr<effect_pass>>& a,
                 const std::vector<std::shared_ptr<effect_pass>>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!a[i] || !b[i]) {
            if (a[i] || b[i])
                return false;
            continue;
        }
        if (!(*a[i] == *b[i]))
            return false;
    }
    return true;
}

} // namespace

// Only the exact text "true" gives 1; "True", "1" and null give 0.
uint32_t parse_bool(const char* value)
{
    return value && std::strcmp(value, "true") == 0 ? 1 : 0;
}

uint32_t parse_blend_factor(const char* value)
{
    uint32_t result = 0;
    look_up(blend_factors, value ? value : "", result);
    return result;
}

// Unknown words give -1 rather than 0, in step with parse_stage_argument, where 0 is the valid
// argument "diffuse".
int32_t parse_stage_operation(const char* value)
{
    uint32_t result = 0;
    return look_up(stage_operations, value ? value : "", result) ? static_cast<int32_t>(result) : -1;
}

int32_t parse_stage_argument(const char* value)
{
    uint32_t result = 0;
    return look_up(stage_arguments, value ? value : "", result) ? static_cast<int32_t>(result) : -1;
}

// The key is matched in any case, the value as written. On false the entry may be partly filled,
// so the caller must drop it, as read_material does.
bool parse_render_state(const char* key_text, const char* value_text, render_state_entry& entry)
{
    const std::string key = lower(key_text);
    const char* value = value_text ? value_text : "";
    if (key == "cull") {
        entry.state = D3DRS_CULLMODE;
        // Preset to "none", which stays when the word is unknown; a cull entry is therefore
        // accepted with any value.
        entry.value = 1;
        const Word culls[] = { { "none", 1 }, { "cw", 2 }, { "ccw", 3 } };
        look_up(culls, value, entry.value);
        return true;
    }
    if (key == "alpharef") {
        entry = { D3DRS_ALPHAREF, static_cast<uint32_t>(std::atoi(value)) };
        return true;
    }
    if (key == "alphafunc" || key == "zfunc") {
        entry.state = key == "zfunc" ? D3DRS_ZFUNC : D3DRS_ALPHAFUNC;
        // An unknown comparison word makes the whole entry fail, unlike cull.
        return look_up(compare_functions, value, entry.value);
    }
    const struct {
        const char* key;
        uint32_t state;
    } booleans[] = { { "alphatestenable", D3DRS_ALPHATESTENABLE }, { "lighting", D3DRS_LIGHTING },
        { "speculars", D3DRS_SPECULARENABLE }, { "zenable", D3DRS_ZENABLE }, { "zwriteenable", D3DRS_ZWRITEENABLE },
        { "alphablend", D3DRS_ALPHABLENDENABLE } };
    for (const auto& b : booleans) {
        if (key == b.key) {
            entry = { b.state, parse_bool(value) };
            return true;
        }
    }
    if (key == "fillmode") {
        entry.state = D3DRS_FILLMODE;
        const Word modes[] = { { "point", 1 }, { "wireframe", 2 }, { "solid", 3 } };
        return look_up(modes, value, entry.value);
    }
    if (key == "srcblend" || key == "destblend") {
        entry = { key == "srcblend" ? static_cast<uint32_t>(D3DRS_SRCBLEND) : static_cast<uint32_t>(D3DRS_DESTBLEND),
            parse_blend_factor(value) };
        return true;
    }
    if (key == "shading") {
        entry.state = D3DRS_SHADEMODE;
        // "gourand" is how material files spell it.
        const Word shades[] = { { "flat", 1 }, { "gourand", 2 }, { "phong", 3 } };
        return look_up(shades, value, entry.value);
    }
    return false;
}

bool parse_stage_state(const char* stage_text, const char* key_text, const char* value_text, stage_state_entry& entry)
{
    // A missing or non-numeric stage reads as 0, so such an entry lands on the first stage. Stages
    // 0 to 7 pass.
    const int stage = std::atoi(stage_text ? stage_text : "");
    if (stage < 0 || stage >= stage_limit)
        return false;
    const std::string key = lower(key_text);
    // Stage values are lowered too, so "Modulate" works here, while render state values must be in
    // lower case.
    const std::string value = lower(value_text);
    const struct {
        const char* key;
        uint32_t state;
        bool operation;
    } states[] = { { "colorop", D3DTSS_COLOROP, true }, { "colorarg1", D3DTSS_COLORARG1, false },
        { "colorarg2", D3DTSS_COLORARG2, false }, { "alphaop", D3DTSS_ALPHAOP, true },
        { "alphaarg1", D3DTSS_ALPHAARG1, false }, { "alphaarg2", D3DTSS_ALPHAARG2, false } };
    for (const auto& s : states) {
        if (key == s.key) {
            const int32_t v = s.operation ? parse_stage_operation(value.c_str()) : parse_stage_argument(value.c_str());
            entry = { static_cast<uint32_t>(stage), s.state, static_cast<uint32_t>(v) };
            return true;
        }
    }
    return false;
}

effect::effect() = default;

// Deletes the block through the current renderer. effect_library::clear resets state_block to -1
// beforehand, so an effect from a library does not come here with a block.
effect::~effect()
{
    if (state_block != -1)
        if (irenderer* r = get_irenderer())
            r->delete_state_block(state_block);
}

// Picks the colour and alpha words for one of three stages from kind, with the first stage often
// treated differently. Kind 1 gives 0x16 for both words on stage 0, but colour 0x904 and alpha
// 0x16 on stage 1. An unlisted kind keeps 0x20 for both; a stage outside 0 to 2 changes nothing.
void effect::set_stage_operation(int stage, int kind, int material)
{
    if (stage < 0 || stage > 2)
        return;
    const bool first = stage == 0;
    uint32_t colour = 0x20;
    uint32_t alpha = 0x20;
    bool enable = true;
    switch (kind) {
    case -1:
        colour = first ? 0x41 : 0x111;
        // The alpha word follows the colour word only for a material whose diffuse alpha is not 1.
        alpha = is_translucent(material) ? colour : 0x20;
        break;
    case 1:
        colour = first ? 0x16 : 0x904;
        alpha = 0x16;
        break;
    case 2:
        colour = first ? 0x806 : 0x904;
        alpha = first ? 0x16 : 0x1040;
        break;
    case 3:
        colour = 0x114;
        alpha = 0x1040;
        break;
    case 8:
        // Past the first stage this kind leaves the stored words and the enabled mark as they
        // were; only stage_count can still grow.
        if (!first)
            enable = false;
        colour = 0xC004;
        alpha = 0x20;
        break;
    default:
        break;
    }
    if (enable) {
        color_word[stage] = colour;
        alpha_word[stage] = alpha;
        stage_enabled[stage] = 1;
    }
    // The count only grows here: setting stage 2 and then stage 0 leaves it at 3.
    stage_count = std::max(stage_count, static_cast<uint32_t>(stage + 1));
}

// False means the file could not be opened. A file that opens counts as loaded however little of
// it could be read.
bool effect::load(const CComString& name)
{
    ireslibrary* library = get_ireslib();
    ifile* file = library ? library->open(name) : nullptr;
    if (!file)
        return false;
    read_material(file);
    library->close(file);
    return true;
}

// Walks the elements with two section flags and at most one open pass. States go to the open pass
// if there is one, else to the effect, and are appended to what the lists already hold. A pass is
// stored at its closing tag, so one still open when reading ends is not added.
bool effect::read_material(ifile* file)
{
    BoundedFileStream stream(file);
    markup_tokenizer reader(&stream, markup_tokenizer::mode_read, 4096, nullptr);
    reader.next_tag();
    bool render_section = false;
    bool stage_section = false;
    std::shared_ptr<effect_pass> open_pass;
    while (reader.read_element()) {
        const std::string name = lower(reader.get_name().c_str());
        if (reader.flags() & markup_tag::flag_close) {
            if (name == "renderstates")
                render_section = false;
            else if (name == "stagestates")
                stage_section = false;
            else if (name == "pass" && open_pass)
                m_passes.push_back(std::move(open_pass));
            // Moving open_pass into the list leaves it null, so states read after the closing tag
            // go to the effect again.
            continue;
        }
        // Fresh for each element, so a missing attribute reads as empty instead of keeping the
        // previous element's value.
        std::string key, value, stage;
        for (int i = 0; i < reader.attribute_count(); ++i) {
            const shared_string attribute = reader.attribute_name(i);
            if (std::strcmp(attribute.c_str(), "state") == 0)
                key = reader.attribute_value(i).c_str();
            else if (std::strcmp(attribute.c_str(), "value") == 0)
                value = reader.attribute_value(i).c_str();
            else if (std::strcmp(attribute.c_str(), "stage") == 0)
                stage = reader.attribute_value(i).c_str();
        }
        // Tested before the section flags change below, so the tag that opens a section is not
        // itself read as a state. Inside a render section, state "cull" with value "cw" appends
        // D3DRS_CULLMODE with 2.
        if (render_section) {
            render_state_entry entry {};
            if (parse_render_state(key.c_str(), value.c_str(), entry))
                (open_pass ? open_pass->render_states : render_states).push_back(entry);
        } else if (stage_section) {
            stage_state_entry entry {};
            if (parse_stage_state(stage.c_str(), key.c_str(), value.c_str(), entry))
                (open_pass ? open_pass->stage_states : stage_states).push_back(entry);
        }
        if (name == "renderstates") {
            render_section = true;
        } else if (name == "stagestates") {
            stage_section = true;
        } else if (name == "pass") {
            // A pass opened inside another loses the outer one's states.
            if (open_pass)
                m_passes.push_back(nullptr);
            open_pass = std::make_shared<effect_pass>();
        }
    }
    // Null placeholders count as passes too, which keeps the numbering of the passes after them.
    has_passes = m_passes.empty() ? 0 : 1;
    loaded = 1;
    return true;
}

// Passes are shared, not cloned: both effects then point to the same effect_pass objects, so a
// change to one shows in the other. state_block is left alone, because two owners would delete the
// same block twice.
void effect::assign(const effect& other)
{
    for (int s = 0; s < 3; ++s) {
        color_word[s] = other.color_word[s];
        alpha_word[s] = other.alpha_word[s];
        stage_enabled[s] = other.stage_enabled[s];
    }
    stage_count = other.stage_count;
    has_passes = other.has_passes;
    loaded = other.loaded;
    // When the source is not loaded, this effect's lists keep their old content; equals ignores
    // them in that state.
    if (other.loaded) {
        render_states = other.render_states;
        stage_states = other.stage_states;
    }
    m_passes = other.m_passes;
}

bool effect::equals(const effect& other) const
{
    for (int s = 0; s < 3; ++s) {
        if (color_word[s] != other.color_word[s] || alpha_word[s] != other.alpha_word[s]
            || stage_enabled[s] != other.stage_enabled[s])
            return false;
    }
    if (has_passes != other.has_passes || loaded != other.loaded)
        return false;
    // Without a loaded file the stage words compared above are the whole definition.
    if (loaded != 1)
        return true;
    if (render_states != other.render_states || stage_states != other.stage_states)
        return false;
    return m_passes.empty() || same_passes(m_passes, other.m_passes);
}

// Entries are set in list order, so when a state occurs twice the later value wins.
void effect::apply_states(IDirect3DDevice8* device) const
{
    if (!device)
        return;
    for (const render_state_entry& e : render_states)
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
    for (const stage_state_entry& e : stage_states)
        device->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.value);
}

void effect::apply_pass_states(int pass, IDirect3DDevice8* device) const
{
    // The null test covers the placeholder read_material stores for a pass interrupted by another.
    if (!device || pass < 0 || pass >= pass_count() || !m_passes[pass])
        return;
    for (const render_state_entry& e : m_passes[pass]->render_states)
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(e.state), e.value);
    for (const stage_state_entry& e : m_passes[pass]->stage_states)
        device->SetTextureStageState(e.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(e.state), e.value);
}

// Saves the device's present values of the recorded states in the state block, then sets the
// effect's states. A block is recorded on first use, or again when the renderer does not know the
// stored number. If recording cannot begin, nothing is applied.
void effect::apply_recorded(IDirect3DDevice8* device, renderer* r)
{
    if (!r)
        return;
    if (!r->has_state_block(state_block)) {
        if (!r->begin_state_block())
            return;
        // Between begin and end the device only records these calls. Going through the passes
        // makes the block cover the states that they touch.
        if (has_passes) {
            for (int p = 0; p < pass_count(); ++p)
                apply_pass_states(p, device);
        } else {
            apply_states(device);
        }
        int index = -1;
        if (r->end_state_block(&index))
            state_block = index;
    }
    // The capture must come before apply_states; afterwards the block would hold the effect's own
    // values instead of the earlier ones.
    if (r->has_state_block(state_block))
        r->capture_state_block(state_block);
    apply_states(device);
}

effect_library::~effect_library()
{
    clear();
}

// A linear search by content, so equal definitions share one index. New effects are appended,
// which keeps earlier indices valid until clear. The library stores its own copy, and the caller
// keeps the definition.
int effect_library::find_or_add(const effect& definition)
{
    for (size_t i = 0; i < m_effects.size(); ++i)
        if (m_effects[i]->equals(definition))
            return static_cast<int>(i);
    auto* stored = new effect;
    stored->assign(definition);
    m_effects.push_back(stored);
    return static_cast<int>(m_effects.size()) - 1;
}

// The library keeps ownership; the pointer holds until clear or the library's destruction.
effect* effect_library::get_item(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    return m_effects[index];
}

void effect_library::clear()
{
    for (effect* e : m_effects) {
        // The blocks belong to this engine's renderer, which need not be current.
        if (e->state_block != -1 && m_renderer)
            m_renderer->delete_state_block(e->state_block);
        // Must precede the delete, or the effect's destructor would try to delete the same block
        // number on whichever renderer is current.
        e->state_block = -1;
        delete e;
    }
    m_effects.clear();
}

} // namespace yarro3d
