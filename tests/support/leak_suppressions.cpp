// LeakSanitizer's built-in suppressions for the test programs. Two libraries keep allocations
// that are not ours to free: x265, the HEVC encoder libheif uses to make the HEIF test files,
// and dav1d, from which libheif 1.15 does not take back the data of an AV1 image it refused.
// Only a sanitizer build calls this.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n"
           "leak:libdav1d.so\n";
}
