// The floor of the player's 3D page: the example's room and Anna loaded with
// Cal3D from the same files, Anna's idle motion cycling and, 1.5 s after the
// start, her talk motion played once; every 40 ms the models are updated,
// their meshes skinned by Cal3D's renderer and drawn with OpenGL's lighting
// (the page's ambient and point light) through the page's camera, Anna's
// shadow thrown on the floor from the point light through the stencil
// buffer, and the page's title, rasterised once with FreeType, drawn on top.
// Runs until SIGTERM, then ends with status 0.
// Usage: kav_room_floor <room folder> <font.ttf>
#include "bench/floors/floor_text.h"
#include "bench/floors/floor_window.h"

#include <cal3d/cal3d.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

/// A Cal3D model of the folder's skeleton, meshes and materials, each
/// material its submesh's by number.
struct Model {
    std::unique_ptr<CalCoreModel> core;
    std::unique_ptr<CalModel> model;

    bool load(const std::string& folder, const char* skeleton, const char* mesh,
              const std::vector<const char*>& materials)
    {
        core = std::make_unique<CalCoreModel>(skeleton);
        if (!core->loadCoreSkeleton(folder + "/" + skeleton) || core->loadCoreMesh(folder + "/" + mesh) < 0)
            return false;
        for (const char* material : materials) {
            const int id = core->loadCoreMaterial(folder + "/" + material);
            if (id < 0)
                return false;
            core->createCoreMaterialThread(id);
            core->setCoreMaterialId(id, 0, id);
        }
        model = std::make_unique<CalModel>(core.get());
        for (int mesh_id = 0; mesh_id < core->getCoreMeshCount(); ++mesh_id)
            model->attachMesh(mesh_id);
        model->setMaterialSet(0);
        return true;
    }

    /// Skins every submesh and draws it lit, in its material's colours, or
    /// in one colour without lighting when flat.
    void draw(bool flat)
    {
        CalRenderer* renderer = model->getRenderer();
        if (!renderer->beginRendering())
            return;
        for (int mesh = 0; mesh < renderer->getMeshCount(); ++mesh)
            for (int submesh = 0; submesh < renderer->getSubmeshCount(mesh); ++submesh) {
                if (!renderer->selectMeshSubmesh(mesh, submesh))
                    continue;
                vertices.resize(static_cast<std::size_t>(renderer->getVertexCount()) * 3);
                normals.resize(vertices.size());
                faces.resize(static_cast<std::size_t>(renderer->getFaceCount()) * 3);
                renderer->getVertices(vertices.data());
                renderer->getNormals(normals.data());
                const int count = renderer->getFaces(faces.data());
                if (!flat) {
                    unsigned char ambient[4], diffuse[4];
                    renderer->getAmbientColor(ambient);
                    renderer->getDiffuseColor(diffuse);
                    const float a[4] = { ambient[0] / 255.0f, ambient[1] / 255.0f, ambient[2] / 255.0f, 1 };
                    const float d[4] = { diffuse[0] / 255.0f, diffuse[1] / 255.0f, diffuse[2] / 255.0f, 1 };
                    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, a);
                    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, d);
                }
                glVertexPointer(3, GL_FLOAT, 0, vertices.data());
                glNormalPointer(GL_FLOAT, 0, normals.data());
                glDrawElements(GL_TRIANGLES, count * 3, sizeof(CalIndex) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT,
                               faces.data());
            }
        renderer->endRendering();
    }

    std::vector<float> vertices, normals;
    std::vector<CalIndex> faces;
};

/// The matrix that flattens points onto the plane z = 0 along rays from the light.
void shadow_matrix(const float light[4], float m[16])
{
    const float plane[4] = { 0, 0, 1, 0 };
    const float dot = plane[0] * light[0] + plane[1] * light[1] + plane[2] * light[2] + plane[3] * light[3];
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            m[column * 4 + row] = (row == column ? dot : 0) - light[row] * plane[column];
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: kav_room_floor <room folder> <font.ttf>\n");
        return 2;
    }
    const std::string folder = argv[1];
    Model room, anna;
    if (!room.load(folder, "room.csf", "room.cmf", { "floor.crf", "wall.crf", "table.crf" })
        || !anna.load(folder, "anna.csf", "anna.cmf", { "coat.crf", "skin.crf", "mouth.crf" }))
        return 1;
    const int idle = anna.core->loadCoreAnimation(folder + "/idle.caf");
    const int talk = anna.core->loadCoreAnimation(folder + "/talk.caf");
    if (idle < 0 || talk < 0)
        return 1;
    anna.model->getMixer()->blendCycle(idle, 1.0f, 0.0f);

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, argv[2], 0, &face) != 0)
        return 1;
    floors::Window window;
    if (!window.open(0x18 / 255.0f, 0x20 / 255.0f, 0x28 / 255.0f, true))
        return 1;
    glClearDepth(1.0);
    glClearStencil(0);
    const floors::Picture title = floors::text(face, 18, "Anna explains the lens.", 600);
    const GLuint title_texture = floors::Window::texture(title.width, title.height, title.rgba.data());

    const float ambient[4] = { 0.45f, 0.45f, 0.45f, 1 }, white[4] = { 1, 1, 1, 1 };
    const float light[4] = { 1, -4, 4, 1 };
    float flatten[16];
    shadow_matrix(light, flatten);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);

    int frames = 0;
    while (window.begin_frame()) {
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (++frames == 1500 / 40)
            anna.model->getMixer()->executeAction(talk, 0.0f, 0.0f);
        room.model->update(0.04f);
        anna.model->update(0.04f);

        // The camera: 40 degrees, from (0, -5, 1.4) towards (0, 0, 1), z up.
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        const double near = 0.1, far = 100, top = near * std::tan(20.0 * M_PI / 180);
        glFrustum(-top * 4 / 3, top * 4 / 3, -top, top, near, far);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(-90 + static_cast<float>(std::atan2(0.4, 5.0) * 180 / M_PI), 1, 0, 0);
        glTranslatef(0, 5, -1.4f);
        glLightfv(GL_LIGHT0, GL_POSITION, light);

        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_LIGHTING);
        room.draw(false);
        glPushMatrix();
        glTranslatef(0.4f, 0, 0);
        anna.draw(false);
        glPopMatrix();

        // Anna's shadow on the floor, each pixel darkened once.
        glDisable(GL_LIGHTING);
        glEnable(GL_STENCIL_TEST);
        glStencilFunc(GL_EQUAL, 0, 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
        glEnable(GL_BLEND);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(-1, -1);
        glColor4f(0, 0, 0, 0.5f);
        glPushMatrix();
        glMultMatrixf(flatten);
        glTranslatef(0.4f, 0, 0);
        anna.draw(true);
        glPopMatrix();
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_STENCIL_TEST);

        // The title on top, in page coordinates.
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, floors::Window::width, floors::Window::height, 0, -1, 1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        floors::Window::quad(title_texture, 16, 12, static_cast<float>(title.width), static_cast<float>(title.height));
        window.present();
    }
    glDeleteTextures(1, &title_texture);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
