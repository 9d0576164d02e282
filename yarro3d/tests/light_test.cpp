// Lights: colour packing, falloff, light files in both syntaxes and the lights library.

#include "yarro3d/core/camera.h"
#include "yarro3d/core/light.h"
#include "yarro3d/core/scene_library.h"
#include "yarro3d/tests/engine_fixture.h"

#include <cfloat>

using namespace yarro3d;
using yarro3d_test::EngineTest;
namespace fs = std::filesystem;

namespace {

// Tests lights at two levels: single light objects built on the stack, and lights that come from
// files through load_light_file or the lights library. The fixture creates an engine, writes small
// files into the test folder and keeps what it loads until teardown. The key-value and markup
// tests feed both syntaxes to the same loader and compare the resulting description, radii, shadow
// and type, including the defaults for keys left out. The library test follows ids through adding,
// collecting, removing and deleting, so its steps depend on their order.
_box3d box(CalVector a, CalVector b)
{
    _box3d result(a, b);
    result.fill_verts();
    return result;
}

// Lights returned by read belong to the fixture, so tests use the raw pointers without releasing
// them. The lights library test does not go through read and leaves its lights to the library.
class LightFileTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(), 1), nullptr);
    }

    // The lights the file gives; each is released by the test's end.
    std::vector<light*> read(const std::string& file_name, const std::string& text, bool* result = nullptr,
                             const char* folder_name = "in")
    {
        // A caller can pass a folder name containing a dot, which matters because the loader picks
        // its reader from the last dot of the path.
        const fs::path folder = m_folder / folder_name;
        fs::create_directories(folder);
        yarro3d_test::write_file(folder / file_name, text);
        std::vector<ilight*> lights;
        const bool read = load_light_file(CComString((folder / file_name).c_str()), lights);
        if (result)
            *result = read;
        std::vector<light*> out;
        for (ilight* l : lights) {
            // The loader hands out interface pointers; light_of gives the concrete light, whose
            // fields the tests read directly.
            out.push_back(light_of(l));
            m_owned.emplace_back(out.back());
        }
        return out;
    }

    // The lights are released before the base class tears down its part, so none of them outlives
    // that step.
    void TearDown() override
    {
        m_owned.clear();
        EngineTest::TearDown();
    }

    struct releaser {
        void operator()(light* l) const { l->release(); }
    };
    // Grows with each read in a test, so lights from an earlier file stay valid after the test's
    // own vector is assigned again.
    std::vector<std::unique_ptr<light, releaser>> m_owned;
};

TEST(LightTest, ColoursPackAndUnpack)
{
    light l;
    // 0x80402010 has a different byte in each channel, so swapped channels would show up in the
    // round trip.
    for (uint32_t colour : { 0x00000000u, 0xFFFFFFFFu, 0x80402010u, 0x01FE7F00u }) {
        l.set_diffuse(colour);
        l.set_ambient(colour);
        l.set_specular(colour);
        EXPECT_EQ(l.get_diffuse(), colour);
        EXPECT_EQ(l.get_ambient(), colour);
        EXPECT_EQ(l.get_specular(), colour);
    }
    // 1.5 x 255 = 382, whose low byte is 126.
    l.m_description.Diffuse = { 1.5f, 0, 0, 0 };
    // The result is 0x007E0000: a component above 1 wraps within its own byte, neither clamping to
    // 255 nor spilling into alpha.
    EXPECT_EQ(l.get_diffuse(), 126u << 16);
}

TEST(LightTest, IntensityFallsBetweenTheRadii)
{
    light l;
    l.set_position({ 0, 0, 0 });
    struct Case {
        float start, end, distance, intensity;
    };
    // Intensity is 1 up to the start radius, 0 from the end radius on, and linear between: at 15
    // with radii 10 and 20 it is (20 - 15) / (20 - 10) = 0.5. Equal radii make a hard edge with no
    // division by zero. With an end of FLT_MAX, a distance of 1e30 costs about 3e-9, well inside
    // the tolerance.
    const Case cases[] = {
        { 10, 20, 10, 1 }, { 10, 20, 20, 0 }, { 10, 20, 15, 0.5f }, { 10, 20, 25, 0 },
        { 10, 10, 10, 1 }, { 10, 10, 10.5f, 0 }, { 0, FLT_MAX, 1e30f, 1.0f },
    };
    for (const Case& c : cases) {
        l.m_radius_start = c.start;
        l.m_radius_end = c.end;
        EXPECT_NEAR(l.get_intensity_at({ c.distance, 0, 0 }), c.intensity, 1e-6) << c.start << " " << c.distance;
    }
    // With radius 0 the light reaches only a box that contains its position. The second box has
    // its nearest corner at sqrt(12), about 3.46 from the origin, so an end radius of 5 reaches
    // it.
    l.m_radius_start = 0;
    l.m_radius_end = 0;
    EXPECT_TRUE(l.affects_box(box({ -1, -1, -1 }, { 1, 1, 1 })));
    EXPECT_FALSE(l.affects_box(box({ 2, 2, 2 }, { 3, 3, 3 })));
    l.m_radius_end = 5;
    EXPECT_TRUE(l.affects_box(box({ 2, 2, 2 }, { 3, 3, 3 })));
    // A null output pointer is accepted here, which turns the call into a plain question about
    // support.
    EXPECT_TRUE(l.query_interface(&iid_ilight, nullptr));
    EXPECT_FALSE(l.query_interface(&iid_icamera, nullptr));
}

