/*
 * Keeps the two raw pointers between a voice and its stream consistent when either is relinked or
 * the voice dies.
 */
#include "src/zel/audio_source.h"

#include "src/zel/audio_stream.h"

namespace zel {

AudioSource::AudioSource(const std::wstring& name)
    : m_name(name)
{
}

AudioSource::~AudioSource()
{
    // The stream may already belong to another voice, whose link must survive.
    if (m_stream && m_stream->m_source == this)
        m_stream->m_source = nullptr;
}

void AudioSource::connect(AudioStream* stream)
{
    stop();
    if (m_stream && m_stream->m_source == this)
        m_stream->m_source = nullptr;
    m_stream = stream;
    if (stream) {
        // A stream plays through one voice: another voice of it lets go first.
        if (stream->m_source && stream->m_source != this)
            stream->connect(nullptr);
        stream->m_source = this;
    }
    m_state = m_stream ? state_stopped : state_none;
}

}
