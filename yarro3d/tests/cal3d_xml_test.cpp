// Cal3D's XML files, written by Cal3D's own saver: read as the binary files
// the saver writes of the same model, through the same checks, and drawn
// where the engine loads Cal3D files.

#include "content/writers/cal3d_files.h"
#include "object3d_fixture.h"

#include "src/rtl/tests/trace_capture.h"
#include "yarro3d/cal3d/animation.h"
#include "yarro3d/cal3d/material.h"
#include "yarro3d/cal3d/mesh.h"
#include "yarro3d/cal3d/skeleton.h"
#include "yarro3d/cal3d/xml_forms.h"

#include <cal3d/loader.h>

#include <functional>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace yarro3d_test;
using yarro3d::cal3d_form;

namespace {

/// The model's element counts, as a text to compare.
std::string counts_of(CalCoreSkeleton* skeleton)
{
    return skeleton ? std::to_string(skeleton->getVectorCoreBone().size()) + " bones" : "none";
}

std::string counts_of(CalCoreMesh* mesh)
{
    if (!mesh)
        return "none";
    std::string out = std::to_string(mesh->getCoreSubmeshCount()) + " submeshes";
    for (CalCoreSubmesh* submesh : mesh->getVectorCoreSubmesh())
        out += ", " + std::to_string(submesh->getVertexCount()) + " vertices " + std::to_string(submesh->getFaceCount())
            + " faces " + std::to_string(submesh->getSpringCount()) + " springs";
    return out;
}

std::string counts_of(CalCoreMaterial* material)
{
    return material ? std::to_string(material->getMapCount()) + " maps" : "none";
}

std::string counts_of(CalCoreAnimation* animation)
{
    if (!animation)
        return "none";
    std::string out = std::to_string(animation->getTrackCount()) + " tracks";
    for (CalCoreTrack* track : animation->getListCoreTrack())
        out += ", " + std::to_string(track->getCoreKeyframeCount()) + " keyframes";
    return out;
}

struct Form {
    const char* name;
    cal3d_form form;
    const char* xml;
    const char* binary;
    /// Writes the same model to the file named; answers its bytes.
    std::function<std::string(const fs::path&)> write;
    /// The engine's checked loader and Cal3D's own loader of a file, as counts.
    std::function<std::string(const std::string&)> engine_counts;
    std::function<std::string(const fs::path&)> cal3d_counts;
};

std::vector<Form> forms()
{
    using namespace cal3d_files;
    return {
        { "skeleton", cal3d_form::skeleton, "body.xsf", "body.csf",
            [](const fs::path& p) {
                return skeleton_file(p, { { "root", -1, CalVector(0, 0, 0) }, { "hand", 0, CalVector(0, 1, 1) },
                                            { "finger", 1, CalVector(0, 2, 1) } });
            },
            [](const std::string& b) {
                return counts_of(yarro3d::load_core_skeleton(b.data(), static_cast<int>(b.size())).get());
            },
            [](const fs::path& p) { return counts_of(CalLoader::loadCoreSkeleton(p.string()).get()); } },
        { "mesh", cal3d_form::mesh, "square.xmf", "square.cmf",
            [](const fs::path& p) { return square_mesh(p, { Square {}, Square { 6, 1, -1, 1, -1, 1, 2 } }); },
            [](const std::string& b) {
                return counts_of(yarro3d::load_core_mesh(b.data(), static_cast<int>(b.size())).get());
            },
            [](const fs::path& p) { return counts_of(CalLoader::loadCoreMesh(p.string()).get()); } },
        { "material", cal3d_form::material, "red.xrf", "red.crf",
            [](const fs::path& p) { return material_file(p, { "red.png", "detail.png" }); },
            [](const std::string& b) {
                return counts_of(yarro3d::load_core_material(b.data(), static_cast<int>(b.size())).get());
            },
            [](const fs::path& p) { return counts_of(CalLoader::loadCoreMaterial(p.string()).get()); } },
        { "animation", cal3d_form::animation, "wave.xaf", "wave.caf",
            [](const fs::path& p) {
                return animation_file(p, 2.0f,
                    { { 1, { { 0, CalVector(0, 1, 1), CalQuaternion() },
                               { 1, CalVector(0, 1, 2), CalQuaternion(0, 0, 0.38f, 0.92f) } } },
                      { 0, { { 0.5f, CalVector(0, 0, 0), CalQuaternion() } } } });
            },
            [](const std::string& b) {
                CalCoreAnimationPtr animation = yarro3d::load_core_animation(b.data(), static_cast<int>(b.size()));
                const std::string counts = counts_of(animation.get());
                yarro3d::free_tracks_if_last(animation.get());
                return counts;
            },
            [](const fs::path& p) {
                CalCoreAnimationPtr animation = CalLoader::loadCoreAnimation(p.string());
                const std::string counts = counts_of(animation.get());
                yarro3d::free_tracks_if_last(animation.get());
                return counts;
            } },
    };
}

std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(Cal3dXmlForms, EachXmlFileReadsAsTheBinaryFileOfTheSameModel)
{
    const fs::path folder = fresh_folder("cal3d-xml");
    for (const Form& f : forms()) {
        SCOPED_TRACE(f.name);
        const std::string xml = f.write(folder / f.xml);
        const std::string binary = f.write(folder / f.binary);
        ASSERT_TRUE(yarro3d::is_xml_form(xml.data(), static_cast<int>(xml.size())));
        ASSERT_FALSE(yarro3d::is_xml_form(binary.data(), static_cast<int>(binary.size())));
        EXPECT_EQ(yarro3d::binary_from_xml(xml.data(), static_cast<int>(xml.size()), f.form), binary)
            << "the bytes Cal3D's saver writes in binary";
        const std::string own = f.cal3d_counts(folder / f.xml);
        EXPECT_NE(own, "none");
        EXPECT_EQ(f.engine_counts(xml), own) << "as Cal3D reads its XML file";
        EXPECT_EQ(f.engine_counts(binary), own);
    }
}

// The XML forms pass the bounds of the binary forms: a count the elements do
// not bear out, an index past its list, a document type or a file of another
// kind is refused, with a trace line, before Cal3D reads it.
TEST(Cal3dXmlForms, XmlFilesOutsideTheBoundsAreRefused)
{
    const fs::path folder = fresh_folder("cal3d-xml-bounds");
    std::vector<Form> all = forms();
    const std::string skeleton = all[0].write(folder / all[0].xml);
    const std::string mesh = all[1].write(folder / all[1].xml);
    const std::string material = all[2].write(folder / all[2].xml);
    const std::string animation = all[3].write(folder / all[3].xml);
    const struct {
        const char* name;
        std::size_t form;
        std::string text;
    } cases[] = {
        { "more vertices declared than held", 1, replaced(mesh, "NUMVERTICES=\"4\"", "NUMVERTICES=\"400000000\"") },
        { "a face past the vertices", 1, replaced(mesh, "VERTEXID=\"0 3 2\"", "VERTEXID=\"0 3 9\"") },
        { "an influence count unlike the influences", 1, replaced(mesh, "NUMINFLUENCES=\"1\"", "NUMINFLUENCES=\"7\"") },
        { "a bone count unlike the bones", 0, replaced(skeleton, "NUMBONES=\"3\"", "NUMBONES=\"2000000000\"") },
        { "a parent past the bones", 0, replaced(skeleton, "<PARENTID>1</PARENTID>", "<PARENTID>5</PARENTID>") },
        { "a child count unlike the children", 0, replaced(skeleton, "NUMCHILDS=\"1\"", "NUMCHILDS=\"9\"") },
        { "a map count unlike the maps", 2, replaced(material, "NUMMAPS=\"2\"", "NUMMAPS=\"100000\"") },
        { "a colour past 255", 2, replaced(material, "<DIFFUSE>255 ", "<DIFFUSE>256 ") },
        { "a keyframe count unlike the keyframes", 3, replaced(animation, "NUMKEYFRAMES=\"2\"", "NUMKEYFRAMES=\"99999999\"") },
        { "a version the checks do not know", 3, replaced(animation, "VERSION=\"1100\"", "VERSION=\"5000\"") },
        { "a number that is no number", 3, replaced(animation, "DURATION=\"2\"", "DURATION=\"two\"") },
        { "a document type", 0, "<!DOCTYPE SKELETON [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>\n"
              + replaced(skeleton, "NAME=\"root\"", "NAME=\"&b;\"") },
        { "another kind of file", 0, material },
        { "not well-formed", 1, mesh.substr(0, mesh.size() / 2) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture trace;
        const Form& f = all[c.form];
        EXPECT_EQ(f.engine_counts(c.text), "none");
        const bool by_conversion = yarro3d::binary_from_xml(c.text.data(), static_cast<int>(c.text.size()), f.form).empty();
        EXPECT_EQ(by_conversion, trace.text().find("Cal3D XML file refused") != std::string::npos) << trace.text();
    }

    // The form Cal3D wrote before 0.11: the version in a HEADER element.
    const std::string older = "<HEADER MAGIC=\"XSF\" VERSION=\"1000\" />\n"
        + replaced(skeleton, "<SKELETON VERSION=\"1100\" ", "<SKELETON ");
    EXPECT_EQ(all[0].engine_counts(older), "3 bones");
    const std::string binary = yarro3d::binary_from_xml(older.data(), static_cast<int>(older.size()), cal3d_form::skeleton);
    ASSERT_GE(binary.size(), 8u);
    EXPECT_EQ(static_cast<unsigned char>(binary[4]) | static_cast<unsigned char>(binary[5]) << 8, 1000);
}

/// The growth of resident memory, in KiB, while a child process turns the
/// text into the binary form; -1 when the child could not be run.
long conversion_memory_kib(const std::string& text, cal3d_form form)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        rusage before {};
        getrusage(RUSAGE_SELF, &before);
        const bool converted = !yarro3d::binary_from_xml(text.data(), static_cast<int>(text.size()), form).empty();
        rusage after {};
        getrusage(RUSAGE_SELF, &after);
        const long grown = converted ? -2 : after.ru_maxrss - before.ru_maxrss;
        const bool sent = write(channel[1], &grown, sizeof grown) == static_cast<ssize_t>(sizeof grown);
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    long grown = -1;
    if (child < 0 || read(channel[0], &grown, sizeof grown) != static_cast<ssize_t>(sizeof grown))
        grown = -1;
    close(channel[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return grown;
}

// Files of tiny elements or attributes cost libxml2's tree many times their
// bytes: they are refused, with a trace line, before the tree is built, and
// the refusal costs little more memory than the text itself.
TEST(Cal3dXmlForms, FilesOfTinyElementsAreRefusedBeforeTheTreeIsBuilt)
{
    const auto filled = [](const std::string& piece, std::size_t size) {
        std::string text = "<SKELETON VERSION=\"1100\" NUMBONES=\"1\">";
        while (text.size() + piece.size() + 16 < size)
            text += piece;
        return text + "</SKELETON>";
    };
    const std::size_t most = static_cast<std::size_t>(yarro3d::max_xml_form_size);
    const struct {
        const char* name;
        std::string text;
        std::string traced;
    } cases[] = {
        { "tiny elements", filled("<a/>", most), "elements, attributes and texts" },
        { "tiny attributes", filled("<a b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\"/>", most),
          "elements, attributes and texts" },
        { "past the size", filled("<a/>", most + 64), "more than " + std::to_string(most) },
    };
    // AddressSanitizer keeps freed blocks back and a redzone beside each: a
    // build with it gets four times the room, still far below what the tree
    // of such a file takes (hundreds of MB). ThreadSanitizer shadows each
    // byte of a block with four, all of them written as the block is made, so
    // a block costs five times its size, its capacity not yet used included
    // (the refusal grows 85 MB where the plain build grows 10): a build with
    // it gets five times the room, the tree costing as much more there too.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long room = 12;
#elif defined(__SANITIZE_THREAD__)
    constexpr long room = 15;
#else
    constexpr long room = 3;
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kav::testing::TraceCapture trace;
        EXPECT_TRUE(yarro3d::binary_from_xml(c.text.data(), static_cast<int>(c.text.size()), cal3d_form::skeleton).empty());
        EXPECT_NE(trace.text().find(c.traced), std::string::npos) << trace.text();
        const long grown = conversion_memory_kib(c.text, cal3d_form::skeleton);
        ASSERT_GE(grown, 0) << "the child did not report";
        // The wrapped copy of the text and the reader's buffers, no tree.
        EXPECT_LT(grown, room * yarro3d::max_xml_form_size / 1024) << "KiB grown";
    }
}

TEST_F(ObjectTest, AModelOfXmlFilesDrawsAsOfBinaryFiles)
{
    cal3d_files::skeleton_file(m_folder / "body.xsf",
        { { "root", -1, CalVector(0, 0, 0) }, { "hand", 0, CalVector(0, 1, 1) } });
    cal3d_files::square_mesh(m_folder / "square.xmf", { cal3d_files::Square {} });
    cal3d_files::material_file(m_folder / "red.xrf", { "red.png" }, CalCoreMaterial::Color { 255, 255, 255, 255 });
    std::vector<std::vector<D3DCOLOR>> frames;
    for (const std::string& definition : { std::string("skeleton = body.csf\nmesh = square.cmf\nmaterial = red.crf\n"),
             std::string("skeleton = body.xsf\nmesh = square.xmf\nmaterial = red.xrf\n") }) {
        SCOPED_TRACE(definition);
        yarro3d::object3d* o = load(definition);
        ASSERT_NE(o, nullptr);
        o->set_lighting(false);
        s->add_object(o->as_ibase(), true);
        frames.push_back(draw_frame());
        s->remove_object(o->as_ibase());
    }
    EXPECT_EQ(at(frames[1], k_width / 2, k_height / 2), 0xFF0000u);
    EXPECT_EQ(frames[1], frames[0]);
}
