/*
 * Checks the curve that bspline computes and the text and XML files that paths and viseme packs
 * load from. The plain tests build paths in memory with add_point, then read positions, directions
 * and lengths back, with t running from 0 to 1 over the whole path. The PathFileTest cases write a
 * file, load it through the object's iloadable interface and inspect the same object through its
 * concrete class. Their SetUp makes an engine before any object is created, and each object goes
 * back through destroy_object.
 */
#include "engine_fixture.h"

#include "yarro3d/cal3d/face.h"
#include "yarro3d/cal3d/vector_ops.h"
#include "yarro3d/core/bspline.h"
#include "yarro3d/core/objects_library.h"
#include "yarro3d/core/visemes.h"

#include <cmath>

using namespace yarro3d_test;
using yarro3d::bspline;
using yarro3d::bspline_point;

namespace {

// A tolerance of 0 demands exact equality in each component.
void expect_near(const CalVector& got, const CalVector& want, float tolerance = 1e-3f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

/// One straight segment along x from the origin to (100, 0, 0), handles at the thirds.
void straight(bspline& path)
{
    // The undefined out handle becomes the mirror of the in handle, here x = 33.3. With the next
    // in handle at 66.7 the control points are evenly spaced, so x grows linearly with the curve's
    // parameter.
    path.add_point(bspline_point({ 0, 0, 0 }, { -100.0f / 3, 0, 0 }, yarro3d::undef_vector()));
    path.add_point(bspline_point({ 100, 0, 0 }, { 200.0f / 3, 0, 0 }, yarro3d::undef_vector()));
}

CalVector point(bspline& path, float t)
{
    // Starts from a value no test expects, so a get_point that wrote nothing would show up as -7
    // instead of passing for a zero answer.
    CalVector p(-7, -7, -7);
    path.get_point(&p, t);
    return p;
}

CalVector tangent(bspline& path, float t)
{
    CalVector p(-7, -7, -7);
    path.get_tangent(&p, t);
    return p;
}

} // namespace

TEST(BsplineTest, StraightSegmentMeasuresNinetyNineChordsAndWalksByArcLength)
{
    bspline path;
    straight(path);
    // The 99 chords are 1 unit long each, so the measured length is 99 on a line of 100. Positions
    // still cover the whole line: t = 0.5 gives 50, not 49.5, and t = 1 gives 100.
    EXPECT_NEAR(path.get_length(), 99.0f, 1e-3f);
    expect_near(point(path, 0.5f), { 50, 0, 0 });
    expect_near(point(path, 1.0f), { 100, 0, 0 });
    // Past the end the answer is the zero vector, not the last point.
    expect_near(point(path, 1.2f), { 0, 0, 0 }, 0);
    expect_near(tangent(path, 0.3f), { 1, 0, 0 });
    expect_near(tangent(path, 1.2f), { 0, 0, 0 }, 0);
}

TEST(BsplineTest, PointsAreSmoothWhenTheOutHandleMirrorsTheInHandle)
{
    const CalVector a(1, 2, 3);
    const CalVector b(0, 2, 5);
    const bspline_point undefined(a, b, yarro3d::undef_vector());
    EXPECT_EQ(undefined.smooth, 1);
    // The mirror is twice the point minus the in handle: (2 - 0, 4 - 2, 6 - 5) = (2, 2, 1).
    // Passing that same value explicitly also counts as smooth; any other out handle is kept and
    // makes a corner.
    expect_near(undefined.out_handle, { 2, 2, 1 }, 0);
    const bspline_point mirrored(a, b, { 2, 2, 1 });
    EXPECT_EQ(mirrored.smooth, 1);
    const bspline_point corner(a, b, { 5, 5, 5 });
    EXPECT_EQ(corner.smooth, 0);
    expect_near(corner.out_handle, { 5, 5, 5 }, 0);
}

TEST(BsplineTest, PlannedPathStartsAtItsPointAlongTheDirectionAndEndsDefined)
{
    const CalVector p(1, 1, 0);
    const CalVector d(0, 4, 0);
    const CalVector target(3, 9, 0);
    // The out handle p + d sets the starting direction: from (1, 1, 0) towards (1, 5, 0), which
    // normalizes to (0, 1, 0).
    const bspline_point first(p, p, p + d);
    const bspline_point second(target, target, target);
    bspline path;
    path.add_point(first);
    path.add_point(second);
    ASSERT_GT(path.get_length(), 0.0f);
    expect_near(point(path, 0), p);
    expect_near(tangent(path, 0), { 0, 1, 0 });
    // Both handles of the last point lie on the point itself, so the curve's derivative there is
    // zero and has no direction. The end therefore answers with the direction at 0.99 of the
    // segment.
    const CalVector end = tangent(path, 1);
    EXPECT_NEAR(end.length(), 1.0f, 1e-4f);
    expect_near(end, yarro3d::normalized(yarro3d::bspline_segment(&first, &second, 0).tangent_at(0.99f)));
}

TEST(BsplineTest, LengthIsCachedAndRemovedPointsKeepTheCurve)
{
    bspline empty;
    EXPECT_EQ(empty.get_length(), 0.0f);
    // The length 0 measured on the empty path is kept, so points added afterwards do not change
    // it. Add all points before first asking for the length.
    straight(empty);
    EXPECT_EQ(empty.get_length(), 0.0f);

    bspline path;
    straight(path);
    path.add_point(bspline_point({ 100, 50, 0 }, { 100, 30, 0 }, yarro3d::undef_vector()));
    const float length = path.get_length();
    const CalVector before = point(path, 0.75f);
    // Removal lowers the count from 3 to 2 but leaves the measured curve alone: length and
    // position match exactly.
    path.remove_point(0);
    EXPECT_EQ(path.get_point_count(), 2);
    EXPECT_EQ(path.get_length(), length);
    expect_near(point(path, 0.75f), before, 0);
}

TEST(BsplineTest, SegmentsOfLengthZeroAnswerTheirStartAndNoDirection)
{
    // A path planned to where the character already stands.
    const CalVector p(4, 5, 6);
    bspline path;
    path.add_point(bspline_point(p, p, p));
    path.add_point(bspline_point(p, p, p));
    EXPECT_EQ(path.get_length(), 0.0f);
    // With a total length of 0 there is nothing to divide by, so every t must give the start point
    // and a zero direction, not a NaN.
    for (float t : { 0.0f, 0.5f, 1.0f }) {
        SCOPED_TRACE(t);
        const CalVector at = point(path, t);
        const CalVector along = tangent(path, t);
        expect_near(at, p, 0);
        expect_near(along, { 0, 0, 0 }, 0);
        EXPECT_TRUE(std::isfinite(at.x) && std::isfinite(along.x));
    }
    EXPECT_EQ(yarro3d::normalized(CalVector(0, 0, 0)).length(), 0.0f);
}

class PathFileTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_NE(root()->create_engine(make_device(32, 32), 1), nullptr);
    }

    bool load(yarro3d::iloadable* loadable, const std::string& file, const std::string& text)
    {
        write_file(m_folder / file, text);
        // The path belongs to a temporary that lives only until load returns.
        return loadable->load((m_folder / file).c_str());
    }
};

