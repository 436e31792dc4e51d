#include "job/zip.h"

#include <exception>

#include "job/zip_names.h"
#include "job/zip_pipeline.h"
#include "job/zip_tuning.h"
#include "job/zip_writer.h"
#include "platform/file.h"
#include "platform/paths.h"

namespace quorvel {

namespace {

Result<void> writeArchive(ZipWriter& writer, const std::vector<std::string>& sources, const ZipTuning& tuning) {
    ZipPipeline pipeline(writer, tuning);
    EntryNameCounter names;
    for (const std::string& source : sources) {
        if (auto r = addEntry(pipeline, nextEntryName(names, source), source); !r) return r;
    }
    if (auto r = drainPipeline(pipeline); !r) return r;
    return finishArchive(writer);
}

}  // namespace

Result<void> makeZipTuned(const std::string& archivePath, const std::vector<std::string>& sources,
                          const ZipTuning& tuning) {
    // Built beside the archive and renamed over it only when complete, so a
    // failure neither destroys an older archive nor leaves a broken one.
    auto created = createUniqueFile(dirName(archivePath), baseName(archivePath) + ".tmp-");
    if (!created) return created.error();
    ZipWriter writer;
    writer.file = std::move(*created);
    writer.zip64Limit = tuning.zip64Limit;
    const std::string tempPath = writer.file.path;

    Result<void> result;
    try {
        result = writeArchive(writer, sources, tuning);
    } catch (const std::exception& e) {
        result = Error{"zip " + archivePath + ": " + e.what()};
    }
    if (auto closed = closeFile(writer.file); result && !closed) result = closed;
    if (result) result = renameFile(tempPath, archivePath);
    if (!result) (void)removeFile(tempPath);
    return result;
}

Result<void> makeZip(const std::string& archivePath, const std::vector<std::string>& sources) {
    return makeZipTuned(archivePath, sources, ZipTuning{});
}

}  // namespace quorvel
