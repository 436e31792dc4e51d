/*
 * Builds a zip archive without ever replacing an existing file. It first holds a free name by
 * creating an empty file there, then writes the entries into a uniquely named temporary file in
 * the same directory through a ZipPipeline, then renames the temporary file over the held name.
 * Entry names come from zipEntryNames before anything is written. On any error, exception or
 * abandon, both the temporary file and the held name are removed.
 */
#include "job/zip.h"

#include <exception>

#include "job/zip_names.h"
#include "job/zip_pipeline.h"
#include "job/zip_tuning.h"
#include "job/zip_writer.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/unique_name.h"

namespace quorvel {

namespace {

// Room for ".tmp-" and the random digits within one file name.
constexpr size_t kTempStemBytes = 200;

// Sources are added in order under their matching names, the pipeline is drained, and only then is
// the archive finished; the first error stops all of this.
Result<void> writeArchive(ZipWriter& writer, const std::vector<std::string>& sources,
                          const std::vector<std::string>& names, const ZipTuning& tuning,
                          const std::function<bool()>& abandon) {
    ZipPipeline pipeline(writer, tuning);
    pipeline.abandon = abandon;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (auto r = addEntry(pipeline, names[i], sources[i]); !r) return r;
    }
    if (auto r = drainPipeline(pipeline); !r) return r;
    return finishArchive(writer);
}

std::string tempPrefix(const std::string& archivePath) {
    std::string stem = baseName(archivePath);
    if (stem.size() > kTempStemBytes) {
        size_t cut = kTempStemBytes;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + ".tmp-";
}

}  // namespace

std::vector<std::string> zipEntryNames(const std::vector<std::string>& sources) {
    EntryNames used;
    std::vector<std::string> names;
    names.reserve(sources.size());
    for (const std::string& source : sources) names.push_back(used.next(source));
    return names;
}

Result<WrittenZip> makeZipTuned(const std::string& archivePath, const std::vector<std::string>& sources,
                                const ZipTuning& tuning) {
    return makeZipTuned(archivePath, sources, tuning, ZipHooks{});
}

Result<WrittenZip> makeZipTuned(const std::string& archivePath, const std::vector<std::string>& sources,
                                const ZipTuning& tuning, const ZipHooks& hooks) {
    WrittenZip written{{}, zipEntryNames(sources)};
    // The name is taken first, exclusively, so neither a file already there
    // nor one made meanwhile is ever replaced; the archive is built beside it
    // and renamed over it only when complete.
    File reserved;
    // The callback keeps the file it created, so the candidate name stays held once it is chosen.
    auto name = createUnderFreeName(archivePath, [&](const std::string& candidate) -> Result<void> {
        auto f = createNewFile(candidate);
        if (!f) return f.error();
        reserved = std::move(*f);
        return {};
    });
    if (!name) return name.error();
    (void)closeFile(reserved);
    written.path = *name;
    if (hooks.named) hooks.named(written.path);

    // Creating the temporary file in the archive's own directory keeps the final rename within one
    // directory.
    auto created = createUniqueFile(dirName(written.path), tempPrefix(written.path));
    if (!created) {
        (void)removeFile(written.path);
        return created.error();
    }
    ZipWriter writer;
    writer.file = std::move(*created);
    writer.zip64Limit = tuning.zip64Limit;
    const std::string tempPath = writer.file.path;

    Result<void> result;
    try {
        result = writeArchive(writer, sources, written.names, tuning, hooks.abandon);
    } catch (const std::exception& e) {
        // Exceptions are turned into an Error that names the archive path.
        result = Error{"zip " + written.path + ": " + e.what()};
    }
    // A close error is reported only when the writing succeeded; an earlier error is kept.
    if (auto closed = closeFile(writer.file); result && !closed) result = closed;
    if (result) result = renameFile(tempPath, written.path);
    if (!result) {
        (void)removeFile(tempPath);
        (void)removeFile(written.path);
        return result.error();
    }
    return written;
}

Result<WrittenZip> makeZip(const std::string& archivePath, const std::vector<std::string>& sources,
                           const ZipHooks& hooks) {
    return makeZipTuned(archivePath, sources, ZipTuning{}, hooks);
}

}  // namespace quorvel
