// libFuzzer target: TIPTCInfoList::LoadFromStandardBuffer. What it reads must survive a save and
// a second load unchanged (apart from the datasets that saving skips).
#include <cstdint>
#include <cstdlib>

#include "imaging/iptc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    kv::TIPTCInfoList list;
    const bool read = list.LoadFromStandardBuffer(Data, Size);
    if (read != (list.Count() > 0)) std::abort();

    kv::TIPTCInfoList kept;
    for (int i = 0; i < list.Count(); ++i) {
        const kv::TIPTCInfo& item = list.Items(i);
        if ((item.Recnum == 2 && item.Dataset == 0) || item.Data.empty()) continue;
        kept.AddBufferItem(item.Recnum, item.Dataset, static_cast<int>(item.Data.size()),
                           item.Data.data());
    }
    // A first record number of 0x1C reads as a doubled tag marker: the format cannot carry it.
    if (kept.Count() == 0 || kept.Items(0).Recnum == 0x1C) return 0;

    const std::vector<std::uint8_t> saved = list.SaveToStandardBuffer(true);
    kv::TIPTCInfoList back;
    if (!back.LoadFromStandardBuffer(saved.data(), saved.size())) std::abort();
    if (back.Count() != kept.Count()) std::abort();
    for (int i = 0; i < kept.Count(); ++i) {
        const kv::TIPTCInfo &a = kept.Items(i), &b = back.Items(i);
        if (a.Recnum != b.Recnum || a.Dataset != b.Dataset || a.Data != b.Data) std::abort();
    }
    return 0;
}
