/*
 * Tests device resources by drawing with them and reading pixels back: textures of many formats,
 * mip levels and cube faces, vertex and index buffers, render targets, depth buffers and image
 * surfaces. A typical test creates a resource, fills it under a lock, binds it, draws and compares
 * colours, then unbinds it and expects Release to return 0. That last step matters throughout: a
 * binding holds a reference, so unbinding has to come before the final count. SavedTargets puts
 * the earlier targets back after drawing elsewhere. Several tests write to a resource again after
 * a draw was issued, or reuse freed memory, to check that neither shows in the picture.
 */
#include "platform/d3d8/tests/device_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

using namespace d3d8_test;

namespace {

// Keeps the render target and depth buffer of the moment and sets them back.
class SavedTargets {
public:
    // Each getter hands over a reference, which the destructor gives back. A depth buffer must be
    // bound at this point, as the destructor releases both surfaces. EXPECT is used here because
    // ASSERT contains a return, which a constructor cannot compile.
    explicit SavedTargets(IDirect3DDevice8* device)
        : m_device(device)
    {
        EXPECT_EQ(device->GetRenderTarget(&m_color), D3D_OK);
        EXPECT_EQ(device->GetDepthStencilSurface(&m_depth), D3D_OK);
    }
    // Restoring also makes the device let go of the test's own targets. It must therefore run
    // before a test expects those to reach a count of 0, and while the device still exists.
    ~SavedTargets()
    {
        EXPECT_EQ(m_device->SetRenderTarget(m_color, m_depth), D3D_OK);
        m_color->Release();
        m_depth->Release();
    }

private:
    // Borrowed, without a reference of its own.
    IDirect3DDevice8* m_device;
    IDirect3DSurface8* m_color = nullptr;
    IDirect3DSurface8* m_depth = nullptr;
};

// Release returns the count after its decrement, so raising it first gives the present count and
// leaves it unchanged.
ULONG references(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

}

// Uploads two texels in each format, draws them one to one into a 2 x 1 target and compares all
// four channels. Narrow channels must widen to the full range, X formats and formats without alpha
// must read as opaque, luminance must fill red, green and blue, and A8 must give black with its
// alpha.
TEST_F(DeviceTest, EveryTextureFormatUploadsWithItsChannels)
{
    // Reading a row: for A4R4G4B4 the bytes 00 8F form the word 8F00, alpha 8 and red F, which
    // widen to 88 and FF. For A2B10G10R10 the bytes FF 03 00 C0 form C00003FF: alpha 3 of 3 and
    // red 1023 of 1023, hence opaque red.
    const struct {
        D3DFORMAT format;
        std::vector<BYTE> texels; // two texels, little-endian
        D3DCOLOR first, second;
    } cases[] = {
        { D3DFMT_A8R8G8B8, { 0x20, 0x40, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04 }, 0x80FF4020, 0x04030201 },
        { D3DFMT_X8R8G8B8, { 0x20, 0x40, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04 }, 0xFFFF4020, 0xFF030201 },
        { D3DFMT_R5G6B5, { 0x00, 0xF8, 0xE0, 0x07 }, 0xFFFF0000, 0xFF00FF00 },
        { D3DFMT_X1R5G5B5, { 0x00, 0x7C, 0x1F, 0x00 }, 0xFFFF0000, 0xFF0000FF },
        { D3DFMT_A1R5G5B5, { 0x1F, 0x80, 0xE0, 0x03 }, 0xFF0000FF, 0x0000FF00 },
        { D3DFMT_A4R4G4B4, { 0x00, 0x8F, 0xF0, 0x00 }, 0x88FF0000, 0x0000FF00 },
        { D3DFMT_X4R4G4B4, { 0xF0, 0x00, 0x0F, 0x00 }, 0xFF00FF00, 0xFF0000FF },
        { D3DFMT_R3G3B2, { 0xE0, 0x03 }, 0xFFFF0000, 0xFF0000FF },
        { D3DFMT_A8R3G3B2, { 0xE0, 0x80, 0x1C, 0x40 }, 0x80FF0000, 0x4000FF00 },
        { D3DFMT_A8, { 0x40, 0xFF }, 0x40000000, 0xFF000000 },
        { D3DFMT_L8, { 0x80, 0x10 }, 0xFF808080, 0xFF101010 },
        { D3DFMT_A8L8, { 0xC0, 0x40, 0x10, 0xFF }, 0x40C0C0C0, 0xFF101010 },
        { D3DFMT_A4L4, { 0x8F, 0xF0 }, 0x88FFFFFF, 0xFF000000 },
        { D3DFMT_A2B10G10R10, { 0xFF, 0x03, 0x00, 0xC0, 0x00, 0x00, 0xF0, 0x3F }, 0xFFFF0000, 0x000000FF },
    };
    IDirect3DTexture8* target = nullptr;
    IDirect3DSurface8* surface = nullptr;
    // The target has an alpha channel of its own, so the alpha the texture delivers can be read
    // back too.
    ASSERT_EQ(m_device->CreateTexture(2, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
    // Held by pointer so that the old targets can be restored at a chosen line, before the surface
    // is released, and not at the end of the test.
    auto saved = std::make_unique<SavedTargets>(m_device);
    ASSERT_EQ(m_device->SetRenderTarget(surface, nullptr), D3D_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(m_direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, c.format),
                  D3D_OK);
        ASSERT_EQ(m_device->CreateTexture(2, 1, 1, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // A row may be padded, so the pitch can exceed the two texels but must not be smaller.
        EXPECT_GE(static_cast<size_t>(locked.Pitch), c.texels.size());
        std::memcpy(locked.pBits, c.texels.data(), c.texels.size());
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, t), D3D_OK);
        // White leaves the texel's colour unchanged when the two are multiplied, and the size
        // gives one pixel to each texel.
        rectangle(0, 0, 2, 1, 0xFFFFFFFF);
        const auto pixels = read_surface(surface);
        EXPECT_EQ(pixels.at(0), c.first) << std::hex << pixels.at(0);
        EXPECT_EQ(pixels.at(1), c.second) << std::hex << pixels.at(1);
        // The binding holds a reference; without this call the Release below could not return 0.
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        EXPECT_EQ(t->Release(), 0u);
    }
    // The format query and the creation call must agree: what the first turns down, the second
    // refuses as well.
    for (D3DFORMAT refused : { D3DFMT_R8G8B8, D3DFMT_P8, D3DFMT_A8P8 }) {
        IDirect3DTexture8* t = nullptr;
        EXPECT_NE(m_direct3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, refused),
                  D3D_OK);
        EXPECT_EQ(m_device->CreateTexture(2, 2, 1, 0, refused, D3DPOOL_MANAGED, &t), D3DERR_INVALIDCALL);
    }
    // Order matters: the device first drops the surface as its target, then the test drops its own
    // reference, and only then can the texture reach 0.
    saved.reset();
    surface->Release();
    EXPECT_EQ(target->Release(), 0u);
}

// Draws a pattern into a texture, then checks it three ways: read back directly, copied in part to
// an image surface, and drawn on the screen. All three must agree on which row is the top one.
TEST_F(DeviceTest, RenderToTextureAndDrawItBack)
{
    IDirect3DTexture8* target = nullptr;
    IDirect3DSurface8* surface = nullptr;
    IDirect3DSurface8* depth = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
    ASSERT_EQ(m_device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, &depth), D3D_OK);
    auto saved = std::make_unique<SavedTargets>(m_device);
    ASSERT_EQ(m_device->SetRenderTarget(surface, depth), D3D_OK);
    D3DVIEWPORT8 viewport {};
    // Changing the target must also reset the viewport to the new size; nothing here sets it by
    // hand.
    ASSERT_EQ(m_device->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.Width, 16u);

    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    // Red fills the top half and green the lower left quarter, leaving the blue of the clear in
    // the lower right. No two corners along an edge check the same thing, so a flip in either
    // direction shows.
    rectangle(0, 0, 16, 8, D3DCOLOR_XRGB(255, 0, 0));
    rectangle(0, 8, 8, 16, D3DCOLOR_XRGB(0, 255, 0));
    ASSERT_EQ(m_device->EndScene(), D3D_OK);

