#pragma once

#include "src/rtl/self_allocate.h"

#include <cstdint>
#include <libxml/tree.h>
#include <memory>

namespace SCORM {

/// What GetErrorString and GetDiagnostic are given for content that passed
/// no error code (an empty text, or one that is no number): GetDiagnostic then
/// tells of the last error.
inline constexpr std::int32_t no_error_code = -1;

/// The SCORM 2004 run-time API that learning content calls. Results point to
/// texts owned by the object that answered, valid until its next call.
class SCORM_RTE1p3_API {
public:
    virtual const wchar_t* Initialize(const wchar_t* parameter) = 0;
    virtual const wchar_t* Terminate(const wchar_t* parameter) = 0;
    virtual const wchar_t* GetValue(const wchar_t* name) = 0;
    virtual const wchar_t* SetValue(const wchar_t* name, const wchar_t* value) = 0;
    virtual const wchar_t* Commit(const wchar_t* parameter) = 0;
    virtual const wchar_t* GetLastError() = 0;
    virtual const wchar_t* GetErrorString(std::int32_t code) = 0;
    virtual const wchar_t* GetDiagnostic(std::int32_t code) = 0;

protected:
    /// Objects are deleted as KAV_SCORM_RTE_API, never through this interface.
    ~SCORM_RTE1p3_API() = default;
};

/// A copy of a manifest's organizations element as the root of a document of
/// its own; any other element gives no document.
class KAV_EXPORT SequenceModel {
public:
    explicit SequenceModel(const xmlNode* element);

    /// Null when the element was no organizations element.
    const std::shared_ptr<xmlDoc>& document() const { return m_document; }

private:
    std::shared_ptr<xmlDoc> m_document;
};

class KAV_EXPORT Organizations {
public:
    explicit Organizations(const xmlNode* element);

    const std::shared_ptr<SequenceModel>& sequence_model() const { return m_sequence_model; }

private:
    std::shared_ptr<SequenceModel> m_sequence_model;
};

/// The run-time API object of the process and the base of what a SCORM
/// run-time plug-in's create_scorm_rte returns. Objects are deleted through
/// the virtual destructor. Copies share the organizations copy.
class KAV_EXPORT KAV_SCORM_RTE_API : public SCORM_RTE1p3_API, public kav::self_allocate {
public:
    KAV_SCORM_RTE_API();
    KAV_SCORM_RTE_API(const KAV_SCORM_RTE_API& other);
    KAV_SCORM_RTE_API& operator=(const KAV_SCORM_RTE_API& other);
    ~KAV_SCORM_RTE_API() override;

    /// Left to the run-time plug-in.
    virtual void extra_a(std::int32_t value) = 0;
    virtual bool extra_b(std::int32_t first, std::int32_t second) = 0;
    virtual void extra_c() = 0;
    /// Null.
    virtual void* organizations() const;
    /// Keeps a copy of the element (an organizations element of a manifest);
    /// null releases the copy held.
    virtual void organizations(const xmlNode* element);
    /// Does nothing here.
    virtual void SetModuleInfo(const wchar_t* first, const wchar_t* second);

protected:
    /// The last copy kept by organizations(element); empty at first.
    const std::shared_ptr<Organizations>& organizations_copy() const { return m_organizations; }

private:
    std::shared_ptr<Organizations> m_organizations;
};

/// The type of a SCORM run-time plug-in's export create_scorm_rte: a new
/// object, or null. The caller owns it and deletes it while the plug-in is
/// still loaded.
using create_scorm_rte_fn = KAV_SCORM_RTE_API* (*)();

}
