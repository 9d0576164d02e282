// Plug-ins for zel's scan tests, built from this one file. Each build picks
// its exports with these definitions:
//   ZEL_TEST_RECORD  the record's kind; -1 makes get_kav_plugin_info return
//                    null; left undefined, there is no such export;
//   ZEL_TEST_STREAM  1: CreateMMStream and GetHumanName, 2: CreateMMStream only;
//                    the stream factory answers to the letter S (1) or A (2);
//   ZEL_TEST_DEVICE  get_renderdevice_plugin, whose factory makes a TestDevice;
//   ZEL_TEST_DECODER get_imagedecoder.
#include "src/plugin_info.h"
#include "src/rtl/stream.h"
#include "src/zel/multimedia_stream.h"
#include "src/zel/plugins.h"
#include "src/zel/tests/test_device.h"

#include <memory>
#include <stdexcept>
#include <string>

#ifdef ZEL_TEST_RECORD
namespace {
constexpr kav_plugin_info g_info = kav::make_plugin_info(u"zel scan test", ZEL_TEST_RECORD < 0 ? 0 : ZEL_TEST_RECORD);
}

extern "C" KAV_EXPORT const kav_plugin_info* get_kav_plugin_info()
{
    return ZEL_TEST_RECORD < 0 ? nullptr : &g_info;
}
#endif

#ifdef ZEL_TEST_STREAM
// The source holds orders for the factories up to a '|': "S:accept" makes the
// factory of letter S give a stream, "S:throw" makes it throw a std::exception
// and "S:odd" something else. Each factory asked appends its letter to the
// source, so that the caller sees which were asked and in what order.
namespace {

constexpr char g_letter = ZEL_TEST_STREAM == 1 ? 'S' : 'A';

class TestStream : public zel::MultiMediaStream {
public:
    bool initialize(std::shared_ptr<zel::MultiMediaStream>, std::shared_ptr<kav::Stream>) override { return true; }
};

}

extern "C" KAV_EXPORT std::shared_ptr<zel::MultiMediaStream> CreateMMStream(std::shared_ptr<kav::Stream> source)
{
    if (!source)
        return nullptr;
    std::string text(source->size(), '\0');
    source->rseek(0, kav::seek_begin);
    text.resize(source->read(text.data(), text.size()));
    text = text.substr(0, text.find('|'));
    source->wseek(0, kav::seek_end);
    source->write_byte(g_letter);
    const std::string order = std::string(1, g_letter) + ":";
    if (text.find(order + "throw") != std::string::npos)
        throw std::runtime_error("test stream refuses");
    if (text.find(order + "odd") != std::string::npos)
        throw 7;
    if (text.find(order + "accept") != std::string::npos)
        return std::shared_ptr<zel::MultiMediaStream>(new TestStream);
    return nullptr;
}

#if ZEL_TEST_STREAM == 1
extern "C" KAV_EXPORT void GetHumanName(std::string& name)
{
    name = "zel test stream";
}
#endif
#endif

#ifdef ZEL_TEST_DEVICE
namespace {

class TestDeviceFactory : public zel::RenderDeviceFactory {
public:
    const wchar_t* name() override { return L"TestDevice"; }
    zel::RenderDevice* create() override { return new zel::test::TestDevice(L"TestDevice"); }
};

TestDeviceFactory g_factory;

}

extern "C" KAV_EXPORT zel::RenderDeviceFactory* get_renderdevice_plugin()
{
    return &g_factory;
}
#endif

#ifdef ZEL_TEST_DECODER
namespace {
// The decoder scan only keeps the factory's address.
int g_decoder_factory;
}

extern "C" KAV_EXPORT zel::ImageDecoderFactory* get_imagedecoder()
{
    return reinterpret_cast<zel::ImageDecoderFactory*>(&g_decoder_factory);
}
#endif
