#pragma once

// Namespace names the module model, its metadata and the storages' searches
// bind to their XPath prefixes. The standards' names are the published ones;
// the extension and product names are ours and must stay the same wherever
// records are read or searched.

namespace kav {

/// IEEE LOM XML binding (prefix lom).
inline constexpr char lom_namespace[] = "http://ltsc.ieee.org/xsd/LOM";
/// Our extension of LOM (prefix halvik_lom).
inline constexpr char halvik_lom_namespace[] = "urn:halvik:kav:lom-extension";
/// W3C vCard RDF 3.0 (prefix vc).
inline constexpr char vcard_namespace[] = "http://www.w3.org/2001/vcard-rdf/3.0#";
/// Our product's own elements (prefix kav).
inline constexpr char kav_namespace[] = "urn:halvik:kav";
/// IMS Content Packaging 1.1 (prefix imscp).
inline constexpr char imscp_namespace[] = "http://www.imsglobal.org/xsd/imscp_v1p1";
/// ADL SCORM content packaging 1.3 (prefix adlcp).
inline constexpr char adlcp_namespace[] = "http://www.adlnet.org/xsd/adlcp_v1p3";

}
