// The cores of the machine among the images being worked on: every image in work (a file of a
// batch run, a preview pass) claims one, and one image may take a free one for a helper thread,
// so that the last file of a run or a single file uses both cores while a full run does not
// oversubscribe them. The counts are process-wide and thread-safe.
#pragma once

namespace kv {

/// The cores the budget hands out: the machine's logical cores, 1 when it does not tell.
int BudgetCores();

/// While it lives, one core is busy with the work of one image.
class TCoreClaim {
  public:
    TCoreClaim();
    ~TCoreClaim();
    TCoreClaim(const TCoreClaim&) = delete;
    TCoreClaim& operator=(const TCoreClaim&) = delete;
};

/// A core no image has claimed, taken for a helper thread when there is one; given back by the
/// destructor.
class TSpareCore {
  public:
    TSpareCore();
    ~TSpareCore();
    TSpareCore(const TSpareCore&) = delete;
    TSpareCore& operator=(const TSpareCore&) = delete;
    explicit operator bool() const { return fTaken; }

  private:
    bool fTaken = false;
};

}  // namespace kv