    // Read back: rows run top first.
    const auto texels = read_surface(surface);
    EXPECT_EQ(texels.at(0), D3DCOLOR_XRGB(255, 0, 0));
    // Index is row * width + column: row 12, column 2.
    EXPECT_EQ(texels.at(12 * 16 + 2), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(texels.at(12 * 16 + 12), D3DCOLOR_XRGB(0, 0, 255));

    // Copy it to an image surface.
    IDirect3DSurface8* image = nullptr;
    ASSERT_EQ(m_device->CreateImageSurface(16, 16, D3DFMT_A8R8G8B8, &image), D3D_OK);
    // The green quarter moves to columns 4 to 11 and rows 0 to 7, so pixel (6, 2) of the image
    // comes from (2, 10) of the texture.
    const RECT part { 0, 8, 8, 16 };
    const POINT at { 4, 0 };
    ASSERT_EQ(m_device->CopyRects(surface, &part, 1, image, &at), D3D_OK);
    EXPECT_EQ(read_surface(image).at(2 * 16 + 6), D3DCOLOR_XRGB(0, 255, 0));
    // Column 2 lies left of the copied part and still holds the zero of a new surface.
    EXPECT_EQ(read_surface(image).at(2 * 16 + 2), 0u);
    image->Release();

    // Draw the texture on the screen: the same way up.
    saved.reset();
    // The texture is no longer the render target here, as the old targets were restored just
    // before. It must not be drawn from while it is still being drawn into.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, target), D3D_OK);
    // Each texel covers 4 x 4 pixels, so pixel (5, 60) falls in texel (1, 15), in the green
    // quarter.
    rectangle(0, 0, 64, 64, 0xFFFFFFFF);
    const auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 5, 5), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 5, 60), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 60, 60), D3DCOLOR_XRGB(0, 0, 255));

    // Unbinding comes first, then the surface, whose references count on the texture; the texture
    // can then reach 0. The depth surface was already let go when the old targets were restored.
    EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    surface->Release();
    EXPECT_EQ(depth->Release(), 0u);
    EXPECT_EQ(target->Release(), 0u);
}

