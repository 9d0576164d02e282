#pragma once

#include <memory>

namespace kav {
class Stream;
}

namespace rm {

/// Lets the user save the resource that the reference names (through the
/// resource manager of the context) under a name of their choosing. True once
/// a copy was written; false when the reference does not resolve, the dialog
/// was cancelled or the copy failed.
KAV_EXPORT bool save_resource_copy(const wchar_t* reference);

/// Shows Save As in the user's documents folder, proposing the suggested name
/// (or the stream's) without its folder, and copies the stream from its read
/// position into the chosen file. The current folder is kept. True once the
/// copy was written whole.
KAV_EXPORT bool save_stream_copy(std::shared_ptr<kav::Stream> stream, const wchar_t* suggested);

}