TEST_F(LightFileTest, KeyValueFiles)
{
    std::vector<light*> lights = read("room.lgx", "type = point\ndifr = 1\nposy = 10\n");
    ASSERT_EQ(lights.size(), 1u);
    const D3DLIGHT8& d = lights[0]->m_description;
    EXPECT_EQ(static_cast<uint32_t>(d.Type), 1u);
    EXPECT_EQ(d.Diffuse.r, 1.0f);
    EXPECT_EQ(d.Diffuse.a, 0.0f);
    EXPECT_EQ(d.Position.y, 10.0f);
    EXPECT_EQ(d.Range, light_range_max);
    EXPECT_EQ(d.Falloff, 100.0f);
    EXPECT_EQ(d.Attenuation0, 1.0f);
    EXPECT_EQ(lights[0]->m_radius_start, 0.0f);
    // With no radius keys the falloff runs from 0 to FLT_MAX, so the light is at practically full
    // strength at ordinary distances.
    EXPECT_EQ(lights[0]->m_radius_end, FLT_MAX);
    EXPECT_EQ(lights[0]->m_flags, 9u);

    // Each type line starts a new light, and later keys apply to it. Key names are case-sensitive:
    // "TYPE = point" starts nothing, which is why three lights come out and not four. An unknown
    // type still makes a light, with type 0.
    lights = read("all.lgx",
                  "# keys before the first type: radii stay, the rest is lost\n"
                  "radiusStart = 2\ndifg = 1\nshadow = yes\n"
                  "type = targetspot\ntheta = 180\nphi = 90\natten1 = 0.5\nradiusEnd = 50\nshadow = 1\n"
                  "specr = 0.25\nambb = 0.5\ndirz = -1\nflare = single\n"
                  "type = ambient\nambr = 1\nrange = rangemax\n"
                  "TYPE = point\ntype = strange\nrange = 7\n");
    ASSERT_EQ(lights.size(), 3u);
    const D3DLIGHT8& spot = lights[0]->m_description;
    EXPECT_EQ(static_cast<uint32_t>(spot.Type), 2u);
    EXPECT_EQ(spot.Diffuse.g, 0.0f);
    // Angles are given in degrees and converted with pi taken as 3.14, so 180 becomes 3.14 and 90
    // becomes 1.57. A more exact pi would fail the float comparison.
    EXPECT_FLOAT_EQ(spot.Theta, 3.14f);
    EXPECT_FLOAT_EQ(spot.Phi, 1.57f);
    // The file numbers attenuation from 1 and the description from 0, so atten1 lands in
    // Attenuation0.
    EXPECT_EQ(spot.Attenuation0, 0.5f);
    EXPECT_EQ(spot.Attenuation1, 0.0f);
    // In this syntax radiusEnd also sets Range, unlike in markup files.
    EXPECT_EQ(spot.Range, 50.0f);
    EXPECT_EQ(spot.Specular.r, 0.25f);
    EXPECT_EQ(spot.Ambient.b, 0.5f);
    EXPECT_EQ(spot.Direction.z, -1.0f);
    EXPECT_EQ(lights[0]->m_radius_start, 2.0f);
    EXPECT_EQ(lights[0]->m_radius_end, 50.0f);
    EXPECT_TRUE(lights[0]->get_shadow());
    EXPECT_EQ(lights[0]->get_flare(), nullptr) << "single without a picture makes no flare";
    EXPECT_EQ(lights[1]->get_type(), ambient_light_type);
    EXPECT_EQ(lights[1]->m_radius_start, 0.0f) << "the radii are reset after a finished light";
    EXPECT_FALSE(lights[1]->get_shadow());
    EXPECT_EQ(lights[2]->get_type(), 0u);
    EXPECT_EQ(lights[2]->m_description.Range, 7.0f);
}

