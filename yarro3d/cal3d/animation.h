#pragma once

// Core animations read from memory and retimed. Buffers are read through an
// input stream bounded by their size, so no read goes past the buffer.

#include <cal3d/coreanimation.h>
#include <cal3d/refptr.h>

namespace yarro3d {

/// Whether the bytes hold a whole Cal3D animation file (versions 699 to 1100):
/// every track and keyframe its counts announce lies inside the buffer.
KAV_EXPORT bool is_whole_animation_file(const void* buffer, int size);

/// A core animation read from a Cal3D animation file held in memory; null when
/// the bytes are not a whole one.
KAV_EXPORT CalCoreAnimationPtr load_core_animation(const void* buffer, int size);

/// Cal3D 0.11 frees a core animation without its tracks and keyframes: the
/// last holder of an animation calls this before letting it go, and the
/// tracks go with it. Nothing happens while others still hold the animation.
KAV_EXPORT void free_tracks_if_last(CalCoreAnimation* animation);

/// Whether the two animations move a bone in common.
KAV_EXPORT bool containSameBones(CalCoreAnimation* a, CalCoreAnimation* b);

/// The flags an animation carries, and their data. Flag 8 (the walk stride)
/// is carried when the track of the animation's lowest bone id, the root,
/// moves at least one unit from its first to its last keyframe; its data is
/// that distance.
KAV_EXPORT int animation_flags(CalCoreAnimation* animation, float* stride = nullptr);
/// The data of a flag the animation carries, written to out; null (and out
/// untouched) when it does not carry it.
KAV_EXPORT float* getFlagData(CalCoreAnimation* animation, int flag, float* out);

/// Makes the animation last seconds, moving every keyframe in proportion.
KAV_EXPORT void set_animation_duration(CalCoreAnimation& animation, float seconds);

} // namespace yarro3d
