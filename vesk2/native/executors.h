// The native executors: where a chunk finally touches the file system through the kernel call
// layer. The I/O schedulers run them through NativeExecutorTable(), one chunk per call, and
// take the status each returns as the chunk's result.
#pragma once

#include <qel/vesk2.h>

#include "vesk2/core/chunk_exec.h"
#include "vesk2/core/profile_event.h"
#include "vesk2/platform/host_file.h"

namespace vesk2 {

// The table of the I/O schedulers. The directory entries are installed by the overlay room
// (InstallDirectoryExecutors), which owns the merged directories.
ExecutorTable& NativeExecutorTable();

// Fills a stat record from a kernel stat record: all 80 bytes, as every stat of the library.
void FillStat(QelVeskStat& out, const KernelStatRecord& st);

// Stats a path on the calling thread without an op, through the STAT executor.
QelVeskStatus NativeStatSync(const char* path, QelVeskStat* stat);

QelVeskStatus qelVeskNativeFHOpen(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFHPreadPwrite(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFHBarrier(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFHSync(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFHClose(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeExists(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeDirCreate(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeDirDelete(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFileDelete(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeFileSize(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeDelete(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeStat(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeTruncate(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeResolve(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeRename(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeChStat(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeDevCtl(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeIoCtl(ChunkHeader* chunk);
QelVeskStatus qelVeskNativeSync(ChunkHeader* chunk);

// Reports one native call to the profiling callback, when one is installed.
class IOProfile {
public:
    IOProfile(ProfileEvent event, const ChunkHeader* chunk, const char* path);
    void SetTransfer(int64_t offset, int64_t location, int64_t length);
    void Begin();
    void End();
    // A follow-up call reported with the same detail.
    void Next(ProfileEvent event) { m_record.event = static_cast<uint8_t>(event); }
    // Runs the call between Begin and End and hands back its result.
    template <typename Call>
    auto Time(Call call) {
        Begin();
        const auto result = call();
        End();
        return result;
    }

private:
    QelVeskProfileCallback m_callback;
    QelVeskProfileIODetail m_detail{};
    QelVeskProfileRecord m_record{};
};

}  // namespace vesk2
