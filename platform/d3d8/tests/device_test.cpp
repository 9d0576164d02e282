/*
 * Checks the device itself rather than its drawing: clears, loss and reset, creation parameters
 * that must be refused, the names of result codes and the log of frame times. Tests on the fixture
 * get a ready 64x64 device and release what they create, since TearDown expects the last Release()
 * to return 0. The others make what they need themselves.
 */
#include "platform/d3d8/dxerr8.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "platform/d3d8/frame_capture.h"
#include "src/tests/test_folder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace d3d8_test;

TEST_F(DeviceTest, ClearFillsTheViewportAndRectangles)
{
    // The alpha of 0 does not show in the result: the back buffer is X8R8G8B8, for which
    // read_surface() reports 255, so the checks compare with opaque colours.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_ARGB(0, 10, 20, 30), 1.0f, 0),
              D3D_OK);
    // Right and bottom edges are exclusive: columns 8 to 15 and rows 4 to 11 turn red. The checks
    // take the first and last red pixel and the neighbours just past column 15 and row 11.
    const D3DRECT rect { 8, 4, 16, 12 };
    ASSERT_EQ(m_device->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_XRGB(255, 0, 0), 1.0f, 0), D3D_OK);
    const auto pixels = frame();
    ASSERT_EQ(pixels.size(), k_width * k_height);
    EXPECT_EQ(pixel(pixels, 0, 0), D3DCOLOR_XRGB(10, 20, 30));
    EXPECT_EQ(pixel(pixels, 8, 4), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 15, 11), D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(pixels, 16, 11), D3DCOLOR_XRGB(10, 20, 30));
    EXPECT_EQ(pixel(pixels, 15, 12), D3DCOLOR_XRGB(10, 20, 30));
}

// Walks the device through its states in order: working, lost, ready for reset, working again.
// Reset() is refused in the lost state and accepted once KavD3D8AllowReset() has run.
TEST_F(DeviceTest, LostDeviceRecoversThroughReset)
{
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    IDirect3DTexture8* managed = nullptr;
    IDirect3DTexture8* target = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed), D3D_OK);
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target),
              D3D_OK);

    ASSERT_EQ(KavD3D8LoseDevice(m_device), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Differs from the fixture's 64x64, so that the back buffer's size later proves the new
    // parameters were applied.
    D3DPRESENT_PARAMETERS p = windowed_parameters(32, 16);
    EXPECT_EQ(m_device->Reset(&p), D3DERR_DEVICELOST);

    ASSERT_EQ(KavD3D8AllowReset(m_device), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    ASSERT_EQ(m_device->Reset(&p), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);

    // The back buffer has the new size; managed resources live on, default ones are gone.
    IDirect3DSurface8* back = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    D3DSURFACE_DESC description {};
    back->GetDesc(&description);
    EXPECT_EQ(description.Width, 32u);
    EXPECT_EQ(description.Height, 16u);
    back->Release();
    D3DLOCKED_RECT locked {};
    EXPECT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(managed->UnlockRect(0), D3D_OK);
    // The texture object outlives its contents: a lock fails, yet it can still be set on a stage
    // and released.
    EXPECT_EQ(target->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetTexture(0, target), D3D_OK);

    // A whole frame must still go through while the dead texture is set on stage 0.
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(1, 2, 3), 1.0f, 0), D3D_OK);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Takes the texture off the stage first, so that the Release() below is the last one and
    // returns 0.
    EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(target->Release(), 0u);
    EXPECT_EQ(managed->Release(), 0u);
}

TEST(DeviceCreation, RejectsWhatTheAdapterCannotDo)
{
    struct Case {
        const char* name;
        void (*change)(D3DPRESENT_PARAMETERS&);
    };
    // Each case spoils one field of the parameters that the fixture creates its device with, so a
    // refusal points to that field.
    const Case cases[] = {
        { "two back buffers", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 2; } },
        { "multisampling", [](D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES; } },
        { "24-bit back buffer", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R8G8B8; } },
        { "16-bit windowed", [](D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; } },
        { "colour depth buffer", [](D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; } },
        { "no swap effect", [](D3DPRESENT_PARAMETERS& p) { p.SwapEffect = static_cast<D3DSWAPEFFECT>(0); } },
    };
    IDirect3D8* direct3d = Direct3DCreate8(D3D_SDK_VERSION);
    ASSERT_NE(direct3d, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DPRESENT_PARAMETERS p = windowed_parameters();
        c.change(p);
        // A non-null marker that is not dereferenced: the check below then proves that a failed
        // CreateDevice() writes null.
        IDirect3DDevice8* device = reinterpret_cast<IDirect3DDevice8*>(1);
        EXPECT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
                  D3DERR_INVALIDCALL);
        EXPECT_EQ(device, nullptr);
    }
    // The parameters are good this time; the flags name no kind of vertex processing, and that
    // must be refused.
    D3DPRESENT_PARAMETERS p = windowed_parameters();
    IDirect3DDevice8* device = nullptr;
    EXPECT_EQ(direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &p, &device),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(Direct3DCreate8(D3D_SDK_VERSION + 1), nullptr);
    EXPECT_EQ(direct3d->Release(), 0u);
}

TEST(DXErrorNames, NameTheResultCodesAndUnknownForOthers)
{
    // D3D_OK has the same value as S_OK, hence its name. "Unknown" is expected both for a code
    // that shares its upper half with the D3DERR codes and for a plain positive number.
    const struct {
        HRESULT code;
        const char* name;
    } cases[] = {
        { D3D_OK, "S_OK" },
        { D3DERR_DEVICELOST, "D3DERR_DEVICELOST" },
        { D3DERR_DEVICENOTRESET, "D3DERR_DEVICENOTRESET" },
        { D3DERR_INVALIDCALL, "D3DERR_INVALIDCALL" },
        { D3DERR_NOTAVAILABLE, "D3DERR_NOTAVAILABLE" },
        { D3DERR_OUTOFVIDEOMEMORY, "D3DERR_OUTOFVIDEOMEMORY" },
        { E_OUTOFMEMORY, "E_OUTOFMEMORY" },
        { E_INVALIDARG, "E_INVALIDARG" },
        { static_cast<HRESULT>(0x88760001), "Unknown" },
        { 12345, "Unknown" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(DXGetErrorString8(c.code), c.name) << std::hex << c.code;
}

TEST(FrameTimes, AppendsOneRisingTimePerPresentedFrameAndIsOffWithoutTheVariable)
{
    const std::string file = (kav::testing::fresh_folder("frame_times") / "frame-times.txt").string();
    {
        // The inner scope destroys times before the file is read, so the line count does not
        // depend on when it writes.
        d3d8::FrameTimes times(file);
        ASSERT_TRUE(times.active());
        for (int frame = 0; frame < 3; ++frame) {
            times.on_present();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    std::ifstream in(file);
    std::vector<long long> lines;
    for (long long value = 0; in >> value;)
        lines.push_back(value);
    ASSERT_EQ(lines.size(), 3u);
    // Each sleep lasts at least 2 ms and must show as 2000 or more, so the times are in
    // microseconds. There is no upper bound, because a sleep may run longer.
    EXPECT_GE(lines[1] - lines[0], 2000);
    EXPECT_GE(lines[2] - lines[1], 2000);
    ::unsetenv("KAV_FRAME_TIMES");
    // The path came through the constructor above; here, with the variable unset, a default-built
    // object must be inactive.
    EXPECT_FALSE(d3d8::FrameTimes().active());
}
