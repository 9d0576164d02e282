/*
 * Checks state blocks: recording settings, applying, capturing and deleting them by token, and
 * creating blocks for a whole category of state. Both tests set a value, change it, apply the
 * block and then read back what came through. The first also draws a rectangle to see that the
 * pixels agree with the reported state. Tokens come from EndStateBlock or CreateStateBlock and are
 * good until DeleteStateBlock.
 */
#include "platform/d3d8/tests/device_fixture.h"

using namespace d3d8_test;

namespace {

// A failed read is recorded without stopping the test, and 0 comes back if nothing was written.
DWORD state(IDirect3DDevice8* device, D3DRENDERSTATETYPE which)
{
    DWORD value = 0;
    EXPECT_EQ(device->GetRenderState(which, &value), D3D_OK);
    return value;
}

}

TEST_F(DeviceTest, RecordedBlockChangesNothingUntilApplied)
{
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    IDirect3DTexture8* green = texture(1, 1, { D3DCOLOR_XRGB(0, 255, 0) });
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, green), D3D_OK);
    ASSERT_EQ(m_device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    DWORD token = 0;
    ASSERT_EQ(m_device->EndStateBlock(&token), D3D_OK);

    // Recording left the device as it was ...
    EXPECT_EQ(state(m_device, D3DRS_ALPHABLENDENABLE), FALSE);
    // A non-null start value, so the null check below proves that GetTexture wrote the pointer.
    IDirect3DBaseTexture8* bound = reinterpret_cast<IDirect3DBaseTexture8*>(1);
    ASSERT_EQ(m_device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    rectangle(0, 0, 8, 8, D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(frame(), 4, 4), D3DCOLOR_XRGB(255, 0, 0));

    // ... and applying the block makes the settings.
    ASSERT_EQ(m_device->ApplyStateBlock(token), D3D_OK);
    EXPECT_EQ(state(m_device, D3DRS_ALPHABLENDENABLE), TRUE);
    // With blending off again, the green pixel can come only from the recorded texture and colour
    // operation. FALSE is also the value the capture below takes.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE), D3D_OK);
    rectangle(0, 0, 8, 8, D3DCOLOR_XRGB(255, 0, 0));
    EXPECT_EQ(pixel(frame(), 4, 4), D3DCOLOR_XRGB(0, 255, 0));

    // Capturing refreshes only what the block holds.
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(m_device->CaptureStateBlock(token), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    ASSERT_EQ(m_device->SetTexture(0, green), D3D_OK);
    ASSERT_EQ(m_device->ApplyStateBlock(token), D3D_OK);
    EXPECT_EQ(state(m_device, D3DRS_ALPHABLENDENABLE), FALSE);
    EXPECT_EQ(state(m_device, D3DRS_ZENABLE), D3DZB_TRUE);
    ASSERT_EQ(m_device->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);

    ASSERT_EQ(m_device->DeleteStateBlock(token), D3D_OK);
    // A deleted token is refused by both calls.
    EXPECT_EQ(m_device->ApplyStateBlock(token), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->DeleteStateBlock(token), D3DERR_INVALIDCALL);
    EXPECT_EQ(green->Release(), 0u);
}

TEST_F(DeviceTest, StateBlockTypesCaptureTheirPartOfTheState)
{
    // Each case sets GREATER and FALSE, creates the block, then changes to LESS and TRUE.
    // D3DSBT_PIXELSTATE must therefore end with GREATER and TRUE.
    const struct {
        D3DSTATEBLOCKTYPE type;
        bool restores_zfunc;    // a pixel state
        bool restores_lighting; // a vertex state
    } cases[] = { { D3DSBT_ALL, true, true }, { D3DSBT_PIXELSTATE, true, false }, { D3DSBT_VERTEXSTATE, false, true } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
        DWORD token = 0;
        ASSERT_EQ(m_device->CreateStateBlock(c.type, &token), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
        ASSERT_EQ(m_device->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
        ASSERT_EQ(m_device->ApplyStateBlock(token), D3D_OK);
        EXPECT_EQ(state(m_device, D3DRS_ZFUNC), c.restores_zfunc ? D3DCMP_GREATER : D3DCMP_LESS);
        EXPECT_EQ(state(m_device, D3DRS_LIGHTING), c.restores_lighting ? FALSE : TRUE);
        ASSERT_EQ(m_device->DeleteStateBlock(token), D3D_OK);
    }
    DWORD token = 0;
    ASSERT_EQ(m_device->BeginStateBlock(), D3D_OK);
    // Refused calls leave the recording open, so the first EndStateBlock still succeeds and the
    // second finds nothing to end.
    EXPECT_EQ(m_device->BeginStateBlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreateStateBlock(D3DSBT_ALL, &token), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->EndStateBlock(&token), D3D_OK);
    EXPECT_EQ(m_device->EndStateBlock(&token), D3DERR_INVALIDCALL);
}