// Fills each mip level and each cube face with a colour of its own, so a sampled pixel tells which
// one the device chose. Covers the mip filter, explicit cube directions and a generated reflection
// vector.
TEST_F(DeviceTest, MipLevelsAndCubeFaces)
{
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    // Three levels of one colour each: a 1 x 1 rectangle samples the last.
    IDirect3DTexture8* mipmapped = nullptr;
    // A level count of 0 asks for the whole chain: 4 x 4, 2 x 2 and 1 x 1.
    ASSERT_EQ(m_device->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipmapped), D3D_OK);
    ASSERT_EQ(mipmapped->GetLevelCount(), 3u);
    const D3DCOLOR colors[3] = { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255) };
    for (UINT level = 0; level < 3; ++level) {
        D3DSURFACE_DESC description {};
        ASSERT_EQ(mipmapped->GetLevelDesc(level, &description), D3D_OK);
        EXPECT_EQ(description.Width, 4u >> level);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(mipmapped->LockRect(level, &locked, nullptr, 0), D3D_OK);
        // Pitch is in bytes and may exceed the row's texels, so the row start is found with a BYTE
        // pointer before it is cast.
        for (UINT y = 0; y < description.Height; ++y)
            for (UINT x = 0; x < description.Width; ++x)
                reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = colors[level];
        ASSERT_EQ(mipmapped->UnlockRect(level), D3D_OK);
    }
    ASSERT_EQ(m_device->SetTexture(0, mipmapped), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_POINT), D3D_OK);
    // One texel per pixel here picks level 0. The 1 x 1 rectangle that follows squeezes 4 texels
    // into one pixel, and log2(4) = 2 picks the last level.
    rectangle(0, 0, 4, 4, 0xFFFFFFFF);
    rectangle(10, 10, 11, 11, 0xFFFFFFFF);
    auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 1, 1), colors[0]);
    EXPECT_EQ(pixel(pixels, 10, 10), colors[2]);
    // Without a mip filter the top level is used however small the rectangle is, so the same pixel
    // turns from blue to red.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTEXF_NONE), D3D_OK);
    rectangle(10, 10, 11, 11, 0xFFFFFFFF);
    EXPECT_EQ(pixel(frame(), 10, 10), colors[0]);

    // A cube map looked up with explicit directions, one face per rectangle.
    IDirect3DCubeTexture8* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube), D3D_OK);
    // In the order of D3DCUBEMAP_FACES: +x, -x, +y, -y, +z, -z. The directions below follow the
    // same order, so one index serves both.
    const D3DCOLOR faces[6] = { D3DCOLOR_XRGB(255, 0, 0),   D3DCOLOR_XRGB(0, 255, 0),   D3DCOLOR_XRGB(0, 0, 255),
                                D3DCOLOR_XRGB(255, 255, 0), D3DCOLOR_XRGB(0, 255, 255), D3DCOLOR_XRGB(255, 0, 255) };
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < 2; ++y)
            for (UINT x = 0; x < 2; ++x)
                reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = faces[face];
        ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0), D3D_OK);
    }
    ASSERT_EQ(m_device->SetTexture(0, cube), D3D_OK);
    struct Vertex {
        float x, y, z, rhw;
        float u, v, w;
    };
    const float directions[6][3] = { { 1, 0, 0 }, { -1, 0, 0 }, { 0, 1, 0 }, { 0, -1, 0 }, { 0, 0, 1 }, { 0, 0, -1 } };
    // The size flag makes texture coordinate set 0 three floats wide. It must agree with Vertex,
    // or the stride and the lookup direction would be wrong.
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0)), D3D_OK);
    for (UINT face = 0; face < 6; ++face) {
        // Rectangles are 4 wide and 8 apart, so the one for face 2 spans 20 to 24 and is checked
        // at x = 22.
        const float x = 4.0f + face * 8.0f;
        const float* d = directions[face];
        const Vertex v[4] = { { x, 30, 0.5f, 1, d[0], d[1], d[2] },
                              { x + 4, 30, 0.5f, 1, d[0], d[1], d[2] },
                              { x, 34, 0.5f, 1, d[0], d[1], d[2] },
                              { x + 4, 34, 0.5f, 1, d[0], d[1], d[2] } };
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(Vertex)), D3D_OK);
    }
    pixels = frame();
    for (UINT face = 0; face < 6; ++face)
        EXPECT_EQ(pixel(pixels, 6 + face * 8, 32), faces[face]) << "face " << face;

    // The camera-space reflection of a wall straight ahead points back at the camera.
    struct Wall {
        float x, y, z;
        float nx, ny, nz;
    };
    // The wall fills half the view: x = 1 at z = 2 projects to 0.5. It therefore covers the centre
    // pixel that is checked.
    const Wall wall[4] = { { -1, 1, 2, 0, 0, -1 }, { 1, 1, 2, 0, 0, -1 }, { -1, -1, 2, 0, 0, -1 }, { 1, -1, 2, 0, 0, -1 } };
    D3DMATRIX projection = {};
    projection._11 = projection._22 = 1.0f;
    // With no offset term depth is 0.5 at any distance, which is within range and enough for a
    // single wall.
    projection._33 = 0.5f;
    projection._34 = 1.0f; // w = z
    ASSERT_EQ(m_device->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // Coordinates now come from the normal and the view direction, as these vertices carry none.
    // Looking along (0, 0, 1) at a normal of (0, 0, -1) reflects to (0, 0, -1).
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR),
              D3D_OK);
    // For a cube lookup the projected flag must not change the face. Dividing (0, 0, -1) by its
    // third component would give (0, 0, 1) and the opposite face, not the one expected below.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED),
              D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZ | D3DFVF_NORMAL), D3D_OK);
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, wall, sizeof(Wall)), D3D_OK);
    EXPECT_EQ(pixel(frame(), 32, 32), faces[D3DCUBEMAP_FACE_NEGATIVE_Z]);

    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(cube->Release(), 0u);
    EXPECT_EQ(mipmapped->Release(), 0u);
}