TEST_F(PathFileTest, GoodFilesMakeTheirPointsInOrder)
{
    yarro3d::iloadable* loadable = get_iobjslib()->create_bspline();
    ASSERT_NE(loadable, nullptr);
    void* found = nullptr;
    ASSERT_TRUE(loadable->query_interface(&yarro3d::iid_ibspline, &found));
    // The void pointer holds the ibspline address, so it must be cast to that type first; only
    // then can the cast to bspline adjust the address correctly.
    auto* path = static_cast<bspline*>(static_cast<yarro3d::ibspline*>(found));
    EXPECT_FALSE(loadable->query_interface(&yarro3d::iid_ivisemes, nullptr));
    // Covers a comment, a blank line, both line endings, leading spaces, spaces around the equals
    // sign and an upper-case key. The first point has six numbers and gets a mirrored out handle;
    // the second has nine and names its own.
    ASSERT_TRUE(load(loadable, "line.path",
        "# straight\r\n\n  point = 0 0 0 -33.333333 0 0\r\nPOINT=100 0 0 66.666667 0 0 133.333333 0 0\n"));
    EXPECT_EQ(path->get_point_count(), 2);
    EXPECT_NEAR(path->get_length(), 99.0f, 1e-2f);
    expect_near(point(*path, 0.5f), { 50, 0, 0 }, 1e-2f);
    get_iobjslib()->destroy_object(path->as_ibspline());
}

