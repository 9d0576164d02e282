#include "src/zel/video_source.h"


namespace zel {

VideoSource::VideoSource(const std::wstring& name)
    : m_name(name)
{
}

VideoSource::~VideoSource() = default;

}