// Draws one square straight from the vertex buffer and another through indices, rewrites part of
// the buffer, then checks that out of range calls are refused. Vertices 0 to 3 are the red square
// and 4 to 7 the green one.
TEST_F(DeviceTest, VertexAndIndexBuffersDrawFromTheirRanges)
{
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    IDirect3DVertexBuffer8* vertices = nullptr;
    IDirect3DIndexBuffer8* indices = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(8 * sizeof(Vertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, D3DPOOL_MANAGED,
                                           &vertices),
              D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(6 * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), D3D_OK);
    BYTE* data = nullptr;
    // An offset and size of 0 lock the whole buffer.
    ASSERT_EQ(vertices->Lock(0, 0, &data, 0), D3D_OK);
    Vertex* v = reinterpret_cast<Vertex*>(data);
    // Corner order is top left, top right, bottom left, bottom right, which is what a two triangle
    // strip needs. The index list below draws the same square as separate triangles.
    auto square = [](Vertex* out, float x, float y, D3DCOLOR color) {
        out[0] = { x, y, 0.5f, 1, color };
        out[1] = { x + 16, y, 0.5f, 1, color };
        out[2] = { x, y + 16, 0.5f, 1, color };
        out[3] = { x + 16, y + 16, 0.5f, 1, color };
    };
    square(v, 0, 0, D3DCOLOR_XRGB(255, 0, 0));
    square(v + 4, 32, 32, D3DCOLOR_XRGB(0, 255, 0));
    ASSERT_EQ(vertices->Unlock(), D3D_OK);
    ASSERT_EQ(indices->Lock(0, 0, &data, 0), D3D_OK);
    const WORD list[6] = { 0, 1, 2, 2, 1, 3 };
    std::memcpy(data, list, sizeof list);
    ASSERT_EQ(indices->Unlock(), D3D_OK);

    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(m_device->SetStreamSource(0, vertices, sizeof(Vertex)), D3D_OK);
    // The second argument is the first vertex, so this strip uses 4 to 7 and shows green; the
    // indexed draw after it uses 0 to 3 and shows red.
    ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(indices, 0), D3D_OK);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 8, 8), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 40, 40), D3DCOLOR_XRGB(0, 255, 0));

    // A partial lock sends only its range: the red square turns blue.
    ASSERT_EQ(vertices->Lock(0, 4 * sizeof(Vertex), &data, 0), D3D_OK);
    square(reinterpret_cast<Vertex*>(data), 0, 0, D3DCOLOR_XRGB(0, 0, 255));
    ASSERT_EQ(vertices->Unlock(), D3D_OK);
    ASSERT_EQ(m_device->SetIndices(indices, 0), D3D_OK);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
    EXPECT_EQ(pixel(frame(), 8, 8), D3DCOLOR_XRGB(0, 0, 255));

    // Ranges past the ends are refused, and drawing from memory unbinds both streams.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 6, 2), D3DERR_INVALIDCALL);
    // Starts so far out that the end wraps around to a small number.
    EXPECT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0xFFFFFFFE, 2), D3DERR_INVALIDCALL);
    // Two triangles need 6 indices, and 0xFFFFFFFC + 6 is 2 in 32 bits. A check that adds before
    // it compares would take that for a valid end.
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0xFFFFFFFC, 2), D3DERR_INVALIDCALL);
    // Setting an odd base vertex is accepted, as no range is known yet; the draw that adds the
    // base to its vertices has to refuse it.
    EXPECT_EQ(m_device->SetIndices(indices, 0xFFFFFFFE), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // Base 6 plus 4 vertices ends at 10, beyond the 8 in the buffer.
    EXPECT_EQ(m_device->SetIndices(indices, 6), D3D_OK);
    EXPECT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3DERR_INVALIDCALL);
    // A size equal to the whole buffer, started 4 bytes in, ends 4 bytes past it.
    EXPECT_EQ(vertices->Lock(4, 8 * sizeof(Vertex), &data, 0), D3DERR_INVALIDCALL);
    Vertex loose[4];
    square(loose, 0, 0, 0xFFFFFFFF);
    // Drawing from memory replaces the bound stream, so the query below must report none.
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, loose, sizeof(Vertex)), D3D_OK);
    IDirect3DVertexBuffer8* bound = nullptr;
    UINT stride = 0;
    ASSERT_EQ(m_device->GetStreamSource(0, &bound, &stride), D3D_OK);
    EXPECT_EQ(bound, nullptr);

    // Neither buffer was unbound by hand. The counts reach 0 only because the draw from memory
    // dropped the device's references to both.
    EXPECT_EQ(indices->Release(), 0u);
    EXPECT_EQ(vertices->Release(), 0u);
}

// Writes, draws and writes again three times without reading in between, then looks at all three
// results at once. A draw that picked up a later write would show the wrong colour or leave its
// column empty.
TEST_F(DeviceTest, VerticesRewrittenRightAfterTheirUploadDrawAsTheyWereAtEachDraw)
{
    // A skinned character rewrites its vertices every frame; the draws queued
    // between two writes show the first, and a lock of part of the buffer
    // keeps the rest as it was.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    auto square = [](Vertex* out, float x, float y, D3DCOLOR color) {
        out[0] = { x, y, 0.5f, 1, color };
        out[1] = { x + 16, y, 0.5f, 1, color };
        out[2] = { x, y + 16, 0.5f, 1, color };
        out[3] = { x + 16, y + 16, 0.5f, 1, color };
    };
    const D3DCOLOR colors[] = { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255) };
    struct Case {
        const char* name;
        DWORD flags;
        bool whole; // rewrites both squares, or only the first
    };
    // The cases differ in what a lock may keep: a discard gives up the old contents, a plain whole
    // lock rewrites all of them, and a partial lock must preserve the other half.
    for (const Case& c : { Case { "discard", D3DLOCK_DISCARD, true }, Case { "whole", 0, true },
                           Case { "first square", 0, false } }) {
        SCOPED_TRACE(c.name);
        IDirect3DVertexBuffer8* vertices = nullptr;
        ASSERT_EQ(m_device->CreateVertexBuffer(8 * sizeof(Vertex), D3DUSAGE_DYNAMIC, D3DFVF_XYZRHW | D3DFVF_DIFFUSE,
                                               D3DPOOL_DEFAULT, &vertices),
                  D3D_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(vertices->Lock(0, 0, &data, 0), D3D_OK);
        square(reinterpret_cast<Vertex*>(data), 0, 0, 0xFFFFFFFF);
        // In the partial case this square is not written again, so it must stay red at its first
        // place through all the draws.
        square(reinterpret_cast<Vertex*>(data) + 4, 0, 32, colors[0]);
        ASSERT_EQ(vertices->Unlock(), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(m_device->SetStreamSource(0, vertices, sizeof(Vertex)), D3D_OK);
        for (int i = 0; i < 3; ++i) {
            // Size 0 locks the whole buffer, otherwise just the four vertices of the first square
            // are locked. A whole lock has to fill both squares, since after a discard nothing old
            // may be relied on.
            ASSERT_EQ(vertices->Lock(0, c.whole ? 0 : 4 * sizeof(Vertex), &data, c.flags), D3D_OK);
            // Each write moves the square 16 to the right, so the three draws do not cover each
            // other.
            square(reinterpret_cast<Vertex*>(data), static_cast<float>(i * 16), 0, colors[i]);
            if (c.whole)
                square(reinterpret_cast<Vertex*>(data) + 4, static_cast<float>(i * 16), 32, colors[i]);
            ASSERT_EQ(vertices->Unlock(), D3D_OK);
            ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
            ASSERT_EQ(m_device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 4, 2), D3D_OK);
        }
        const auto pixels = frame();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pixel(pixels, i * 16 + 8, 8), colors[i]) << "first square, write " << i;
        if (c.whole) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(pixel(pixels, i * 16 + 8, 40), colors[i]) << "second square, write " << i;
        } else {
            EXPECT_EQ(pixel(pixels, 8, 40), colors[0]) << "the second square, never locked again";
            // Reads the buffer itself, not the picture: vertex 4 still has the first red, and
            // vertex 0 has the blue of the last write.
            ASSERT_EQ(vertices->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
            EXPECT_EQ(reinterpret_cast<Vertex*>(data)[4].color, colors[0]) << "read back";
            EXPECT_EQ(reinterpret_cast<Vertex*>(data)[0].color, colors[2]) << "read back";
            ASSERT_EQ(vertices->Unlock(), D3D_OK);
        }
        // The stream holds a reference to the buffer, so it is cleared before the count is
        // checked.
        ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0), D3D_OK);
        EXPECT_EQ(vertices->Release(), 0u);
    }
}

