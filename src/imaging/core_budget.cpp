/*
 * Tracks busy cores in one process-wide atomic counter: TCoreClaim always adds one, TSpareCore
 * adds one only while below BudgetCores(), and each destructor returns what it took.
 */
#include "core_budget.h"

#include <atomic>
#include <thread>

namespace kv {

namespace {

std::atomic<int> gBusy{0};

}  // namespace

int BudgetCores() {
    static const int cores = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(n);
    }();
    return cores;
}

TCoreClaim::TCoreClaim() { gBusy.fetch_add(1); }

TCoreClaim::~TCoreClaim() { gBusy.fetch_sub(1); }

TSpareCore::TSpareCore() {
    int busy = gBusy.load();
    while (busy < BudgetCores()) {
        // On failure compare_exchange_weak reloads busy, so the limit is checked again before each
        // retry.
        if (gBusy.compare_exchange_weak(busy, busy + 1)) {
            fTaken = true;
            return;
        }
    }
}

TSpareCore::~TSpareCore() {
    if (fTaken) gBusy.fetch_sub(1);
}

}  // namespace kv