TEST_F(PathFileTest, UnreadableFilesAndMalformedLinesFailTheLoad)
{
    // A point takes six or nine numbers, so five and ten are refused. In the first two-line case a
    // good line does not rescue the bad one after it.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        { "point = 0 0 0 1 1 1\npoint = 1 2 3 4 5\n", "five numbers" },
        { "point = 0 0 0 1 1 1 2 2 2 3\n", "ten numbers" },
        { "point = 0 0 0 1 1 x\n", "not a number" },
        { "point = 0 0 0 1 1 1x\n", "trailing letters" },
        { "points = 0 0 0 1 1 1\n", "other key" },
        { "point 0 0 0 1 1 1\n", "no equals sign" },
        { "", "empty file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        yarro3d::iloadable* loadable = get_iobjslib()->create_bspline();
        EXPECT_FALSE(load(loadable, "bad.path", c.text));
        get_iobjslib()->destroy_object(loadable);
    }
    yarro3d::iloadable* loadable = get_iobjslib()->create_bspline();
    EXPECT_FALSE(loadable->load((m_folder / "missing.path").c_str()));
    get_iobjslib()->destroy_object(loadable);
}

TEST_F(PathFileTest, VisemesAnswerTheirExpressionsByIndex)
{
    yarro3d::iloadable* loadable = get_iobjslib()->create_visemes();
    void* found = nullptr;
    ASSERT_TRUE(loadable->query_interface(&yarro3d::iid_ivisemes, &found));
    auto* pack = static_cast<yarro3d::visemes*>(static_cast<yarro3d::ivisemes*>(found));
    EXPECT_EQ(pack->get_expression(-1), nullptr);
    ASSERT_TRUE(load(loadable, "pack.xml",
        "<expressions><expression name=\"base\"/><expression name=\"a\"/><expression name=\"b\"/></expressions>"));
    // The first expression is the base and is not counted, so three entries give a count of 2.
    // Valid indices run from -1, the base, to 1; -2 and 2 give null.
    EXPECT_EQ(pack->get_count(), 2);
    const struct {
        int index;
        const char* name;
    } cases[] = { { -2, nullptr }, { -1, "base" }, { 0, "a" }, { 1, "b" }, { 2, nullptr } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const yarro3d::_FACEExpression* e = pack->get_expression(c.index);
        if (!c.name) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->name, c.name);
    }

    // A pack with only a base fails to load, and the earlier pack no longer answers: index -1 gave
    // "base" above and gives null now, although get_pack() is not null.
    EXPECT_FALSE(load(loadable, "base_only.xml", "<expressions><expression name=\"base\"/></expressions>"));
    EXPECT_NE(pack->get_pack(), nullptr);
    EXPECT_EQ(pack->get_expression(-1), nullptr);
    EXPECT_FALSE(loadable->load((m_folder / "missing.xml").c_str()));
    EXPECT_FALSE(load(loadable, "junk.xml", "not a pack"));
    get_iobjslib()->destroy_object(loadable);
}