// A read-only lock would let an implementation skip the upload on unlock. For a buffer that has
// not been drawn from yet, the first upload must still carry what was written.
TEST_F(DeviceTest, NewBuffersFilledThroughReadOnlyLocksDrawWhatWasWritten)
{
    // Buffers built once are filled through read-only locks; what is written
    // before the buffer is first sent to the device is what it draws.
    struct Vertex {
        float x, y, z, rhw;
        D3DCOLOR color;
    };
    // Managed and default buffers have to behave alike here, so both go through the same steps.
    for (D3DPOOL pool : { D3DPOOL_MANAGED, D3DPOOL_DEFAULT }) {
        SCOPED_TRACE(pool);
        IDirect3DVertexBuffer8* vertices = nullptr;
        IDirect3DIndexBuffer8* indices = nullptr;
        ASSERT_EQ(m_device->CreateVertexBuffer(4 * sizeof(Vertex), 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE, pool, &vertices),
                  D3D_OK);
        ASSERT_EQ(m_device->CreateIndexBuffer(6 * sizeof(WORD), 0, D3DFMT_INDEX16, pool, &indices), D3D_OK);
        BYTE* data = nullptr;
        ASSERT_EQ(vertices->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
        const D3DCOLOR color = D3DCOLOR_XRGB(0, 255, 255);
        const Vertex quad[4] = { { 8, 8, 0.5f, 1, color },
                                 { 24, 8, 0.5f, 1, color },
                                 { 8, 24, 0.5f, 1, color },
                                 { 24, 24, 0.5f, 1, color } };
        std::memcpy(data, quad, sizeof quad);
        ASSERT_EQ(vertices->Unlock(), D3D_OK);
        ASSERT_EQ(indices->Lock(0, 0, &data, D3DLOCK_READONLY), D3D_OK);
        const WORD list[6] = { 0, 1, 2, 2, 1, 3 };
        std::memcpy(data, list, sizeof list);
        ASSERT_EQ(indices->Unlock(), D3D_OK);

        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShader(D3DFVF_XYZRHW | D3DFVF_DIFFUSE), D3D_OK);
        ASSERT_EQ(m_device->SetStreamSource(0, vertices, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(m_device->SetIndices(indices, 0), D3D_OK);
        ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 4, 0, 2), D3D_OK);
        const auto pixels = frame();
        EXPECT_EQ(pixel(pixels, 16, 16), color);
        // A pixel outside the square, which ends at 24. The clear colour was 0, yet the frame
        // reads back as opaque black.
        EXPECT_EQ(pixel(pixels, 30, 30), 0xFF000000u);

        ASSERT_EQ(m_device->SetStreamSource(0, nullptr, 0), D3D_OK);
        ASSERT_EQ(m_device->SetIndices(nullptr, 0), D3D_OK);
        EXPECT_EQ(indices->Release(), 0u);
        EXPECT_EQ(vertices->Release(), 0u);
    }
}

// Starts from a red texture and overwrites its two texels under separate read-only locks. Red left
// in either half would mean that a write did not reach the device.
TEST_F(DeviceTest, TexelsWrittenThroughReadOnlyLocksAreDrawn)
{
    // Pictures are copied into textures through read-only locks, one part
    // after another: every part shows.
    IDirect3DTexture8* t = texture(2, 1, { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(255, 0, 0) });
    ASSERT_NE(t, nullptr);
    const struct {
        LONG x;
        D3DCOLOR color;
    } parts[] = { { 0, D3DCOLOR_XRGB(0, 255, 0) }, { 1, D3DCOLOR_XRGB(0, 0, 255) } };
    for (const auto& part : parts) {
        // The right and bottom edges are exclusive, so this is one texel, and pBits points at that
        // texel and not at the start of the row.
        const RECT r { part.x, 0, part.x + 1, 1 };
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(t->LockRect(0, &locked, &r, D3DLOCK_READONLY), D3D_OK);
        *static_cast<D3DCOLOR*>(locked.pBits) = part.color;
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    }
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, t), D3D_OK);
    // Takes the colour from the texture alone, whatever the rectangle's own colour is.
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    // Two texels over 32 pixels: the first covers x below 16 and the second the rest, so 8 and 24
    // are their middles.
    rectangle(0, 0, 32, 16, 0xFFFFFFFF);
    const auto pixels = frame();
    EXPECT_EQ(pixel(pixels, 8, 8), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 24, 8), D3DCOLOR_XRGB(0, 0, 255));
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(t->Release(), 0u);
}

