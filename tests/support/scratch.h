// A scratch folder for one test.
#pragma once

#include <filesystem>
#include <string>

namespace kv::test {

/// A fresh, empty folder under the system's temporary folder, removed with everything in it by
/// the destructor. Its name carries the running test's name and a random part, and it is made
/// only where nothing of that name stands yet, so that tests run at the same time (ctest -j, or
/// several processes of one test program) never share one.
class TTempDir {
  public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::filesystem::path operator/(const std::string& Name) const { return fPath / Name; }
    const std::filesystem::path& Path() const { return fPath; }
    /// The name of Name in the folder, as a string.
    std::string File(const std::string& Name) const { return (fPath / Name).string(); }

  private:
    std::filesystem::path fPath;
};

}  // namespace kv::test
