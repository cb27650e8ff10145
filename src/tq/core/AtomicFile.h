#pragma once
// Writing a file so that a reader, or a crash at any moment, finds either the old file whole or
// the new one whole, never a mix: the text goes to a temporary file of its own in the same
// folder, is flushed to disk, renamed over the target, and the folder is flushed too. Every
// record and generated file of the system is written this way.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace tq {

// Replaces `target` with `text`. The file gets `mode` when given; otherwise an existing target
// keeps its mode and a new one gets what open(2) would give it (0666 less the umask). On any
// failure the target is left as it was, the temporary file is removed, and an Error names the
// target and the cause.
void writeFileAtomic(const std::filesystem::path& target, std::string_view text,
                     std::optional<mode_t> mode = std::nullopt);

// Flushes a folder's entries (a file created, renamed or removed in it) to disk.
void syncFolder(const std::filesystem::path& folder);

}  // namespace tq