// Follows one texture's count through a binding, a query, a level surface and its container, then
// checks interface lookup and the device's own count. Each pointer handed out adds one reference
// that the caller must release.
TEST_F(DeviceTest, ReferenceCountsFollowBindingsAndQueries)
{
    IDirect3DTexture8* t = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t), D3D_OK);
    EXPECT_EQ(references(t), 1u);
    // A bound stage counts as one holder, on top of the test's own reference.
    ASSERT_EQ(m_device->SetTexture(1, t), D3D_OK);
    EXPECT_EQ(references(t), 2u);
    IDirect3DBaseTexture8* got = nullptr;
    // The getter adds a third reference, which goes away with the Release a few lines below.
    ASSERT_EQ(m_device->GetTexture(1, &got), D3D_OK);
    EXPECT_EQ(got, t);
    EXPECT_EQ(references(t), 3u);
    got->Release();

    // A level surface counts with its texture.
    IDirect3DSurface8* level = nullptr;
    ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
    // One from the test, one from stage 1 and one from the level surface, which has been counted
    // on its texture.
    EXPECT_EQ(references(t), 3u);
    IDirect3DTexture8* container = nullptr;
    ASSERT_EQ(level->GetContainer(IID_IDirect3DTexture8, reinterpret_cast<void**>(&container)), D3D_OK);
    EXPECT_EQ(container, t);
    container->Release();
    level->Release();

    // Interfaces: a texture answers as base texture and texture, not as buffer.
    IUnknown* unknown = t;
    void* out = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IDirect3DTexture8, &out), D3D_OK);
    EXPECT_EQ(out, t);
    static_cast<IUnknown*>(out)->Release();
    // out still holds the texture's address from the call before, so finding null afterwards shows
    // that a failed query clears it.
    EXPECT_EQ(unknown->QueryInterface(IID_IDirect3DVertexBuffer8, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    IDirect3DDevice8* device = nullptr;
    ASSERT_EQ(t->GetDevice(&device), D3D_OK);
    EXPECT_EQ(device, m_device);
    // One reference is left after this Release: the texture and its binding are alive, yet add
    // nothing to the device's count.
    EXPECT_EQ(device->Release(), 1u);

    ASSERT_EQ(m_device->SetTexture(1, nullptr), D3D_OK);
    EXPECT_EQ(t->Release(), 0u);
}

// Levels are paired by size, not by number. The 4 x 4 destination has to receive level 1 of the 8
// x 8 source, the one level that is filled here.
TEST_F(DeviceTest, UpdateTextureCopiesMatchingLevels)
{
    IDirect3DTexture8* source = nullptr;
    IDirect3DTexture8* destination = nullptr;
    // A level count of 0 gives the full chain from 8 x 8 down to 1 x 1.
    ASSERT_EQ(m_device->CreateTexture(8, 8, 0, 0, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM, &source), D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &destination), D3D_OK);
    D3DLOCKED_RECT locked {};
    ASSERT_EQ(source->LockRect(1, &locked, nullptr, 0), D3D_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x)
            reinterpret_cast<WORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = 0x001F;
    ASSERT_EQ(source->UnlockRect(1), D3D_OK);
    ASSERT_EQ(m_device->UpdateTexture(source, destination), D3D_OK);
    ASSERT_EQ(destination->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The last texel of the first row, so the copy has to reach the row's end.
    EXPECT_EQ(reinterpret_cast<WORD*>(locked.pBits)[3], 0x001F);
    ASSERT_EQ(destination->UnlockRect(0), D3D_OK);
    IDirect3DTexture8* other = nullptr;
    // Same size but another format: the call must refuse it instead of converting.
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &other), D3D_OK);
    EXPECT_EQ(m_device->UpdateTexture(source, other), D3DERR_INVALIDCALL);
    EXPECT_EQ(other->Release(), 0u);
    EXPECT_EQ(destination->Release(), 0u);
    EXPECT_EQ(source->Release(), 0u);
}

// Swaps colour and depth targets independently and checks that each surface keeps its contents
// while it is paired with another. The depth left by drawing to the back buffer has to limit
// drawing into a texture, and the back buffer must survive a change of depth buffer.
TEST_F(DeviceTest, BackBufferAndDepthBufferKeepTheirPixelsAcrossTargetChanges)
{
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0),
              D3D_OK);
    // The last argument is the depth: 0.3 is written under the green square and 1.0 from the clear
    // remains elsewhere.
    rectangle(0, 0, 16, 16, D3DCOLOR_XRGB(0, 255, 0), 0, 0.3f);

    // The automatic depth buffer with another colour target: it holds what
    // the back buffer's drawing left in it.
    IDirect3DTexture8* target = nullptr;
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(m_device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
    {
        SavedTargets saved(m_device);
        IDirect3DSurface8* depth = nullptr;
        ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), D3D_OK);
        ASSERT_EQ(m_device->SetRenderTarget(surface, depth), D3D_OK);
        // Gives back the reference from the getter; the device keeps the surface alive while it is
        // bound.
        depth->Release();
        // Clears the colour alone. Clearing depth as well would wipe out the 0.3 this part relies
        // on.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
        // At 0.5 the rectangle fails against 0.3 inside the green square's area and passes against
        // 1.0 outside it.
        rectangle(0, 0, 32, 32, D3DCOLOR_XRGB(0, 0, 255), 0, 0.5f);
        const auto texels = read_surface(surface);
        EXPECT_EQ(texels.at(8 * 64 + 8), 0xFF000000u);            // behind the green square
        EXPECT_EQ(texels.at(24 * 64 + 24), D3DCOLOR_XRGB(0, 0, 255));
    }

    // The back buffer with a depth buffer of its own keeps its pixels.
    IDirect3DSurface8* back = nullptr;
    IDirect3DSurface8* other_depth = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(m_device->CreateDepthStencilSurface(64, 64, D3DFMT_D16, D3DMULTISAMPLE_NONE, &other_depth), D3D_OK);
    {
        SavedTargets saved(m_device);
        ASSERT_EQ(m_device->SetRenderTarget(back, other_depth), D3D_OK);
        // The new depth buffer needs a starting value, but the colour must stay, since the pixels
        // drawn earlier are checked below.
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        // D16 has no stencil bits, so a stencil clear is an error and not a silent success.
        EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
        rectangle(40, 40, 60, 60, D3DCOLOR_XRGB(0, 0, 255), 0, 0.9f);
    }
    auto pixels = frame();
    // One pixel from each step: the green square, the red of the first clear, and the blue drawn
    // with the other depth buffer.
    EXPECT_EQ(pixel(pixels, 8, 8), D3DCOLOR_XRGB(0, 255, 0));
    EXPECT_EQ(pixel(pixels, 30, 30), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 50, 50), D3DCOLOR_XRGB(0, 0, 255));

    // Present shows it; drawing goes on afterwards.
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Whatever Present leaves in the back buffer, the clear gives the pixels below a known start.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0),
              D3D_OK);
    rectangle(0, 0, 8, 8, D3DCOLOR_XRGB(255, 255, 0));
    pixels = frame();
    EXPECT_EQ(pixel(pixels, 4, 4), D3DCOLOR_XRGB(255, 255, 0));
    EXPECT_EQ(pixel(pixels, 50, 50), D3DCOLOR_XRGB(0, 0, 0));

    back->Release();
    // Reaches 0 because the second SavedTargets put the automatic depth buffer back and so unbound
    // this one.
    EXPECT_EQ(other_depth->Release(), 0u);
    surface->Release();
    EXPECT_EQ(target->Release(), 0u);
}

