#pragma once

// Faces: which bones a face has, packs of named expressions (offsets of those
// bones) and the unit lengths that scale the offsets for one model. The three
// files are small markup texts read with the engine's markup reader:
//
// A face file names the bones that expressions may move:
//     <face>
//       <bone name="jaw"/>
//       <bone name="LeftEye"/>
//     </face>
//
// An expression pack lists its entries in order. Entry 0 is the pack's base
// expression (index -1 of a visemes object); the entries after it are the
// expressions 0 to count - 1. Offsets are bone translations in the bone's
// parent space, added at full weight:
//     <expressions>
//       <expression name="neutral"/>
//       <expression name="open">
//         <bone name="jaw" x="0" y="0" z="-2"/>
//       </expression>
//     </expressions>
//
// A unit file gives a length per bone that multiplies that bone's offsets
// (1 for bones it does not name):
//     <units>
//       <bone name="jaw" unit="1.5"/>
//     </units>

#include <cal3d/vector.h>

#include <memory>
#include <string>
#include <vector>

namespace yarro3d {

struct KAV_EXPORT _FACEBoneOffset {
    std::string bone;
    CalVector offset;
};

struct KAV_EXPORT _FACEExpression {
    std::string name;
    std::vector<_FACEBoneOffset> offsets;
};

struct KAV_EXPORT _FACEExpressionsPack {
    /// Expressions addressed by index: -1 to count - 1.
    int count = 0;
    /// count + 1 entries, entry 0 first.
    std::vector<std::unique_ptr<_FACEExpression>> table;

    /// The entry at position i of the table; null outside it.
    _FACEExpression* entry(int i) const;
};

/// Unit lengths of the face bones of one model.
struct KAV_EXPORT CMpeg4FDP {
    std::vector<std::pair<std::string, float>> units;

    /// The unit of a bone; 1 for a bone without one.
    float unit_for(const std::string& bone) const;
};

/// The bone names of a face file; false when the text is not one.
KAV_EXPORT bool read_face_bones(const void* buffer, int size, std::vector<std::string>& bones);

/// An expression pack from a pack file in memory; null when the text is not a
/// pack or holds no entry. Free it with deleteFAP.
KAV_EXPORT _FACEExpressionsPack* loadFAP(const void* buffer, int size);
KAV_EXPORT void deleteFAP(_FACEExpressionsPack* pack);

/// Face units from a unit file in memory; null when the text is not one. Free
/// them with deleteFAPU.
KAV_EXPORT CMpeg4FDP* loadFAPU(const void* buffer, int size);
KAV_EXPORT void deleteFAPU(CMpeg4FDP* units);

} // namespace yarro3d
