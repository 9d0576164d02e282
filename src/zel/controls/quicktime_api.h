/*
 * Declares by hand the part of QuickTime's C interface that is needed to play movies and panoramas
 * without its SDK headers. Two macro lists name the entry points, and the api table is generated
 * from them as function pointers. A symbol_finder from open_runtime is passed to initialise, which
 * fills the table; until then the pointers are null. Movies, controllers, tracks and VR instances
 * then pass between these calls as opaque handles, and callbacks get back the refcon given when
 * they were installed.
 */
#pragma once

#include <cstdint>

namespace zel::ax::qt {

// The QuickTime and QuickTime VR types the player uses, as the runtime's C
// interface has them. Handles are opaque; "long" of that interface is 32 bits.

using OSErr = std::int16_t;
using OSType = std::uint32_t;
using Boolean = unsigned char;
using TimeValue = std::int32_t;
using TimeScale = std::int32_t;

// These records are declared but never defined here, so code can hold and pass pointers to them
// but cannot create, copy or look into one. Separate tags keep the handles apart: passing a Track
// to DisposeMovie does not compile, as it would if both were void pointers.
struct MovieRecord;
// Made by NewMovieController for an existing movie and released by DisposeMovieController.
struct MovieControllerRecord;
// A drawing target. NewGWorldFromHBITMAP makes one over a bitmap, SetMovieGWorld directs a movie
// to it, and DisposeGWorld releases it.
struct GWorldRecord;
struct TrackRecord;
// Obtained from a movie's VR track together with its controller, so both must exist first. The
// lists below have no call that frees an instance.
struct OpaqueQTVRInstance;
// Appears only as the base pointer of a TimeRecord.
struct TimeBaseRecord;

using Movie = MovieRecord*;
using MovieController = MovieControllerRecord*;
using GWorldPtr = GWorldRecord*;
using Track = TrackRecord*;
using QTVRInstance = OpaqueQTVRInstance*;

// The vertical edge comes first in each pair, unlike the Windows RECT, which starts with left and
// has 32-bit fields. Fill it by field name, not by position. A picture of 320 by 240 at the origin
// is top 0, left 0, bottom 240, right 320; coordinates must fit 16 bits.
struct Rect {
    std::int16_t top;
    std::int16_t left;
    std::int16_t bottom;
    std::int16_t right;
};

// Vertical before horizontal, again the reverse of the Windows order: x 10, y 20 is written { 20,
// 10 }. The mouse calls take it by value.
struct Point {
    std::int16_t v;
    std::int16_t h;
};

/// A file record: volume, folder and a name of at most 255 bytes after its length byte.
struct FSSpec {
    std::int16_t vRefNum;
    std::int32_t parID;
    // The first byte is the length and the text follows it, with no NUL needed at the end: "a.mov"
    // is stored as 5, then its five characters. A longer name than 255 bytes cannot be expressed.
    unsigned char name[256];
};

// A time as a 64-bit count of units, split into two halves, with the number of units per second
// beside it. A count of 1200 at scale 600 is 2 seconds, so a count means nothing without its
// scale.
struct TimeRecord {
    // The low half is unsigned and the high half carries the sign. The count is value_hi * 2^32 +
    // value_lo, so -1 is value_hi -1 with value_lo 0xFFFFFFFF.
    std::uint32_t value_lo;
    std::int32_t value_hi;
    // Must not be 0 when the count is turned into seconds, since it is the divisor.
    TimeScale scale;
    TimeBaseRecord* base;
};

/// What an intercept procedure is asked about; parameter[0] of a hot-spot trigger is the hot spot's id.
struct QTVRInterceptRecord {
    std::int32_t reserved1;
    // Tells which action is being intercepted, so one procedure can serve several selectors by
    // branching on it.
    std::int32_t selector;
    std::int32_t reserved2;
    std::int32_t reserved3;
    // How many of the parameter slots are in use; slots from this index on hold nothing to read.
    std::int32_t paramCount;
    // Each slot is pointer-sized, but what it holds depends on the selector. The hot spot's id is
    // the slot's value itself, to be cast to an integer and not dereferenced.
    void* parameter[6];
};

// Selectors are given to QTVRInstallInterceptProc and come back in the record's selector field. An
// intercept procedure that sets its cancel flag keeps QuickTime VR from doing its own handling of
// the action.
inline constexpr std::int32_t kQTVRTriggerHotSpotSelector = 0x200A;
// Concerns the pointer moving over the panorama with no button held, the case reported through
// QTVRMouseWithin.
inline constexpr std::int32_t kQTVRMouseWithinSelector = 0x2005;

using QTVRInterceptProc = void (*)(QTVRInstance instance, QTVRInterceptRecord* message, std::intptr_t refcon,
    Boolean* cancel);
using QTVRMouseOverHotSpotProc = OSErr (*)(QTVRInstance instance, std::uint32_t hot_spot, std::uint32_t flags,
    std::intptr_t refcon);
using QTVREnteringNodeProc = OSErr (*)(QTVRInstance instance, std::uint32_t node, std::intptr_t refcon);
using QTVRLeavingNodeProc = OSErr (*)(QTVRInstance instance, std::uint32_t from, std::uint32_t to, Boolean* cancel,
    std::intptr_t refcon);
using MovieDrawingCompleteProc = OSErr (*)(Movie movie, std::intptr_t refcon);

// The entry points of the runtime's Movie Toolbox and movie controller, then those of the QuickTime VR library:
// X(result, name, parameters).
#define KAV_QT_TOOLBOX_ENTRIES(X)                                                                                      \
    X(OSErr, InitializeQTML, (std::int32_t flags))                                                                     \
    X(OSErr, EnterMovies, ())                                                                                          \
    X(OSErr, OpenMovieFile, (const FSSpec* spec, std::int16_t* reference, std::int8_t permission))                     \
    X(OSErr, NewMovieFromFile,                                                                                         \
        (Movie * movie, std::int16_t reference, std::int16_t* resource_id, unsigned char* name, std::int16_t flags,    \
            Boolean* changed))                                                                                         \
    X(OSErr, CloseMovieFile, (std::int16_t reference))                                                                 \
    X(void, DisposeMovieController, (MovieController controller))                                                      \
    X(void, DisposeMovie, (Movie movie))                                                                               \
    X(void, DisposeGWorld, (GWorldPtr world))                                                                          \
    X(void, StartMovie, (Movie movie))                                                                                 \
    X(void, StopMovie, (Movie movie))                                                                                  \
    X(void, GoToBeginningOfMovie, (Movie movie))                                                                       \
    X(Boolean, IsMovieDone, (Movie movie))                                                                             \
    X(TimeValue, GetMovieDuration, (Movie movie))                                                                      \
    X(TimeScale, GetMovieTimeScale, (Movie movie))                                                                     \
    X(TimeValue, GetMovieTime, (Movie movie, TimeRecord * now))                                                        \
    X(void, SetMovieTime, (Movie movie, const TimeRecord* time))                                                       \
    X(std::int16_t, GetMovieVolume, (Movie movie))                                                                     \
    X(void, SetMovieVolume, (Movie movie, std::int16_t volume))                                                        \
    X(void, MoviesTask, (Movie movie, std::int32_t milliseconds))                                                      \
    X(void, GetMovieBox, (Movie movie, Rect * box))                                                                    \
    X(void, SetMovieBox, (Movie movie, const Rect* box))                                                               \
    X(OSErr, NewGWorldFromHBITMAP,                                                                                     \
        (GWorldPtr * world, void* colour_table, void* device, std::uint32_t flags, void* bitmap, void* dc))            \
    X(void, SetMovieGWorld, (Movie movie, GWorldPtr world, void* device))                                              \
    X(void, SetMovieDrawingCompleteProc,                                                                               \
        (Movie movie, std::int32_t flags, MovieDrawingCompleteProc proc, std::intptr_t refcon))                        \
    X(MovieController, NewMovieController, (Movie movie, const Rect* box, std::int32_t flags))                          \
    X(std::int32_t, MCSetVisible, (MovieController controller, Boolean visible))                                       \
    X(std::int32_t, MCDoAction, (MovieController controller, std::int16_t action, void* parameters))

// Each row's parameter list stands in its own parentheses, so the commas inside it do not split
// the macro's arguments. QTVRGetQTVRTrack and QTVRGetQTVRInstance lead from a movie to the
// instance that the remaining calls take. The name in a row is also the member's name in the
// table, and a signature that differs from the runtime's would still compile, because the
// functions are found by name alone.
#define KAV_QT_VR_ENTRIES(X)                                                                                           \
    X(Track, QTVRGetQTVRTrack, (Movie movie, std::int32_t index))                                                      \
    X(OSErr, QTVRGetQTVRInstance, (QTVRInstance * instance, Track track, MovieController controller))                  \
    X(OSErr, QTVRSetImagingProperty,                                                                                   \
        (QTVRInstance instance, std::int32_t mode, std::uint32_t property, std::int32_t value))                        \
    X(OSErr, QTVRSetMouseOverTracking, (QTVRInstance instance, Boolean enable))                                        \
    X(OSErr, QTVRSetMouseDownTracking, (QTVRInstance instance, Boolean enable))                                        \
    X(OSErr, QTVRInstallInterceptProc,                                                                                 \
        (QTVRInstance instance, std::int32_t selector, QTVRInterceptProc proc, std::intptr_t refcon,                   \
            std::uint32_t flags))                                                                                      \
    X(OSErr, QTVRSetMouseOverHotSpotProc,                                                                              \
        (QTVRInstance instance, QTVRMouseOverHotSpotProc proc, std::intptr_t refcon, std::uint32_t flags))             \
    X(OSErr, QTVRSetEnteringNodeProc,                                                                                  \
        (QTVRInstance instance, QTVREnteringNodeProc proc, std::intptr_t refcon, std::uint32_t flags))                 \
    X(OSErr, QTVRSetLeavingNodeProc,                                                                                   \
        (QTVRInstance instance, QTVRLeavingNodeProc proc, std::intptr_t refcon, std::uint32_t flags))                  \
    X(float, QTVRGetPanAngle, (QTVRInstance instance))                                                                 \
    X(OSErr, QTVRSetPanAngle, (QTVRInstance instance, float angle))                                                    \
    X(float, QTVRGetTiltAngle, (QTVRInstance instance))                                                                \
    X(OSErr, QTVRSetTiltAngle, (QTVRInstance instance, float angle))                                                   \
    X(float, QTVRGetFieldOfView, (QTVRInstance instance))                                                              \
    X(OSErr, QTVRSetFieldOfView, (QTVRInstance instance, float angle))                                                 \
    X(OSErr, QTVRGoToNodeID, (QTVRInstance instance, std::uint32_t node))                                              \
    X(std::uint32_t, QTVRGetCurrentNodeID, (QTVRInstance instance))                                                    \
    X(OSErr, QTVRUpdate, (QTVRInstance instance, std::int32_t mode))                                                   \
    X(Boolean, QTVRMouseEnter, (QTVRInstance instance, Point point, std::uint32_t * hot_spot, GWorldPtr window))       \
    X(Boolean, QTVRMouseWithin, (QTVRInstance instance, Point point, std::uint32_t * hot_spot, GWorldPtr window))      \
    X(Boolean, QTVRMouseLeave, (QTVRInstance instance, Point point, GWorldPtr window))                                 \
    X(Boolean, QTVRMouseDown,                                                                                          \
        (QTVRInstance instance, Point point, std::uint32_t when, std::uint16_t modifiers, std::uint32_t * hot_spot,    \
            GWorldPtr window))                                                                                         \
    X(Boolean, QTVRMouseStillDown, (QTVRInstance instance, Point point, std::uint32_t * hot_spot, GWorldPtr window))   \
    X(Boolean, QTVRMouseStillDownExtended,                                                                             \
        (QTVRInstance instance, Point point, std::uint32_t * hot_spot, GWorldPtr window, std::uint32_t when,           \
            std::uint32_t modifiers))                                                                                  \
    X(Boolean, QTVRMouseUpExtended,                                                                                    \
        (QTVRInstance instance, Point point, std::uint32_t * hot_spot, GWorldPtr window, std::uint32_t when,           \
            std::uint32_t modifiers))                                                                                  \
    X(OSErr, QTVRGetHotSpotType, (QTVRInstance instance, std::uint32_t hot_spot, OSType * type))

/// The entry points the player calls, filled from the runtime.
struct api {
// Turns a row into a pointer member: X(void, StopMovie, (Movie movie)) becomes
// void(*StopMovie)(Movie movie) = nullptr. The parentheses around the star make it a pointer to a
// function and not a function returning a pointer.
#define KAV_QT_ENTRY(result, name, parameters) result(*name) parameters = nullptr;
    // Members follow the order of the rows, toolbox first. A row added to either list gets its
    // member here without further change.
    KAV_QT_TOOLBOX_ENTRIES(KAV_QT_ENTRY)
    KAV_QT_VR_ENTRIES(KAV_QT_ENTRY)
#undef KAV_QT_ENTRY
};

/// Finds an exported function of the QuickTime runtime by name; null when it has none.
using symbol_finder = void* (*)(const char* name);

/// The QuickTime runtime's exports. QuickTime exists only on Windows and macOS:
/// on Linux there is no runtime to load, and this answers null.
KAV_EXPORT symbol_finder open_runtime();

/// Initialises QuickTime from the runtime as the player needs it: its toolbox
/// entries, InitializeQTML (0), the QuickTime VR entries bound by name, then
/// EnterMovies. False, with the table left empty, when a step fails.
KAV_EXPORT bool initialise(api& table, symbol_finder find);

}