TEST_F(DeviceTest, TexelsRewrittenRightAfterTheirUploadDrawAsTheyWereAtEachDraw)
{
    // A video writes every picture into the same texture; the draws queued
    // between two pictures show the first, not what the next lock wrote.
    for (D3DFORMAT format : { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8 }) {
        SCOPED_TRACE(format);
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(m_device->CreateTexture(64, 64, 1, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, t), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
        const D3DCOLOR pictures[] = { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255) };
        // Each round overwrites the whole texture and draws it at a place of its own. The frame is
        // read only after the last round, so earlier draws may still be waiting when the next lock
        // writes.
        for (int i = 0; i < 3; ++i) {
            D3DLOCKED_RECT locked {};
            ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), D3D_OK);
            for (UINT y = 0; y < 64; ++y)
                for (UINT x = 0; x < 64; ++x)
                    reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = pictures[i];
            ASSERT_EQ(t->UnlockRect(0), D3D_OK);
            rectangle(static_cast<float>(i * 16), 0, static_cast<float>(i * 16 + 16), 16, 0xFFFFFFFF);
        }
        const auto pixels = frame();
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pixel(pixels, i * 16 + 8, 8), pictures[i]) << "picture " << i;
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        EXPECT_EQ(t->Release(), 0u);
    }
}

TEST_F(DeviceTest, TexturesLetGoRightAfterTheirPicturesWereWrittenLeaveTheDrawnOnesAsTheyWere)
{
    // A movie closed as soon as its first picture is in its texture lets the
    // texture go while the GL thread may still be reading that picture from
    // the texture's memory; pictures written into new textures meanwhile (the
    // next movie's) reuse that memory. What is drawn stays what was written.
    // (A sanitizer build sees any read of memory let go too early.)
    for (D3DFORMAT format : { D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8 }) {
        SCOPED_TRACE(format);
        const D3DCOLOR colors[] = { D3DCOLOR_XRGB(255, 0, 0), D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255) };
        IDirect3DTexture8* shown = nullptr;
        // Round 10 is kept for drawing. Round 11 then writes a blue picture into a fresh texture
        // and releases it, so memory is still changing hands after the kept green one was filled.
        for (int round = 0; round < 12; ++round) {
            const D3DCOLOR color = colors[round % 3];
            IDirect3DTexture8* t = nullptr;
            ASSERT_EQ(m_device->CreateTexture(512, 256, 1, 0, format, D3DPOOL_MANAGED, &t), D3D_OK);
            D3DLOCKED_RECT locked {};
            // The picture covers only part of the texture, as a video frame does in a larger power
            // of two size.
            const RECT picture { 0, 0, 320, 240 };
            ASSERT_EQ(t->LockRect(0, &locked, &picture, 0), D3D_OK);
            for (UINT y = 0; y < 240; ++y)
                for (UINT x = 0; x < 320; ++x)
                    reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = color;
            ASSERT_EQ(t->UnlockRect(0), D3D_OK);
            // Skips the Release below; the reference is given back after the drawing.
            if (round == 10) {
                shown = t;
                continue;
            }
            EXPECT_EQ(t->Release(), 0u);
        }
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
        ASSERT_EQ(m_device->SetTexture(0, shown), D3D_OK);
        ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
        rectangle(0, 0, 16, 16, 0xFFFFFFFF);
        // The middle of the rectangle samples the middle of the texture, around texel (256, 128),
        // which lies inside the 320 x 240 picture. 10 % 3 = 1, so green is expected.
        EXPECT_EQ(pixel(frame(), 8, 8), colors[10 % 3]);
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        EXPECT_EQ(shown->Release(), 0u);
    }
}

TEST_F(DeviceTest, ANewTextureReadsAsZerosBesideWhatAWholeWriteLockWrote)
{
    // A lock that promises to write its whole area (a video's picture in its
    // larger texture) leaves only that area uncleared; every other byte of the
    // new texture reads as zero afterwards, whatever its memory held before.
    struct Case {
        D3DFORMAT format;
        RECT first;
        RECT second; // a second such lock, or empty
    } cases[] = {
        { D3DFMT_A8R8G8B8, { 0, 0, 128, 64 }, {} },
        { D3DFMT_X8R8G8B8, { 0, 0, 100, 50 }, {} },
        { D3DFMT_A8R8G8B8, { 30, 10, 90, 40 }, {} },
        { D3DFMT_X8R8G8B8, { 60, 20, 128, 64 }, {} },
        { D3DFMT_A8R8G8B8, { 30, 10, 90, 40 }, { 0, 50, 20, 64 } },
        // The same area again, and a part of it.
        { D3DFMT_X8R8G8B8, { 30, 10, 90, 40 }, { 30, 10, 90, 40 } },
        { D3DFMT_A8R8G8B8, { 30, 10, 90, 40 }, { 40, 20, 50, 30 } },
    };
    // Large enough for a released texture's memory to be kept for the next one.
    constexpr UINT width = 512, height = 128;
    // Right and bottom are exclusive, as in the lock, so an empty rectangle contains no texel. The
    // casts keep the comparison signed.
    const auto inside = [](const RECT& r, UINT x, UINT y) {
        return static_cast<LONG>(x) >= r.left && static_cast<LONG>(x) < r.right && static_cast<LONG>(y) >= r.top
            && static_cast<LONG>(y) < r.bottom;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.first.left << "," << c.first.top);
        // Memory of the texture's size, dirtied and let go, for the new one to get.
        for (int i = 0; i < 4; ++i) {
            // 512 * 128 * 4 = 262144 bytes, freed at the end of each pass, which makes it likely
            // that the new texture gets memory full of 0xAB.
            std::vector<BYTE> junk(width * height * 4, 0xAB);
            EXPECT_EQ(junk[i], 0xAB);
        }
        IDirect3DTexture8* dirty = nullptr;
        ASSERT_EQ(m_device->CreateTexture(width, height, 1, 0, c.format, D3DPOOL_MANAGED, &dirty), D3D_OK);
        D3DLOCKED_RECT scribbled {};
        ASSERT_EQ(dirty->LockRect(0, &scribbled, nullptr, 0), D3D_OK);
        // Pitch times height also dirties the padding a row may have.
        std::memset(scribbled.pBits, 0xAB, static_cast<size_t>(scribbled.Pitch) * height);
        ASSERT_EQ(dirty->UnlockRect(0), D3D_OK);
        EXPECT_EQ(dirty->Release(), 0u);
        IDirect3DTexture8* t = nullptr;
        ASSERT_EQ(m_device->CreateTexture(width, height, 1, 0, c.format, D3DPOOL_MANAGED, &t), D3D_OK);
        for (const RECT* area : { &c.first, &c.second }) {
            if (area->right <= area->left)
                continue;
            D3DLOCKED_RECT locked {};
            // The discard flag is the promise to write the whole area, which the loop below keeps.
            ASSERT_EQ(t->LockRect(0, &locked, area, D3DLOCK_DISCARD), D3D_OK);
            for (LONG y = 0; y < area->bottom - area->top; ++y)
                for (LONG x = 0; x < area->right - area->left; ++x)
                    reinterpret_cast<D3DCOLOR*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] = D3DCOLOR_XRGB(1, 2, 3);
            ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        }
        D3DLOCKED_RECT all {};
        ASSERT_EQ(t->LockRect(0, &all, nullptr, D3DLOCK_READONLY), D3D_OK);
        int wrong = 0;
        for (UINT y = 0; y < height; ++y)
            for (UINT x = 0; x < width; ++x) {
                const D3DCOLOR got = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(all.pBits) + y * all.Pitch)[x];
                const bool written = inside(c.first, x, y) || inside(c.second, x, y);
                // Adds 1 for each texel that differs. Counting first gives one failure for a bad
                // texture instead of up to 65536.
                wrong += got != (written ? D3DCOLOR_XRGB(1, 2, 3) : 0u);
            }
        EXPECT_EQ(wrong, 0);
        ASSERT_EQ(t->UnlockRect(0), D3D_OK);
        EXPECT_EQ(t->Release(), 0u);
    }
}

