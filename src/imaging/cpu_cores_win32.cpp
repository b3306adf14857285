// Physical processor cores on Windows: one processor-core record per core, hyper-threads
// included in it, over all processor groups.
#include <windows.h>

#include <thread>
#include <vector>

#include "resample_internal.h"

namespace kv::resample {

namespace {

int CountCores() {
    DWORD size = 0;
    ::GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size);
    // The first call only asks for the buffer size; any other failure or a size of 0 yields 0, and
    // the caller then counts logical processors instead.
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return 0;
    std::vector<char> buffer(size);
    auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
    if (!::GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size)) return 0;
    int cores = 0;
    // Records differ in length, so the walk advances by each record's own Size; a zero Size ends
    // the walk instead of looping forever.
    for (DWORD at = 0; at < size;) {
        const auto* record =
            reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data() + at);
        if (record->Size == 0) break;
        if (record->Relationship == RelationProcessorCore) ++cores;
        at += record->Size;
    }
    return cores;
}

}  // namespace

int PhysicalCoreCount() {
    static const int cores = [] {
        // Computed once per process; a count of 0 falls back to hardware_concurrency, and to 1
        // when that is unknown too.
        if (const int n = CountCores(); n > 0) return n;
        const unsigned logical = std::thread::hardware_concurrency();
        return logical == 0 ? 1 : static_cast<int>(logical);
    }();
    return cores;
}

}  // namespace kv::resample
