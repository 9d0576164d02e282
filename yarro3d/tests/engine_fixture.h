/*
 * Gives each engine test a fresh folder, a Direct3D 8 object and a way to make devices. SetUp
 * points the configuration variable into that folder before the test body can create an engine,
 * because flags are read at creation. Devices from make_device stay owned by the fixture, so tests
 * destroy engines but leave those devices alone. TearDown then checks that nothing else still
 * holds a reference to them.
 */
#pragma once

// Engines on off-screen Direct3D devices, and files in the test's private folder.

#include "platform/d3d8/d3d8.h"
#include "platform/d3d8/tests/device_fixture.h"
#include "src/tests/test_folder.h"
#include "yarro3d/core/accessors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace yarro3d_test {

namespace fs = std::filesystem;

using kav::testing::fresh_folder;
using kav::testing::write_file;

// Binary mode keeps line ends as they are. A file that can't be opened gives an empty string, the
// same as an empty file.
inline std::string read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// Makes off-screen devices; every engine still alive at the end is destroyed
/// before its device.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = fresh_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // No configuration unless a test writes one.
        setenv("KAV_YARRO3D_CONFIG", (m_folder / "yarro3d.cfg").c_str(), 1);
        m_direct3d = Direct3DCreate8(D3D_SDK_VERSION);
        ASSERT_NE(m_direct3d, nullptr);
    }

    // Runs even when SetUp failed, hence the null check. Engines hold device references, so
    // releasing a device before destroy_all would not bring its count to zero.
    void TearDown() override
    {
        yarro3d::root::instance().destroy_all();
        for (IDirect3DDevice8* device : m_devices)
            EXPECT_EQ(device->Release(), 0u);
        if (m_direct3d)
            m_direct3d->Release();
        unsetenv("KAV_YARRO3D_CONFIG");
    }

    // Returns null after a recorded failure, without ending the test.
    IDirect3DDevice8* make_device(UINT width = 64, UINT height = 48)
    {
        D3DPRESENT_PARAMETERS p = d3d8_test::windowed_parameters(width, height);
        IDirect3DDevice8* device = nullptr;
        EXPECT_EQ(m_direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                      D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &p, &device),
            D3D_OK);
        if (device)
            m_devices.push_back(device);
        return device;
    }

    // Release returns the count left after undoing the AddRef, which is the count before the call.
    static ULONG references(IUnknown* object)
    {
        object->AddRef();
        return object->Release();
    }

    yarro3d::iyarro3d* root() { return get_iyarro3d(); }

    fs::path m_folder;
    IDirect3D8* m_direct3d = nullptr;
    std::vector<IDirect3DDevice8*> m_devices;
};

} // namespace yarro3d_test
