// Physical processor cores on POSIX systems: Linux tells the topology of every processor in
// sysfs; elsewhere the logical processors are counted.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "resample_internal.h"

namespace kv::resample {

int PhysicalCoreCount() {
    static const int cores = [] {
        // Hyper-threads of one core share its core id.
        std::set<std::pair<std::string, std::string>> seen;
        std::error_code ec;
        const std::filesystem::path base = "/sys/devices/system/cpu";
        for (const auto& entry : std::filesystem::directory_iterator(base, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
                name.find_first_not_of("0123456789", 3) != std::string::npos)
                continue;
            std::ifstream pkg(entry.path() / "topology/physical_package_id");
            std::ifstream core(entry.path() / "topology/core_id");
            std::string p, c;
            if (pkg >> p && core >> c) seen.emplace(p, c);
        }
        if (!seen.empty()) return static_cast<int>(seen.size());
        const unsigned logical = std::thread::hardware_concurrency();
        return logical == 0 ? 1 : static_cast<int>(logical);
    }();
    return cores;
}

}  // namespace kv::resample
