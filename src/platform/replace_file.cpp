/*
 * Writes the bytes to a new temporary file in the same folder, syncs and closes it, then renames
 * it onto path, so path changes only through that rename.
 */
#include "platform/file.h"
#include "platform/unique_handle.h"

namespace quorvel {

Result<void> replaceFileContent(std::string_view path, std::string_view bytes) {
    auto file = createUniqueFile(dirName(path), baseName(path) + ".tmp-", 0644);
    if (!file) return file.error();
    bool renamed = false;
    ScopeExit removeLeftover{[&] {
        (void)closeFile(*file);
        // Until the rename succeeds, every early return also deletes the temporary file.
        if (!renamed) (void)removeFile(file->path);
    }};
    if (auto written = writeAll(*file, bytes); !written) return written.error();
    if (auto synced = syncFile(*file); !synced) return synced.error();
    if (auto closed = closeFile(*file); !closed) return closed.error();
    if (auto moved = renameFile(file->path, path); !moved) return moved.error();
    renamed = true;
    return {};
}

}  // namespace quorvel
