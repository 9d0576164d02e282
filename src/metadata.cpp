#include "src/metadata.h"

namespace kav {

KAVMetaData::~KAVMetaData() = default;

}
