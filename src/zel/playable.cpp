/*
 * Restarts timed media through the derived class's own seek and play.
 */
#include "src/zel/playable.h"

namespace zel {

IPlayable::~IPlayable() = default;

void IPlayable::rewind()
{
    seek(0, seek_begin);
    if (m_state != playing)
        play();
}

}