// The first round checks a fresh surface and then dirties it; the second asks for the same size,
// which may get the same memory, and must find zeros again.
TEST_F(DeviceTest, ANewImageSurfaceReadsAsZerosAfterADirtyOneOfItsSizeWasReleased)
{
    constexpr UINT side = 512;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        IDirect3DSurface8* image = nullptr;
        ASSERT_EQ(m_device->CreateImageSurface(side, side, D3DFMT_X8R8G8B8, &image), D3D_OK);
        D3DLOCKED_RECT locked {};
        ASSERT_EQ(image->LockRect(&locked, nullptr, 0), D3D_OK);
        int wrong = 0;
        for (UINT y = 0; y < side; ++y)
            for (UINT x = 0; x < side; ++x)
                wrong += reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] != 0;
        EXPECT_EQ(wrong, 0);
        // Comes after the check, so the dirt is meant for the next round and does not disturb this
        // one.
        std::memset(locked.pBits, 0xCD, static_cast<size_t>(locked.Pitch) * side);
        ASSERT_EQ(image->UnlockRect(), D3D_OK);
        EXPECT_EQ(image->Release(), 0u);
    }
}

// Draws the original texture and a render target copy of it, both with a zero top byte in the
// source, into a target that stores alpha. Both must come out with alpha FF and unchanged colours.
TEST_F(DeviceTest, X8R8G8B8TexelsCopiedIntoARenderTargetReadAsOpaque)
{
    // The byte beside red, green and blue is not alpha: zero there draws opaque
    // from the texture and from the render target it was copied into.
    IDirect3DTexture8* picture = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &picture), D3D_OK);
    D3DLOCKED_RECT locked {};
    ASSERT_EQ(picture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    static_cast<D3DCOLOR*>(locked.pBits)[0] = 0x00FF4020;
    static_cast<D3DCOLOR*>(locked.pBits)[1] = 0x00030201;
    ASSERT_EQ(picture->UnlockRect(0), D3D_OK);
    IDirect3DTexture8* copy = nullptr;
    IDirect3DSurface8* from = nullptr;
    IDirect3DSurface8* to = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &copy), D3D_OK);
    ASSERT_EQ(picture->GetSurfaceLevel(0, &from), D3D_OK);
    ASSERT_EQ(copy->GetSurfaceLevel(0, &to), D3D_OK);
    // No rectangle list and a count of 0 copy the whole surface to the same place.
    ASSERT_EQ(m_device->CopyRects(from, nullptr, 0, to, nullptr), D3D_OK);

    IDirect3DTexture8* target = nullptr;
    IDirect3DSurface8* surface = nullptr;
    ASSERT_EQ(m_device->CreateTexture(2, 1, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &surface), D3D_OK);
    {
        SavedTargets saved(m_device);
        ASSERT_EQ(m_device->SetRenderTarget(surface, nullptr), D3D_OK);
        for (IDirect3DTexture8* drawn : { picture, copy }) {
            // Sets alpha to 0 before each draw, so an FF found afterwards must come from the draw
            // itself.
            ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
            ASSERT_EQ(m_device->SetTexture(0, drawn), D3D_OK);
            rectangle(0, 0, 2, 1, 0xFFFFFFFF);
            const auto pixels = read_surface(surface);
            EXPECT_EQ(pixels.at(0), 0xFFFF4020u) << (drawn == copy ? "copy " : "picture ") << std::hex << pixels.at(0);
            EXPECT_EQ(pixels.at(1), 0xFF030201u) << (drawn == copy ? "copy " : "picture ") << std::hex << pixels.at(1);
        }
        // Drops the device's reference to the texture drawn last, so that its final Release can
        // return 0.
        ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    }
    // Each level surface goes before its texture, as both share one count.
    surface->Release();
    EXPECT_EQ(target->Release(), 0u);
    to->Release();
    from->Release();
    EXPECT_EQ(copy->Release(), 0u);
    EXPECT_EQ(picture->Release(), 0u);
}
