#pragma once

// The scene manager's object that maps the numeric identifiers it hands to
// scripts back to media objects; the render manager gets it through
// set_controller_value and passes it to the 3D scene controller. Only the
// operation the system calls has a name; the others keep their places and do
// nothing unless the scene manager gives them a meaning of its own.

namespace plix {

class plixIMediaObject;

class plixIObjectResolver {
public:
    virtual void reserved0() { }
    virtual void reserved1() { }
    virtual void reserved2() { }
    virtual void reserved3() { }
    virtual void reserved4() { }
    virtual void reserved5() { }
    virtual void reserved6() { }
    virtual void reserved7() { }
    virtual void reserved8() { }
    virtual void reserved9() { }
    virtual void reserved10() { }
    virtual void reserved11() { }
    virtual void reserved12() { }
    virtual void reserved13() { }
    virtual void reserved14() { }
    virtual void reserved15() { }
    virtual void reserved16() { }
    virtual void reserved17() { }
    virtual void reserved18() { }
    virtual void reserved19() { }
    virtual void reserved20() { }
    virtual void reserved21() { }
    virtual void reserved22() { }
    virtual void reserved23() { }
    virtual void reserved24() { }
    virtual void reserved25() { }
    virtual void reserved26() { }
    virtual void reserved27() { }
    virtual void reserved28() { }
    virtual void reserved29() { }
    /// The media object of the identifier; null for one it does not know.
    virtual plixIMediaObject* media_by_id(int id) = 0;                     // 30

protected:
    plixIObjectResolver() = default;
    ~plixIObjectResolver() = default;
};

}
