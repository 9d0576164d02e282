#pragma once

// Interface identifiers of the engine's objects. An identifier is sixteen bytes
// in the usual GUID layout; the exported values below are what the host passes
// to query_interface and attach_plugin.

#include <cstdint>

struct _Y3DGUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

/// Equal when all sixteen bytes are equal.
KAV_EXPORT bool operator==(const _Y3DGUID& a, const _Y3DGUID& b);

namespace yarro3d {

/// The order of identifiers as map keys: Data1, Data2, Data3, then bytes 8 to 11
/// and 12 to 15, each read as an unsigned little-endian 32-bit word.
struct guid_less {
    KAV_EXPORT bool operator()(const _Y3DGUID& a, const _Y3DGUID& b) const;
};

KAV_EXPORT extern const _Y3DGUID iid_ibase;
KAV_EXPORT extern const _Y3DGUID iid_ibaseplugin;
KAV_EXPORT extern const _Y3DGUID iid_ibutton;
KAV_EXPORT extern const _Y3DGUID iid_icamera;
KAV_EXPORT extern const _Y3DGUID iid_icharacter;
KAV_EXPORT extern const _Y3DGUID iid_icollisionobject;
KAV_EXPORT extern const _Y3DGUID iid_icontained_object;
KAV_EXPORT extern const _Y3DGUID iid_isimple_container;
KAV_EXPORT extern const _Y3DGUID iid_icontroller;
KAV_EXPORT extern const _Y3DGUID iid_icontrolledobject;
KAV_EXPORT extern const _Y3DGUID iid_idatacontainer;
KAV_EXPORT extern const _Y3DGUID iid_igroup3d;
KAV_EXPORT extern const _Y3DGUID iid_ilensflare;
KAV_EXPORT extern const _Y3DGUID iid_ilight;
KAV_EXPORT extern const _Y3DGUID iid_iloadable;
KAV_EXPORT extern const _Y3DGUID iid_imotion;
KAV_EXPORT extern const _Y3DGUID iid_iobject3d;
KAV_EXPORT extern const _Y3DGUID iid_iobject3dx;
KAV_EXPORT extern const _Y3DGUID iid_iplayable;
KAV_EXPORT extern const _Y3DGUID iid_ipluginsupport;
KAV_EXPORT extern const _Y3DGUID iid_iscene;
KAV_EXPORT extern const _Y3DGUID iid_iscene2d;
KAV_EXPORT extern const _Y3DGUID iid_ishadow;
KAV_EXPORT extern const _Y3DGUID iid_isprite;
KAV_EXPORT extern const _Y3DGUID iid_ivisibleobject;
KAV_EXPORT extern const _Y3DGUID iid_iy3dplcontroller1;
KAV_EXPORT extern const _Y3DGUID iid_ivideo;
KAV_EXPORT extern const _Y3DGUID iid_iwindow;
KAV_EXPORT extern const _Y3DGUID iid_ispeechcloud;
KAV_EXPORT extern const _Y3DGUID iid_itext;
KAV_EXPORT extern const _Y3DGUID iid_imessage_handler;
KAV_EXPORT extern const _Y3DGUID iid_imessage_creator;
KAV_EXPORT extern const _Y3DGUID iid_ibspline;
KAV_EXPORT extern const _Y3DGUID iid_iviewport;
KAV_EXPORT extern const _Y3DGUID iid_ivisemes;
KAV_EXPORT extern const _Y3DGUID iid_iactivex;
KAV_EXPORT extern const _Y3DGUID iid_ikavtexturelibrary;

} // namespace yarro3d