TEST_F(LightFileTest, MarkupFiles)
{
    // The diffuse element outside a light creates none, and LIGHT and light are both accepted as
    // element names. The "Type" attribute does not override "type", so the first light stays a
    // spot.
    const std::vector<light*> lights = read("room.xml",
                                            "<lights><diffuse r=\"1\"/>"
                                            "<LIGHT type=\"targetspot\" Type=\"point\" radiusEnd=\"50\" theta=\"90\">"
                                            "<diffuse r=\"0.5\" g=\"0.25\" b=\"1\"/><position x=\"1\" y=\"2\" z=\"3\"/>"
                                            "</LIGHT><light shadow=\"no\" range=\"rangemax\" atten1=\"2\"/></lights>");
    ASSERT_EQ(lights.size(), 2u);
    const D3DLIGHT8& d = lights[0]->m_description;
    EXPECT_EQ(static_cast<uint32_t>(d.Type), 2u);
    EXPECT_EQ(d.Diffuse.g, 0.25f);
    EXPECT_EQ(d.Position.z, 3.0f);
    EXPECT_EQ(d.Range, light_range_max) << "radiusEnd leaves Range alone";
    EXPECT_FLOAT_EQ(d.Theta, 1.57f);
    EXPECT_EQ(lights[0]->m_radius_end, 50.0f);
    // Without radiusStart the markup reader leaves FLT_MAX, where the key-value reader gives 0.
    EXPECT_EQ(lights[0]->m_radius_start, FLT_MAX);
    EXPECT_EQ(lights[1]->get_intensity_at({ 1e20f, 0, 0 }), 1.0f);
    EXPECT_TRUE(lights[1]->get_shadow());
    EXPECT_EQ(lights[1]->m_description.Attenuation0, 2.0f);
}

TEST_F(LightFileTest, NamesChooseTheReader)
{
    bool result = false;
    // A name without an extension is read as key-value text, while the extension match is
    // case-sensitive, so .LGX is refused.
    EXPECT_EQ(read("plain", "type = point\n", &result).size(), 1u);
    EXPECT_TRUE(result);
    EXPECT_TRUE(read("upper.LGX", "type = point\n", &result).empty());
    EXPECT_FALSE(result);
    // The last '.' stands in the folder's name: an unknown extension.
    EXPECT_TRUE(read("plain", "type = point\n", &result, "in.dir").empty());
    EXPECT_FALSE(result);
    std::vector<ilight*> lights;
    EXPECT_FALSE(load_light_file(CComString((m_folder / "in.dir" / "missing").c_str()), lights));
    EXPECT_FALSE(load_light_file(CComString((m_folder / "in.dir").c_str()), lights));
    EXPECT_TRUE(lights.empty());
}

TEST_F(LightFileTest, LibraryIds)
{
    ilightslibrary* library = get_ilightslib();
    ASSERT_NE(library, nullptr);
    const fs::path file = m_folder / "two.lgx";
    yarro3d_test::write_file(file, "type = point\ntype = ambient\n");
    std::vector<int> ids;
    ASSERT_TRUE(library->load_lights(file.c_str(), ids));
    ASSERT_EQ(ids, (std::vector<int> { 0, 1 }));
    ilight* point = library->get_light(0);
    ilight* ambient = library->get_light(1);
    // Empties the caller's id list only; the lights stay in the library and both pointers remain
    // usable below.
    library->free_list(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(light_of(ambient)->m_flags, 16u);
    EXPECT_EQ(light_of(point)->m_flags, 9u);
    // Adding a light the library already holds returns its existing id instead of a second one.
    EXPECT_EQ(library->add_light(point), 0);

    // Without a scene the type decides: mask 8 picks the ambient light only.
    library->collect_lights(ids, 8, nullptr);
    // The stored flags play no part here: the point light's 9 contains bit 8 and the ambient
    // light's 16 does not, yet the ambient light is the one collected.
    EXPECT_EQ(ids, std::vector<int> { 1 });

    // Removing empties the slot but keeps the light alive, so it can be added again. It then gets
    // id 2, because the freed id 0 is not reused.
    library->remove_light(point);
    EXPECT_EQ(library->get_light(0), nullptr);
    EXPECT_EQ(library->add_light(point), 2);
    EXPECT_EQ(library->find_light(point), 2);
    // Deleting, unlike removing, ends the use of the pointer: ambient must not be touched after
    // this.
    library->delete_light_ptr(ambient);
    EXPECT_EQ(library->get_light(1), nullptr);
    // An id of -1 must be tolerated and leave the library usable.
    library->delete_light(-1);
    library->clear();
    EXPECT_EQ(library->get_light(2), nullptr);
}

} // namespace
